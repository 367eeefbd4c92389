// The first two passes of the dump: the VOB pass, which writes a "Vob" line per VOB record and
// keeps the VOBs in a list, and the directory pass, which keeps the directories' inodes in a
// list; both lists are indexed by record address for the passes that follow.
#include <string.h>

#include <new>

#include "ks/imsg.h"
#include "skfdb/skfdb_bytes.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_msg.h"
#include "skfdb_dump_int.h"
#include "tbs/product.h"

tbs_status_t skf_db_dump_fatal = 0;

std::string &skf_db_dump_line(void)
{
    static std::string line;
    return line;
}

tbs_status_t skf_db_dump_emit(dump_file_info *info, const std::string &line)
{
    tbs_status_t status = skf_db_dump_put_line(info, line);
    if (status != 0 && skf_db_dump_fatal == 0)
        skf_db_dump_fatal = status;
    return status;
}

void skf_db_dump_no_memory(int line)
{
    skf_db_int_error(line, SKF_MSG_NO_MEMORY);
}

skf_dump_vob_ent *skf_db_dump_find_vob(const skf_dump_lists *lists, db_address dba)
{
    auto found = lists->vob_by_dba.find(dba);
    return found != lists->vob_by_dba.end() ? found->second : nullptr;
}

skf_dump_dir_ent *skf_db_dump_find_dir(const skf_dump_lists *lists, db_address dba)
{
    auto found = lists->dir_by_dba.find(dba);
    return found != lists->dir_by_dba.end() ? found->second : nullptr;
}

namespace {

// One VOB record (the current one): its line, then its list entry. 1 when the record is left
// out, else the status (0, or one that ends the dump).
tbs_status_t dump_one_vob(dump_file_info *info, skf_dump_lists *lists)
{
    db_vob rec;
    db_address dba = 0;
    const char *op = "D_RECREAD";
    int rc = dt_recread(&rec, SKF_DUMP_TASK);
    if (rc == 0 && (rc = dt_crget(&dba, SKF_DUMP_TASK)) != 0)
        op = "D_CRGET";
    if (rc != 0) {
        skf_ostra_err(op, "DB_VOB", rc);
        return 1;
    }
    // The whole name, of any length its record can hold.
    size_t length = rec.vob_name_len;
    std::string name(rec.vob_name, length < SKF_DB_VOB_NAME_INLINE ? length : SKF_DB_VOB_NAME_INLINE);
    if (length > name.size()) {
        size_t inline_len = name.size();
        name.resize(length);
        if (skf_db_bytes_read(dba, rec.vob_bytes_dba, &name[inline_len], length - inline_len) != 0)
            return 1;   // the byte-chain reader has told why
    }
    skf_dump_vob vob = {rec.replica_uuid, {name.data(), length}, rec.vob_flags & 1u,
                        rec.vob_flags & 1u};
    std::string &line = skf_db_dump_line();
    skf_db_dump_fmt_vob(&line, &vob);
    tbs_status_t status = skf_db_dump_emit(info, line);
    if (status != 0)
        return status;

    skf_dump_vob_ent *entry = new (std::nothrow) skf_dump_vob_ent;
    if (entry == nullptr) {
        skf_db_dump_no_memory(__LINE__);
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    entry->uuid = rec.replica_uuid;
    entry->dba = dba;
    entry->next = lists->vob_root;
    lists->vob_root = entry;
    lists->vob_by_dba[dba] = entry;   // the latest one is what a walk from the head finds
    return 0;
}

}  // namespace

tbs_status_t skf_db_dump_vobs(dump_file_info *info, skf_dump_lists *lists)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    if (skf_db_trans_start(0) != 0)
        return TBS_ST_VIEW_UNKNOWN_ERR;
    tbs_status_t status = 0;
    try {
        int rc = dt_recfrst(DB_VOB, SKF_DUMP_TASK);
        const char *scan_op = "D_RECFRST";
        while (rc == 0) {
            skf_db_dump_check_raise();
            tbs_status_t one = dump_one_vob(info, lists);
            if (one != 0 && one != 1) {
                status = one;
                break;
            }
            rc = dt_recnext(SKF_DUMP_TASK);
            scan_op = "D_RECNEXT";
        }
        if (status == 0 && rc != DT_NOT_FOUND)
            status = skf_ostra_err(scan_op, "DB_VOB", rc);
    } catch (const std::bad_alloc &) {
        skf_db_dump_no_memory(__LINE__);
        status = TBS_ST_VIEW_UNKNOWN_ERR;
    }
    skf_db_trans_end(0);
    return status;
}

