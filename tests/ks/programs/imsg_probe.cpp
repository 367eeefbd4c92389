// Test helper: runs message-system scenarios in a fresh process, so that the switches read
// once from the environment (prefixes, tracing, catalogs, capture log) are the ones the test
// sets. Arguments are commands with their operands, run in order; messages go where the
// message system sends them, facts the test asks for go to standard output as plain lines.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <thread>
#include <vector>
#include <string>

#include "ks/imsg.h"

namespace {

// A table of the probe's own (catalog "ks_probe", set 1, component "ks/stg").
const char *const probe_texts[] = {
    "hello %s\n",        // 0
    "count %d of %s\n",  // 1
    "plain text\n",      // 2
    "width %*d\n",       // 3
    "long %ld\n",        // 4
    "percent %d%%\n",    // 5
};
const int16_t probe_numbers[] = {1, 2, 4, 5, 6, 8};
const imsg_msg_table_t probe_table = {"ks_probe", "ks/stg", 1, 6, probe_texts, probe_numbers};

void print_probe(int type, int index, const char *arg)
{
    switch (index) {
    case 0: imsg_print(type, &probe_table, 0, arg); break;
    case 1: imsg_print(type, &probe_table, 1, 7, arg); break;
    case 3: imsg_print(type, &probe_table, 3, 5, 42); break;
    case 4: imsg_print(type, &probe_table, 4, 123456789012L); break;
    case 5: imsg_print(type, &probe_table, 5, 50); break;
    default: imsg_print(type, &probe_table, index); break;
    }
}

// A one-message table of catalog `name` (set 1, message 1, "dflt %s\n"), kept for the process.
const imsg_msg_table_t *table_of_catalog(const std::string &name)
{
    static const char *const texts[] = {"dflt %s\n"};
    static const int16_t numbers[] = {1};
    static std::map<std::string, imsg_msg_table_t> tables;
    auto it = tables.find(name);
    if (it == tables.end()) {
        static std::map<std::string, std::string> names;
        const char *stored = names.emplace(name, name).first->second.c_str();
        it = tables.emplace(name, imsg_msg_table_t{stored, "ks/stg", 1, 1, texts, numbers}).first;
    }
    return &it->second;
}

void collect(void *information, const char *text)
{
    std::string *s = (std::string *)information;
    s->append("{");
    s->append(text);
    s->append("}");
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc;) {
        std::string cmd = argv[i++];
        auto next = [&]() -> const char * { return i < argc ? argv[i++] : ""; };
        if (cmd == "name") {
            imsg_set_app_name(next());
        } else if (cmd == "p") {  // p TYPE INDEX ARG
            int type = atoi(next());
            int index = atoi(next());
            print_probe(type, index, next());
        } else if (cmd == "raw") {  // raw TYPE TEXT: the text as the argument of "%s"
            int type = atoi(next());
            imsg_print(type, "%s", -1, next());
        } else if (cmd == "nulltable") {
            imsg_print(IMSG_ERROR, NULL, atoi(next()));
        } else if (cmd == "long") {  // long N: N bytes of 'x' and a newline, as information
            std::string s(strtoul(next(), NULL, 10), 'x');
            s += "\n";
            imsg_print(IMSG_INFO, "%s", -1, s.c_str());
        } else if (cmd == "trace") {  // trace SUBSYS LEVEL
            const char *sub = next();
            long level = atol(next());
            printf("trace %s %ld %d\n", sub, level, imsg_should_trace(sub, level));
        } else if (cmd == "setv") {
            imsg_set_trace_verbosity(atol(next()));
        } else if (cmd == "sets") {
            imsg_set_trace_subsys(next());
        } else if (cmd == "print3") {
            imsg_print(IMSG_ERROR, &_imsg_ks_msg_table, 3, "a", "b");
        } else if (cmd == "sprintf3") {
            char buf[256];
            imsg_sprintf(buf, &_imsg_ks_msg_table, 3, "a", "b");
        } else if (cmd == "tagged") {
            char buf[512];
            int n = imsg_snprintf_taggable(IMSG_MODE_TAGGED, buf, sizeof buf, &_imsg_ks_msg_table,
                                           3, "a", "b");
            printf("%d[%s]\n", n, buf);
        } else if (cmd == "redirect") {  // output and errors both collected, then shown
            static std::string collected;
            imsg_redirect_output(collect, &collected, collect, &collected);
            print_probe(IMSG_INFO, 0, "out");
            print_probe(IMSG_ERROR, 0, "err");
            imsg_redirect_output(imsg_append_proc_default, NULL, imsg_append_proc_default, NULL);
            printf("collected %s\n", collected.c_str());
        } else if (cmd == "cat") {  // cat NAME: message 1 of catalog NAME, with NAME
            std::string name = next();
            imsg_print(IMSG_INFO, table_of_catalog(name), 0, name.c_str());
        } else if (cmd == "rm") {
            unlink(next());
        } else if (cmd == "mv") {
            const char *from = next();
            rename(from, next());
        } else if (cmd == "threads") {  // threads N: four threads print N errors each
            unsigned long n = strtoul(next(), NULL, 10);
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; t++)
                threads.emplace_back([t, n] {
                    for (unsigned long k = 0; k < n; k++) {
                        std::string arg = "t" + std::to_string(t) + "-" + std::to_string(k);
                        print_probe(IMSG_ERROR, 0, arg.c_str());
                    }
                });
            for (auto &th : threads)
                th.join();
        } else if (cmd == "pause") {  // keeps the catalogs' last-use times apart
            usleep(2000);
        } else {
            fprintf(stderr, "imsg_probe: unknown command %s\n", cmd.c_str());
            return 3;
        }
        fflush(stdout);
    }
    return 0;
}
