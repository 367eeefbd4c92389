// The whole load: the fresh database prepared, every dump file of the series opened in turn and
// checked by its header, every line read and handed to its kind's handler inside one write
// transaction, then the commit, the syncs, the state letter and the removal of the dump files.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "ct/dio.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_db_files.h"
#include "skfdb/skfdb_dump.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_load_int.h"
#include "skfdb_msg.h"
#include "tbs/product.h"

credutl_sid_credentials_t creds;

const tarn_db_load_entry tarn_db_load_table[SKF_DUMP_KINDS + 1] = {
    {SKF_DUMP_VER, skf_db_load_version},
    {SKF_DUMP_VOB, skf_db_load_vob},
    {SKF_DUMP_INODE, skf_db_load_inode},
    {SKF_DUMP_NAME, skf_db_load_name},
    {SKF_DUMP_CR, skf_db_load_cr},
    {SKF_DUMP_SETWORK, skf_db_load_setwork},
    {SKF_DUMP_VNS_VIEW, skf_db_load_vns_view},
    {SKF_DUMP_LR_SCOPE, skf_db_load_lr_scope},
    {SKF_DUMP_VNS_ELEMENT, skf_db_load_vns_elem},
    {SKF_DUMP_VNS_ROOT_DIR, skf_db_load_vns_root_dir},
    {SKF_DUMP_VNS_VERSION, skf_db_load_vns_ver},
    {SKF_DUMP_VNS_SLINK, skf_db_load_vns_slink},
    {SKF_DUMP_EOF, skf_db_load_eof},
    {-1, nullptr},
};

void skf_db_load_no_memory(int line)
{
    skf_db_int_error(line, SKF_MSG_NO_MEMORY);
}

void skf_db_load_decode_error(const skf_db_load_file_info *info)
{
    skf_db_msg(IMSG_ERROR, SKF_MSG_LOAD_DECODE, info->line);
}

std::string skf_db_load_text(skf_dump_str value)
{
    return value.len == 0 ? std::string() : std::string(value.bytes, value.len);
}

int skf_db_load_name_failed(int result, const tbs_oid_t *oid, const char *name)
{
    Skf_Load_Id id(oid);
    skf_db_msg(result == SKF_LOAD_SKIPPED ? IMSG_WARNING : IMSG_ERROR, SKF_MSG_LOAD_NAME, id.text,
               name);
    return result;
}