namespace {

// The sweep of the directory pass: the directories' file holds the configuration records and
// the view record as well, which are noted for their passes on the way.
struct dir_sweep {
    skf_dump_lists *lists;
    bool dir_seen;        // a directory was handed out: a failure is one of going on
    bool lists_held;      // memory held every address noted
    tbs_status_t status;  // memory that ran out for the directory list
};

// Notes the address; false when memory did not hold it.
bool note(std::vector<db_address> *list, db_address dba)
{
    try {
        list->push_back(dba);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// One directory (the current record): its list entry. A step that fails is told and the
// directory left out.
void one_dir(skf_dump_lists *lists)
{
    db_inode inode;
    db_address inode_dba = 0;
    int step = dt_setmr(INODE_OID_SET, SKF_DUMP_TASK);
    const char *op = "D_SETMR", *object = "INODE_OID_SET";
    if (step == 0 && (step = dt_setro(INODE_OID_SET, SKF_DUMP_TASK)) != 0)
        op = "D_SETRO";
    if (step == 0 && (step = dt_recread(&inode, SKF_DUMP_TASK)) != 0)
        op = "D_RECREAD", object = "DB_INODE";
    if (step == 0 && (step = dt_crget(&inode_dba, SKF_DUMP_TASK)) != 0)
        op = "D_CRGET", object = "DB_DIR";
    if (step != 0) {
        skf_ostra_err(op, object, step);
        return;
    }
    skf_dump_dir_ent *entry = new skf_dump_dir_ent;
    entry->oid = inode.inode_oid;
    entry->inode_dba = inode_dba;
    entry->vob = skf_db_dump_find_vob(lists, inode.inode_vob_dba);
    entry->next = lists->dir_root;
    lists->dir_root = entry;
    lists->dir_by_dba[inode_dba] = entry;
}

int visit_dir(void *context, int record, db_address dba)
{
    dir_sweep *sweep = static_cast<dir_sweep *>(context);
    skf_dump_lists *lists = sweep->lists;
    if (record == DB_CR) {
        sweep->lists_held = sweep->lists_held && note(&lists->crs, dba);
        return 0;
    }
    if (record == VNS_VIEW) {
        if (lists->view == 0)
            lists->view = dba;
        return 0;
    }
    sweep->dir_seen = true;
    skf_db_dump_check_raise();
    try {
        one_dir(lists);
    } catch (const std::bad_alloc &) {
        // A dump that misses names must not look complete.
        skf_db_dump_no_memory(__LINE__);
        sweep->status = TBS_ST_VIEW_UNKNOWN_ERR;
        return 1;
    }
    return 0;
}

}  // namespace

tbs_status_t skf_db_dump_dirs(skf_dump_lists *lists)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    if (skf_db_trans_start(0) != 0)
        return TBS_ST_VIEW_UNKNOWN_ERR;
    static const int types[] = {DB_DIR, DB_CR, VNS_VIEW};
    dir_sweep sweep = {lists, false, true, 0};
    lists->crs.clear();
    lists->view = 0;
    int rc = dt_recsweep(types, 3, visit_dir, &sweep, SKF_DUMP_TASK);
    tbs_status_t status = sweep.status;
    if (status == 0 && rc != 0 && rc != DT_NOT_FOUND)
        status = skf_ostra_err(sweep.dir_seen ? "D_RECNEXT" : "D_RECFRST", "DB_DIR", rc);
    // A sweep that stopped short saw only part of the file.
    lists->crs_known = lists->view_known = rc == 0 && status == 0;
    lists->crs_known = lists->crs_known && sweep.lists_held;
    skf_db_trans_end(0);
    return status;
}
