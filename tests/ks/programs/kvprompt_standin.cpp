// Test helper: a stand-in for the product's prompting tool, installed as bin/kvprompt of a
// product tree made by the test. What it does comes from its environment:
//   STANDIN_LOG   a file that receives its arguments (one per line) and, for an answer file,
//                 a line "outfile <path> <file mode> <directory mode>" (octal)
//   STANDIN_MODE  "answer:<text>" writes the text to the answer file and exits 0 ("\n" in the
//                 text stands for a newline); "exit:<n>" exits with n; "hangup" ends the tool
//                 by SIGHUP, as when its window goes away.
#include <libgen.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

int main(int argc, char **argv)
{
    const char *outfile = nullptr;
    for (int i = 1; i + 1 < argc; i++)
        if (strcmp(argv[i], "-outfile") == 0)
            outfile = argv[i + 1];
    const char *log = getenv("STANDIN_LOG");
    if (log != nullptr) {
        FILE *f = fopen(log, "w");
        if (f == nullptr)
            return 70;
        for (int i = 0; i < argc; i++)
            fprintf(f, "%s\n", argv[i]);
        if (outfile != nullptr) {
            struct stat file_st, dir_st;
            std::string copy = outfile;
            if (stat(outfile, &file_st) != 0 || stat(dirname(copy.data()), &dir_st) != 0)
                return 71;
            fprintf(f, "outfile %s %o %o\n", outfile, (unsigned)(file_st.st_mode & 07777),
                    (unsigned)(dir_st.st_mode & 07777));
        }
        fclose(f);
    }
    std::string mode = getenv("STANDIN_MODE") != nullptr ? getenv("STANDIN_MODE") : "exit:0";
    if (mode.rfind("answer:", 0) == 0) {
        if (outfile == nullptr)
            return 72;
        std::string text = mode.substr(7);
        for (size_t at; (at = text.find("\\n")) != std::string::npos;)
            text.replace(at, 2, "\n");
        FILE *f = fopen(outfile, "w");
        if (f == nullptr || fputs(text.c_str(), f) == EOF || fclose(f) != 0)
            return 73;
        return 0;
    }
    if (mode == "hangup") {
        signal(SIGHUP, SIG_DFL);
        raise(SIGHUP);
        return 74;
    }
    if (mode.rfind("exit:", 0) == 0)
        return atoi(mode.c_str() + 5);
    return 75;
}
