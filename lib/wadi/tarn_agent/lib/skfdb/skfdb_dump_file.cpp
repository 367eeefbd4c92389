// The dump files of one dump: naming and creating file n of the series with its "Ver" header
// line, writing whole lines through a large buffer (the disk writes started as the file grows),
// the switch to the next file once the current one is past the switch size, flushing, syncing
// and closing the current file, and the removal of the files an earlier, longer dump left beyond
// the last one.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ks/imsg.h"
#include "skfdb/skfdb_dump.h"
#include "skfdb_msg.h"
#include "skfdb_view_file_int.h"

const char *view_home;

namespace {

uint64_t switch_size = SKF_DB_DUMP_SWITCH_SIZE;

// The output buffer of the open dump file, shared by the files of the series (one is open at a
// time). Stdio's own buffer is a few kilobytes, and glibc takes a larger size only together
// with a buffer of the caller's.
const size_t kOutputBuffer = (size_t)1 << 20;
char *output_buffer = nullptr;

// The disk writes of a long dump overlap its work: each time this many more bytes were written
// to the file, the system is asked to start writing back what it holds of them, so that the sync
// at the end waits only for the last part.
const uint64_t kWritebackStep = (uint64_t)16 << 20;
uint64_t writeback_from = 0;   // of the current file: what was handed to writeback already

void start_writeback(dump_file_info *info)
{
    uint64_t flushed = info->written > kOutputBuffer ? info->written - kOutputBuffer : 0;
    if (flushed < writeback_from + kWritebackStep)
        return;
    // Only a hint: the sync at the close reports any failure.
    (void)sync_file_range(fileno(info->stream), (off64_t)writeback_from,
                          (off64_t)(flushed - writeback_from), SYNC_FILE_RANGE_WRITE);
    writeback_from = flushed;
}

}  // namespace

void skf_db_dump_set_switch_size(uint64_t size)
{
    switch_size = size != 0 ? size : SKF_DB_DUMP_SWITCH_SIZE;
}

tbs_status_t open_dump_file(dump_file_info *info)
{
    char suffix[SKF_DB_DUMP_SUFFIX_SIZE] = "";
    if (info->number > 0)
        snprintf(suffix, sizeof suffix, SKF_DB_DUMP_SUFFIX_FORMAT, (int)info->number);
    snprintf(info->name, sizeof info->name, "%s%s", SKF_DB_DUMP_FILE, suffix);

    // Created afresh in the view directory, never through a link planted at its name.
    info->written = 0;
    int fd = skf_db_view_create(info->name, 0666);
    info->stream = fd >= 0 ? fdopen(fd, "w") : NULL;
    writeback_from = 0;
    if (info->stream != NULL) {
        if (output_buffer == nullptr)
            output_buffer = static_cast<char *>(malloc(kOutputBuffer));
        if (output_buffer != nullptr)
            setvbuf(info->stream, output_buffer, _IOFBF, kOutputBuffer);
    }
    if (info->stream == NULL) {
        int error = errno;
        if (fd >= 0)
            close(fd);
        skf_db_view_open_failed(info->name, error);
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    int length = fprintf(info->stream, SKF_DB_DUMP_HEADER_FORMAT, SKF_DB_DUMP_FORMAT,
                         (int)info->number, (unsigned)info->stamp);
    if (length < 0) {
        int error = errno;
        skf_db_msg(IMSG_ERROR, SKF_MSG_WRITE_FILE, info->name, imsg_strerror(error));
        return tbs_errno2status(error);
    }
    info->written = (uint64_t)length;
    return 0;
}

tbs_status_t close_dump_file(dump_file_info *info)
{
    if (info->stream == NULL)
        return 0;
    // The stream is released whatever fails, so that nothing flushes it again at exit.
    FILE *stream = info->stream;
    info->stream = NULL;
    int failed = fflush(stream) != 0 || fsync(fileno(stream)) != 0;
    int error = errno;
    if (fclose(stream) != 0 && !failed) {
        failed = 1;
        error = errno;
    }
    if (failed) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_CLOSE_FILE, info->name, imsg_strerror(error));
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    return 0;
}

tbs_status_t cond_switch_dump_file(dump_file_info *info)
{
    if (info->written <= switch_size)
        return 0;
    tbs_status_t status = close_dump_file(info);
    if (status != 0)
        return status;
    info->number++;
    return open_dump_file(info);
}

tbs_status_t skf_db_dump_write_line(dump_file_info *info, const std::string &line)
{
    if (info->stream == NULL) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_WRITE_FILE, info->name, imsg_strerror(EBADF));
        return tbs_errno2status(EBADF);
    }
    errno = 0;
    if (fwrite_unlocked(line.data(), 1, line.size(), info->stream) != line.size()) {
        int error = errno != 0 ? errno : EIO;
        skf_db_msg(IMSG_ERROR, SKF_MSG_WRITE_FILE, info->name, imsg_strerror(error));
        return tbs_errno2status(error);
    }
    info->written += line.size();
    start_writeback(info);
    return 0;
}

tbs_status_t skf_db_dump_put_line(dump_file_info *info, const std::string &line)
{
    tbs_status_t status = skf_db_dump_write_line(info, line);
    return status != 0 ? status : cond_switch_dump_file(info);
}

namespace {

// The number of a continuation file of the series from its name ("tarn_db.dump_file.<n>", n in
// decimal without leading zeros); false for any other name.
bool continuation_number(const char *name, unsigned long *number)
{
    static const char prefix[] = SKF_DB_DUMP_FILE ".";
    size_t length = sizeof prefix - 1;
    if (strncmp(name, prefix, length) != 0)
        return false;
    const char *digits = name + length;
    if (digits[0] < '1' || digits[0] > '9' || strlen(digits) > 10)
        return false;
    for (const char *d = digits; *d != '\0'; d++)
        if (*d < '0' || *d > '9')
            return false;
    *number = strtoul(digits, nullptr, 10);
    return true;
}

}  // namespace

void skf_db_dump_remove_stale(const dump_file_info *info)
{
    DIR *dir = opendir(".");
    if (dir == NULL) {
        skf_db_msg(IMSG_WARNING, SKF_MSG_ACCESS, ".", imsg_strerror(errno));
        return;
    }
    std::string names;   // removed after the walk: the directory does not change under it
    for (struct dirent *entry = readdir(dir); entry != NULL; entry = readdir(dir)) {
        unsigned long number = 0;
        if (continuation_number(entry->d_name, &number) && number > info->number)
            names.append(entry->d_name).push_back('\0');
    }
    closedir(dir);
    for (size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const char *name = names.c_str() + at;
        if (unlink(name) != 0 && errno != ENOENT)
            skf_db_msg(IMSG_WARNING, SKF_MSG_REMOVE_FILE, name, imsg_strerror(errno));
    }
}
