// Test helper: start-up, product-directory, environment-flag, date-style and terminal-style
// scenarios,
// each in a fresh process (every value is computed once per process). The first argument
// names the scenario; "-" stands for a null name. Results go to standard output as one line.
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "ks/date.h"
#include "ks/imsg.h"
#include "ks/imsg_prompt.h"
#include "ks/imsg_term.h"
#include "ks/ks_product.h"
#include "ks/kvthread.h"

namespace {

const char *name_arg(int argc, char **argv, int i)
{
    if (i >= argc || strcmp(argv[i], "-") == 0)
        return nullptr;
    return argv[i];
}

const char *show(const char *value) { return value != nullptr ? value : "(unset)"; }

// A front end's window: every message it is handed becomes one "window: " line on standard
// output.
void window_proc(void *information, const char *text)
{
    (void)information;
    printf("window: %s", text);
    fflush(stdout);
}

// The front end's proceed question: shown as one "window prompt: " line, acknowledged.
int window_proceed(int type, const char *prompt, int mask, int dflt, void *information)
{
    (void)information;
    printf("window prompt: %d %d %d %s\n", type, mask, dflt, prompt);
    fflush(stdout);
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 64;
    std::string scenario = argv[1];
    const char *a = name_arg(argc, argv, 2);
    const char *b = name_arg(argc, argv, 3);
    char buf[KS_PRODUCT_PATH_SIZE];

    if (scenario == "product") {
        printf("%s\n", ks_product_dir(buf, a));
    } else if (scenario == "tool") {
        printf("%s\n", ks_product_tool_dir(buf, a));
    } else if (scenario == "hostdata") {
        ks_system_init();
        printf("%s\n", ks_hostdata_dir(buf, a, b));
    } else if (scenario == "hostdata-gui") {
        ks_system_init();
        imsg_window_t window = {window_proc, nullptr};
        imsg_use_window(&window);
        imsg_src_t procs = {};
        procs.proceed = window_proceed;
        static int information;
        imsg_use_prompt_procs(&procs, &information);
        printf("%s\n", ks_hostdata_dir(buf, a, b));
    } else if (scenario == "flags") {
        printf("%d %d %d %d %d\n", ks_no_bold(), ks_web_kvprompt(), ks_vdx_dynamic(),
               ks_web_gui(), ks_force_gui());
    } else if (scenario == "setter") {
        // The getter answers what it read first; the environment follows the setter.
        int before = ks_web_gui();
        int on = ks_set_web_gui(1);
        std::string after_on = show(getenv("QUARROW_WEB_GUI"));
        int still = ks_web_gui();
        int off = ks_set_web_gui(0);
        std::string after_off = show(getenv("QUARROW_WEB_GUI"));
        printf("%d %d [%s] %d %d [%s]\n", before, on, after_on.c_str(), still, off,
               after_off.c_str());
    } else if (scenario == "init") {
        int first = ks_system_init();
        int second = ks_system_init();
        printf("%d %d %d %s %d\n", first, second, ks_system_initialized,
               setlocale(LC_CTYPE, nullptr),
               kvthread_equal(kvthread_attached_tid(), kvthread_self()));
    } else if (scenario == "locale") {
        // A locale the program chose before start-up is kept.
        setlocale(LC_ALL, "POSIX");
        setlocale(LC_NUMERIC, "C.UTF-8");
        ks_system_init();
        printf("%s\n", setlocale(LC_CTYPE, nullptr));
    } else if (scenario == "style") {
        ks_system_init();
        imsg_print(IMSG_INFO, IMSG_BOLD_ON "bold" IMSG_BOLD_OFF " " IMSG_STANDOUT_ON "so"
                              IMSG_STANDOUT_OFF " " IMSG_UNDERLINE_ON "ul" IMSG_UNDERLINE_OFF
                              "\n",
                   -1);
        if (a != nullptr && strcmp(a, "echo-off") == 0) {
            // The modes saved at start-up come back when the process ends.
            struct termios t;
            if (tcgetattr(1, &t) == 0) {
                t.c_lflag &= ~(tcflag_t)ECHO;
                tcsetattr(1, TCSANOW, &t);
            }
        }
    } else if (scenario == "date-style") {
        // The default date style; with a style as argument, then the style that setting it
        // handed back, and the default style after it.
        printf("%d", date_fmt_get_default_date_style());
        if (a != nullptr) {
            printf(" %d", date_fmt_set_default_style(atoi(a)));
            printf(" %d", date_fmt_get_default_date_style());
        }
        printf("\n");
    } else if (scenario == "tab") {
        char out[256];
        int width;
        size_t length;
        imsg_detabify(a != nullptr ? a : "", -1, sizeof out, out, &width, &length);
        printf("[%s] %d\n", out, width);
    } else {
        return 64;
    }
    fflush(stdout);
    return 0;
}
