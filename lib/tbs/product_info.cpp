// Product information: name, version, the two notices (formatted once), the fixed answers, the
// installed-component test and the test-fix and monitoring listings.
#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ks/fileutl.h"
#include "ks/imsg.h"
#include "ks/kvthread.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "tbs/product.h"
#include "tbs/status.h"
#include "tbs/tbs_mfs.h"
#include "tbs_int.h"

// Answers questions about the installed product: its notices, which components are present, and
// which test fixes and monitoring package are found on disk. Components are judged only by the
// existence of their executables in the server or tool directory, following the table below. The
// two notices are formatted on first use under this mutex and afterwards read without it, guarded
// by one atomic flag each. The listing functions print what they find and stay silent when their
// directory is missing.
kvthread_mutex_t tbs_product_crit = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_COUNTED);

namespace {

// Callers receive pointers into these buffers, which are written only before the matching flag is
// set and stay valid for the life of the process.
char copyright_buf[TBS_NOTICE_SIZE];
char supplemental_buf[TBS_NOTICE_SIZE];
std::atomic<int> copyright_done{0};
std::atomic<int> supplemental_done{0};

// The year of the build date: the text after its last blank.
const char *build_year(void)
{
    static const char date[] = __DATE__;
    // __DATE__ has the form "Mmm dd yyyy" and pads a one-digit day with a second blank, so the
    // search runs from the end.
    const char *blank = strrchr(date, ' ');
    return blank != NULL ? blank + 1 : date;
}

// One installable component: the executables that make it up and where they live.
struct component {
    // The bit by which tbs_product_comp_test is asked about the component and reports it.
    unsigned long bit;
    int in_tool_dir;                // 0: server directory, 1: tool directory
    const char *const *executables; // null-ended
};

// The component executables are named "tarn_" and the component's role ("d" for a server);
// the agent and its dumper keep their own names.
const char *const base_exes[] = {"tarn_based", nullptr};
const char *const vob_exes[] = {"tarn_vobd", "tarn_vob_rpcd", nullptr};
const char *const view_exes[] = {"tarn_viewd", nullptr};
const char *const rgy_exes[] = {"tarn_registryd", nullptr};
const char *const export_exes[] = {"tarn_exportd", nullptr};
const char *const sync_exes[] = {"tarn_syncd", nullptr};
const char *const agent_exes[] = {"tarn_agent", "tarn_dumper_1", nullptr};
const char *const cred_exes[] = {"tarn_credd", nullptr};
const char *const tool_exes[] = {"tarn_tool", nullptr};
const char *const gui_exes[] = {"tarn_prompt", nullptr};

// The base component must stay first, because tbs_product_comp_test refers to it as components[0].
const component components[] = {
    {0x1, 0, base_exes},    {0x2, 0, vob_exes},     {0x4, 0, view_exes},
    {0x8, 0, rgy_exes},     {0x10, 0, export_exes}, {0x20, 0, sync_exes},
    {0x80, 0, agent_exes},  {0x200, 0, cred_exes},  {0x100, 1, tool_exes},
    {0x400, 1, gui_exes},
};

// One missing executable makes the whole component absent.
int component_present(const component &c)
{
    for (const char *const *exe = c.executables; *exe != NULL; exe++) {
        int has = c.in_tool_dir ? tbs_product_has_tool_exe(*exe) : tbs_product_has_server_exe(*exe);
        if (!has)
            return 0;
    }
    return 1;
}

// Reads a whole file into a new heap text; null (with errno) when it cannot be read.
char *read_whole_file(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    size_t size = 4096, used = 0;
    char *text = (char *)malloc(size);
    while (text != NULL) {
        // Keeps a byte for the terminator. The first reads fill at most 4095 of the 4096 bytes; at
        // that point the block doubles to 8192 and up to 4096 more can be read.
        if (used + 1 >= size) {
            // The result goes to a second pointer because a failed realloc leaves the old block
            // allocated, and it still has to be freed.
            char *bigger = (char *)realloc(text, size * 2);
            if (bigger == NULL) {
                free(text);
                text = nullptr;
                errno = ENOMEM;
                break;
            }
            text = bigger;
            size *= 2;
        }
        ssize_t n = read(fd, text + used, size - used - 1);
        if (n < 0) {
            // A read interrupted by a signal has moved no data and is simply repeated.
            if (errno == EINTR)
                continue;
            int saved = errno;
            free(text);
            text = nullptr;
            errno = saved;
            break;
        }
        if (n == 0) {
            text[used] = '\0';
            break;
        }
        used += (size_t)n;
    }
    // close may change errno, which the caller uses to explain a null result.
    int saved = errno;
    close(fd);
    errno = saved;
    return text;
}

int is_dot_entry(const char *name)
{
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

}  // namespace

const char *tbs_product_name(void)
{
    return "Kelmane";
}

const char *tbs_product_version(void)
{
    return "1.0.0.0";
}

const char *tbs_product_copyright_info(void)
{
    // The acquire load pairs with the release store below, so a thread that sees 1 also sees the
    // finished text.
    if (!copyright_done.load(std::memory_order_acquire)) {
        kvthread_mutex_lock(&tbs_product_crit);
        // Another thread may have built the text while this one waited; the mutex already gives
        // the ordering, so a relaxed load is enough.
        if (!copyright_done.load(std::memory_order_relaxed)) {
            // If formatting fails the notice is empty and stays so, since the flag is set
            // regardless.
            if (imsg_snprintf(copyright_buf, sizeof copyright_buf, &_tbs_cmsg_tbs_msg_table,
                              TBS_MSG_COPYRIGHT, build_year()) < 0)
                copyright_buf[0] = '\0';
            copyright_done.store(1, std::memory_order_release);
        }
        kvthread_mutex_unlock(&tbs_product_crit);
    }
    return copyright_buf;
}

const char *tbs_product_supplemental_info(void)
{
    if (!supplemental_done.load(std::memory_order_acquire)) {
        kvthread_mutex_lock(&tbs_product_crit);
        if (!supplemental_done.load(std::memory_order_relaxed)) {
            if (imsg_snprintf(supplemental_buf, sizeof supplemental_buf, &_tbs_cmsg_tbs_msg_table,
                              TBS_MSG_SUPPLEMENTAL) < 0)
                supplemental_buf[0] = '\0';
            supplemental_done.store(1, std::memory_order_release);
        }
        kvthread_mutex_unlock(&tbs_product_crit);
    }
    return supplemental_buf;
}

int tbs_product_view_interop(void)
{
    return 0;
}

// Has no effect: tbs_product_view_interop goes on answering 0.
void tbs_product_set_view_interop(void) {}

int tbs_product_use_native(void)
{
    return 1;
}

// Tests only that the file exists, not that it may be executed; a path too long for the buffer
// counts as absent.
int tbs_product_has_server_exe(const char *name)
{
    char path[TBS_PATH_SIZE];
    return tbs_product_server_dir(path, name) != NULL && access(path, F_OK) == 0;
}

int tbs_product_has_tool_exe(const char *name)
{
    char path[TBS_PATH_SIZE];
    return tbs_product_tool_dir(path, name) != NULL && access(path, F_OK) == 0;
}

// Returns the subset of mask that is present, so bits that were not asked for are never set.
unsigned long tbs_product_comp_test(unsigned long mask)
{
    unsigned long present = 0;
    int base = -1;  // whether the base component is present, once asked
    for (const component &c : components) {
        if ((mask & c.bit) == 0)
            continue;
        // Bits 0x2 to 0x20 count only when the base component is there too, even if mask does not
        // ask for it. A mask of 0x4 gives 0 when tarn_viewd exists but tarn_based does not.
        if (c.bit >= 0x2 && c.bit <= 0x20) {
            if (base < 0)
                base = component_present(components[0]);
            if (!base)
                continue;
        }
        if (component_present(c))
            present |= c.bit;
    }
    if ((mask & TBS_COMP_LYFS) != 0 && (tbs_lyfs_ws_flags() & TBS_WS_NO_LYFS) == 0)
        present |= TBS_COMP_LYFS;
    // These two are reported as present whenever asked for, without any test.
    present |= mask & (TBS_COMP_ALWAYS1 | TBS_COMP_ALWAYS2);
    return present;
}

void tbs_product_list_hotfixes(void)
{
    char path[TBS_PATH_SIZE];
    if (tbs_product_dir(path, "install/testfix") == NULL)
        return;
    fileutl_dir_t *dir = fileutl_opendir(path);
    if (dir == NULL)
        return;
    fileutl_dirent_t entry;
    fileutl_dirent_t *result = nullptr;
    int first = 1;
    while (fileutl_readdir_r(dir, 0, &entry, &result) == 0 && result != NULL) {
        if (is_dot_entry(result->name))
            continue;
        // The heading waits for the first real entry, so an empty directory prints nothing.
        if (first) {
            imsg_print(IMSG_INFO, &_tbs_tbs_msg_table, 35);
            first = 0;
        }
        imsg_print(IMSG_INFO, "\t%s\n", -1, result->name);
    }
    fileutl_closedir(dir);
}

void tbs_product_list_monitor(void)
{
    char top[TBS_PATH_SIZE];
    if (tbs_pmx_product_dir(top, NULL) == NULL)
        return;
    fileutl_dir_t *dir = fileutl_opendir(top);
    if (dir == NULL)
        return;
    fileutl_dirent_t entry;
    fileutl_dirent_t *result = nullptr;
    char info[TBS_PATH_SIZE];
    int found = 0;
    while (fileutl_readdir_r(dir, 0, &entry, &result) == 0 && result != NULL) {
        if (is_dot_entry(result->name))
            continue;
        if (strutl_concat(info, sizeof info, 4, top, "/", result->name, "/rc/bin/pmxinfo.txt") !=
            0)
            break;  // a name that does not fit ends the search
        struct stat st;
        // info keeps the path of the first match in directory order and is used after the loop.
        if (stat(info, &st) == 0) {
            found = 1;
            break;
        }
    }
    fileutl_closedir(dir);
    if (!found)
        return;
    char *text = read_whole_file(info);
    if (text == NULL) {
        imsg_print(IMSG_ERROR, &_tbs_cmsg_tbs_msg_table, 20, info, imsg_strerror(errno));
        return;
    }
    // The file's content is passed as an argument, so percent signs in it are not taken as
    // formatting.
    imsg_print(IMSG_INFO, &_tbs_cmsg_tbs_msg_table, 2, text);
    free(text);
}