namespace {

// Reads the fields of the line's kind into info->values: true, or false after the decoding
// message (or the read failure) was printed.
bool read_fields(skf_db_load_file_info *info, int kind)
{
    switch (skf_db_dump_read_fields(&info->reader, kind, &info->values)) {
    case SKF_DUMP_READ_OK:
        return true;
    case SKF_DUMP_READ_FAILED:
        skf_db_msg(IMSG_ERROR, SKF_MSG_READ_FILE, info->path.c_str(),
                   imsg_strerror(info->reader.error));
        return false;
    default:
        skf_db_load_decode_error(info);
        return false;
    }
}

// How the line loop ended.
enum class Stop { complete, fatal };

// Opens file info->number of the series for reading: 0, or errno (info->reader.in stays null).
int open_input(skf_db_load_file_info *info)
{
    info->path = skf_db_dump_file_name(info->number);
    info->reader.in = fopen(info->path.c_str(), "r");
    return info->reader.in == nullptr ? errno : 0;
}

void close_input(skf_db_load_file_info *info)
{
    if (info->reader.in != nullptr)
        fclose(info->reader.in);
    info->reader.in = nullptr;
    info->reader.ahead_of = nullptr;  // the next stream, wherever it lies, starts afresh
}

const tarn_db_load_entry *find_handler(const char *keyword)
{
    for (const tarn_db_load_entry *row = tarn_db_load_table; row->handler != nullptr; row++)
        if (strcmp(keyword, skf_db_dump_keywords[row->kind]) == 0)
            return row;
    return nullptr;
}

// Every line of every file; *warnings counts the lines skipped with a warning.
Stop load_lines(skf_db_load_file_info *info, int *warnings)
{
    info->line = 1;
    for (;;) {
        char keyword[SKF_DB_DUMP_KEYWORD_MAX + 1];
        skf_dump_read_result read = skf_db_dump_read_keyword(&info->reader, keyword);
        if (read == SKF_DUMP_READ_OK) {
            const tarn_db_load_entry *row = find_handler(keyword);
            // Every file begins with its own header.
            if (row == nullptr || (info->line == 1 && row->kind != SKF_DUMP_VER)) {
                skf_db_load_decode_error(info);
                return Stop::fatal;
            }
            if (!read_fields(info, row->kind))
                return Stop::fatal;
            int result = row->handler(info);
            if (result == SKF_LOAD_FATAL)
                return Stop::fatal;
            if (result == SKF_LOAD_SKIPPED)
                ++*warnings;
            info->line++;
            continue;
        }
        if (read == SKF_DUMP_READ_FAILED) {
            skf_db_msg(IMSG_ERROR, SKF_MSG_READ_FILE, info->path.c_str(),
                       imsg_strerror(info->reader.error));
            return Stop::fatal;
        }
        if (read == SKF_DUMP_READ_BAD || info->line == 1) {
            // A word too long for a keyword, or a file without its header line.
            skf_db_load_decode_error(info);
            return Stop::fatal;
        }
        if (info->eof_seen)
            return Stop::complete;
        close_input(info);
        info->number++;
        int error = open_input(info);
        if (error != 0) {
            skf_db_msg(IMSG_ERROR, SKF_MSG_OPEN_FILE, info->path.c_str(), imsg_strerror(error));
            return Stop::fatal;
        }
        info->line = 1;
    }
}

// Steps before the first line: the fresh database, open and empty, in a write transaction that
// leaves the state letter alone.
tbs_status_t prepare(void)
{
    tbs_status_t st = skf_db_close_db();
    if (st == 0)
        st = skf_db_state_file_open();
    if (st == 0)
        st = skf_db_init_schema();
    if (st == 0)
        st = skf_db_open_db(1, SKF_DB_DEFAULT_PAGES);
    if (st == 0)
        st = skf_db_init_db();
    if (st != 0)
        return st;
    char cwd[TBS_PATH_SIZE];
    const char *home = view_home;
    if (home == nullptr)
        home = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
    skf_db_msg(IMSG_INFO, SKF_MSG_LOADING_DB, home);
    PFM_ASSERT(skf_ostra_db_trans_state == DB_TRANS_NULL);
    return skf_db_trans_start_int(1, 0);
}

// The commit (also after a fatal stop) and the syncs: 0 or 1008.
tbs_status_t commit_and_sync(void)
{
    if (skf_db_trans_end(1) != 0)
        return TBS_ST_VIEW_UNKNOWN_ERR;
    int rc = dt_syncfiles(&view_db_task);
    if (rc != 0)
        return skf_ostra_err("D_SYNCFILES", SKF_DB_NAME, rc);
    if (fsync(db_cr_file_fd) != 0) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_WRITE_FILE, SKF_DB_STORAGE_DIR "/" SKF_DB_CR_FILE,
                   imsg_strerror(errno));
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    return 0;
}

// Removes the files of the series that were read, 0 to last; a failure is a warning.
void remove_dump_files(uint32_t last)
{
    for (uint32_t n = 0; n <= last; n++) {
        std::string name = skf_db_dump_file_name(n);
        if (unlink(name.c_str()) != 0)
            skf_db_msg(IMSG_WARNING, SKF_MSG_REMOVE, name.c_str(), imsg_strerror(errno));
    }
}

tbs_status_t load(skf_db_load_file_info *info)
{
    int failed = credutl_get_sid_credentials(&creds);
    if (failed != 0) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_OP_FAILED, "credutl_get_sid_credentials",
                   tbs_strerror(failed));
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    int error = open_input(info);
    if (error == ENOENT)
        return TBS_ST_ENOENT;
    if (error != 0) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_OPEN_FILE, info->path.c_str(), imsg_strerror(error));
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    info->lists.cache_area = stg_create_area(1024);
    if (info->lists.cache_area == STG_AREA_NULL) {
        skf_db_load_no_memory(__LINE__);
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    stg_set_incr(info->lists.cache_area, 1024);
    tbs_status_t st = prepare();
    if (st != 0)
        return st;

    int warnings = 0;
    Stop stop = load_lines(info, &warnings);
    close_input(info);
    if (skf_db_load_dir_done(&info->lists) != 0)
        stop = Stop::fatal;
    if ((st = commit_and_sync()) != 0)
        return st;
    if (stop == Stop::fatal)
        return TBS_ST_VIEW_UNKNOWN_ERR;
    if ((st = skf_db_state_change('i')) != 0)
        return st;
    if (warnings == 0)
        remove_dump_files(info->number);
    return 0;
}

}  // namespace

tbs_status_t skf_db_load_db(void)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_load_file_info info;
    tbs_status_t st = load(&info);
    close_input(&info);
    if (info.lists.cache_area != STG_AREA_NULL)
        stg_delete_area(&info.lists.cache_area);
    if (skf_ostra_db_trans_state != DB_TRANS_NULL)
        skf_db_trans_abort(1);
    return st;
}
