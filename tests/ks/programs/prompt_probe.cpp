// Test helper: asks one question through the prompt unit in a fresh process and prints what
// came back on standard output ("result <n>", then "answer <text>" with newlines shown as
// "\n", or "selection <n> <n> ... 0"). The question itself goes where the prompt unit sends it.
//   prompt_probe yes_no|proceed <type> <mask> <default> <prompt>
//   prompt_probe text <multi-line 0|1> <default or -> <prompt>
//   prompt_probe file <default or -> <prompt>
//   prompt_probe list <multiple 0|1> <prompt> <item>...
//   prompt_probe txt_list <multiple 0|1> <data file> <prompt>
//   prompt_probe password <prompt>
//   prompt_probe daemon <log> yes_no ...   (daemon logging first; results on descriptor 3)
//   prompt_probe thread yes_no ...         (another thread prints a warning while it waits)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ks/imsg.h"
#include "ks/imsg_log.h"
#include "ks/imsg_prompt.h"
#include "ks/ks_product.h"
#include "ks/stg.h"

namespace {

FILE *results = stdout;

const char *opt(const char *arg)
{
    return strcmp(arg, "-") == 0 ? nullptr : arg;
}

void show_answer(const char *answer)
{
    if (answer == nullptr) {
        fprintf(results, "answer (none)\n");
        return;
    }
    std::string shown;
    for (const char *p = answer; *p != '\0'; p++)
        shown += *p == '\n' ? std::string("\\n") : std::string(1, *p);
    fprintf(results, "answer [%s]\n", shown.c_str());
}

void show_selection(const int *selection)
{
    if (selection == nullptr) {
        fprintf(results, "selection (none)\n");
        return;
    }
    fprintf(results, "selection");
    for (const int *p = selection;; p++) {
        fprintf(results, " %d", *p);
        if (*p == 0)
            break;
    }
    fprintf(results, "\n");
}

int ask(int argc, char **argv)
{
    if (argc < 1)
        return 64;
    std::string kind = argv[0];
    int result = -1;
    char *answer = nullptr;
    int *selection = nullptr;
    bool text = false, list = false;
    if ((kind == "yes_no" || kind == "proceed") && argc == 5) {
        int type = atoi(argv[1]), mask = atoi(argv[2]), dflt = atoi(argv[3]);
        result = kind == "yes_no" ? imsg_prompt_yes_no(type, argv[4], mask, dflt)
                                  : imsg_prompt_proceed(type, argv[4], mask, dflt);
    } else if (kind == "text" && argc == 4) {
        result = imsg_prompt_text(argv[3], opt(argv[2]), atoi(argv[1]), &answer);
        text = true;
    } else if (kind == "file" && argc == 3) {
        result = imsg_prompt_file(argv[2], opt(argv[1]), "/tmp", "*.c", &answer);
        text = true;
    } else if (kind == "list" && argc >= 3) {
        std::vector<const char *> items(argv + 3, argv + argc);
        items.push_back(nullptr);
        result = imsg_prompt_list(argv[2], items.data(), nullptr, atoi(argv[1]), &selection);
        list = true;
    } else if (kind == "txt_list" && argc == 4) {
        result = imsg_prompt_txt_list(argv[3], argv[2], atoi(argv[1]), &selection);
        list = true;
    } else if (kind == "password" && argc == 2) {
        result = imsg_prompt_password(argv[1], &answer);
        text = true;
    } else {
        return 64;
    }
    fprintf(results, "result %d\n", result);
    if (text)
        show_answer(answer);
    if (list)
        show_selection(selection);
    fflush(results);
    stg_free(answer);
    stg_free(selection);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    ks_system_init();
    if (argc >= 3 && strcmp(argv[1], "daemon") == 0) {
        results = fdopen(3, "w");
        if (results == nullptr || imsg_init_daemon(argv[2]) != 0)
            return 65;
        return ask(argc - 3, argv + 3);
    }
    if (argc >= 2 && strcmp(argv[1], "thread") == 0) {
        std::thread other([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            imsg_print(IMSG_WARNING, "%s", -1, "message from another thread\n");
        });
        int rc = ask(argc - 2, argv + 2);
        other.join();
        return rc;
    }
    return ask(argc - 1, argv + 1);
}
