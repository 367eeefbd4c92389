// Process-wide state of the message system and its one-time initialisation: the switches read
// from the environment, the output streams, the prefix words and the capture log.
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include "imsg_int.h"
#include "ks/date.h"
#include "ks/evutl.h"
#include "ks/strutl.h"

// Holds the message system's process-wide switches and fills them from the environment when a
// caller first goes through imsg_ensure_init. That function runs imsg_initialize under the
// recursive ks_product_crit lock, then publishes an atomic flag which later callers test without
// locking. Initialisation notes the standard streams, reads the switches, starts the capture log
// and finally replaces the built-in prefix words. The tagging calls pass through the same entry
// before they touch their switch.
int imsg_output_subsys_flag = 0;
int imsg_output_ok_flag = 0;
int imsg_suppress_prefix_flag = 0;
int imsg_io_interleave_flag = 0;
int imsg_ate_tagging_enabled = 0;
int imsg_ate_tagging_started = 0;
int imsg_i18n_logging_started = 0;
int imsg_i18n_logging_enabled = 0;
char i18n_log_name[1024];
// The built-in words until the initialisation has fetched them (a message printed while the
// initialisation itself runs uses these).
char *prefix_strs[4] = {(char *)"Ok: ", (char *)"Warning: ", (char *)"Error: ",
                        (char *)"System message: "};
FILE *real_stdout = NULL;
FILE *real_stderr = NULL;
int imsg_cur_imsg_type = 0;

namespace {

std::atomic<int> imsg_initialized{0};
int imsg_initializing = 0;  // under ks_product_crit: the initialisation is running

const char capture_header[] = "## library : subsys : msg ID : msg text\n";

// Whether the environment variable is set and not empty.
bool env_set(const char *name)
{
    // Only emptiness matters, not the value: PRINT_SUBSYS=0 turns its switch on just as
    // PRINT_SUBSYS=1 does.
    char buf[1024];
    return getenv_safe(name, buf, (int)sizeof buf, NULL) != NULL && buf[0] != '\0';
}

void start_capture_log(void)
{
    char value[1024];
    if (getenv_safe("KELMANE_IMSG_CAPTURE_LOG", value, (int)sizeof value, NULL) == NULL ||
        value[0] == '\0')
        return;
    // Set before the file is opened, so logging counts as enabled even when fopen fails.
    imsg_i18n_logging_enabled = 1;
    // With the value /tmp/cap, process 4711 gets /tmp/cap.4711, so processes that each initialise
    // with the same variable use separate files.
    strutl_snprintf(i18n_log_name, sizeof i18n_log_name, "%s.%d", value, (int)getpid());
    FILE *f = fopen(i18n_log_name, "a+");
    if (f != NULL) {
        fputs(capture_header, f);
        fclose(f);
    }
}

void fetch_prefix_words(void)
{
    for (int i = 0; i < 4; i++) {
        // Texts 14 to 17 line up with prefix_strs 0 to 3: i = 2 fetches text 16, the error word.
        const char *dflt = _imsg_ks_msg_table.texts[14 + i];
        const char *text = cat_extractmsg(&_imsg_ks_msg_table, 14 + i);
        // The words become part of the prefix format: they may carry no directive at all.
        if (text == NULL || strchr(text, '%') != NULL)
            text = dflt;
        prefix_strs[i] = strdup(text);
        if (prefix_strs[i] == NULL)
            prefix_strs[i] = (char *)dflt;
    }
}

}  // namespace

void imsg_lock(void)
{
    kvthread_mutex_lock(&ks_product_crit);
}

void imsg_unlock(void)
{
    kvthread_mutex_unlock(&ks_product_crit);
}

void imsg_ensure_init(void)
{
    if (imsg_initialized.load(std::memory_order_acquire))
        return;
    imsg_lock();
    // The lock is recursive, so a nested call from imsg_initialize on the same thread reaches this
    // test; imsg_initializing turns it back before it starts a second run. Other threads wait at
    // the lock and then find imsg_initialized set.
    if (!imsg_initialized.load(std::memory_order_relaxed) && !imsg_initializing) {
        imsg_initializing = 1;
        imsg_initialize();
        // The release store pairs with the acquire load above: a thread that sees 1 without
        // locking also sees everything the initialisation wrote.
        imsg_initialized.store(1, std::memory_order_release);
        imsg_initializing = 0;
    }
    imsg_unlock();
}

void imsg_initialize(void)
{
    imsg_lock();
    real_stdout = stdout;
    real_stderr = stderr;
    app_name_current = NULL;

    if (env_set("PRINT_SUBSYS"))
        imsg_output_subsys_flag = 1;
    if (env_set("PRINT_SUBSYS_OK")) {
        imsg_output_subsys_flag = 1;
        imsg_output_ok_flag = 1;
    }
    if (env_set("IMSG_IO_INTERLEAVE"))
        imsg_io_interleave_flag = 1;

    imsg_ate_fill_tag_lengths();

    char value[1024];
    // The comparison ignores case, so "true" and "TRUE" enable tagging, while "1" does not.
    if (getenv_safe("KELMANE_ENABLE_ATE_MESSAGES", value, (int)sizeof value, NULL) != NULL &&
        strcasecmp(value, "True") == 0)
        imsg_ate_tagging_enabled = 1;

    start_capture_log();
    imsg_init_term();
    fetch_prefix_words();
    imsg_unlock();
}

void imsg_trace_stderr(const char *format, ...)
{
    if (imsg_get_desired_verbosity() <= 0 || !imsg_should_trace("ks/imsg", 1))
        return;
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
}

void imsg_time_of_day(char *buf, size_t size)
{
    struct timeval tv;
    date_get_timeval(&tv);
    time_t secs = tv.tv_sec;
    struct tm tm;
    localtime_r(&secs, &tm);
    char hms[16];
    strftime(hms, sizeof hms, "%H:%M:%S", &tm);
    // Microseconds are cut to milliseconds, not rounded, and padded to three digits: 45678 prints
    // as .045, and 999999 stays .999.
    strutl_snprintf(buf, size, "%s.%.3d", hms, (int)(tv.tv_usec / 1000));
}

int imsg_ate_tagging_is_enabled(void)
{
    imsg_ensure_init();
    imsg_lock();
    int on = imsg_ate_tagging_enabled;
    imsg_unlock();
    return on;
}

void imsg_ate_enable_tagging(void)
{
    imsg_ensure_init();
    imsg_lock();
    imsg_ate_tagging_enabled = 1;
    imsg_unlock();
}

void imsg_ate_disable_tagging(void)
{
    // Initialising first matters here: if it ran after the switch was cleared,
    // KELMANE_ENABLE_ATE_MESSAGES could turn tagging back on.
    imsg_ensure_init();
    imsg_lock();
    imsg_ate_tagging_enabled = 0;
    imsg_unlock();
}
