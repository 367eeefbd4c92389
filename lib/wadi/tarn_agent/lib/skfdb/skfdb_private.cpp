// View-private files: found by their inodes (each file once, by its first name) or by their
// directory entries (every name), each listed with its path relative to the nearest directory
// element above it and that element's oid.
#include <string.h>

#include "skfdb/skfdb_bytes.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_hijack.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb/skfdb_vob.h"
#include "skfdb_dir_int.h"
#include "skfdb_scan_int.h"

namespace {

// Name-state bits that keep a name out of the private lists: bit 1 and bit 2 (hijacked).
const uint16_t kExcludedStates = 0x2 | 0x4;

// The longest path put together, without its NUL.
const size_t kPathMax = 1023;

// The VOB the search is limited to, if any.
struct Vob_Filter {
    bool on = false;
    db_address vob = 0;
    tbs_uuid_t uuid = TBS_UUID_NULL;
};

// Sets the filter from uuid (null or the null uuid: no filter); *unknown when no VOB has it.
tbs_status_t make_filter(const tbs_uuid_t *uuid, Vob_Filter *filter, bool *unknown)
{
    *unknown = false;
    if (uuid == nullptr || tbs_uuid_eq(uuid, &TBS_UUID_NULL))
        return 0;
    tbs_dbid_t dbid = 0;
    tbs_status_t st = skf_db_vob_lookup(uuid, &dbid);
    if (st == TBS_ST_NOT_FOUND) {
        *unknown = true;
        return 0;
    }
    if (st != 0)
        return st;
    filter->on = true;
    filter->vob = dbid & ~SKF_DB_DBID_BIT;
    filter->uuid = *uuid;
    return 0;
}

bool qualifies(const Vob_Filter &filter, const db_dir_ent &rec)
{
    return (!filter.on || rec.dir_ent_vob_dba == filter.vob) &&
           (rec.dir_ent_name_state & kExcludedStates) == 0;
}

// Appends the private file named by the entry at ent (rec: its record).
tbs_status_t append_private(const Vob_Filter &filter, db_address ent, const db_dir_ent &rec,
                            const char *tag, std::vector<skiff_hijack_co_info> *list)
{
    skiff_hijack_co_info info;
    int rc = 0;
    if (filter.on) {
        info.vob_uuid = filter.uuid;
    } else {
        rc = dt_crset(&rec.dir_ent_vob_dba, &view_db_task, SKF_DB_NO);
        if (rc == 0)
            rc = dt_crread(REPLICA_UUID, &info.vob_uuid, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CRREAD", tag, rc);
    }
    rc = dt_crset(&ent, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRSET", tag, rc);
    char name[SKF_DB_DIR_ENT_NAME_MAX + 1];
    tbs_status_t st = skf_db_dir_string_read(&rec, name, sizeof name);
    if (st != 0)
        return st;
    db_address dir = 0;
    if ((st = skf_dir_entry_parent(ent, tag, &dir)) != 0)
        return st;
    std::string path = name;
    if ((st = skf_db_inode_get_dir_name(dir, &path, &info.dir_oid)) != 0)
        return st;
    info.name = path;
    list->push_back(info);
    return 0;
}

// Reads the record at dba (current) into rec.
template <typename T>
tbs_status_t read_current(T *rec, const char *tag)
{
    int rc = dt_recread(rec, &view_db_task, SKF_DB_NO);
    return rc != 0 ? skf_ostra_err("D_RECREAD", tag, rc) : 0;
}

}  // namespace

tbs_status_t skf_db_inode_get_dir_name(db_address dir, std::string *path, tbs_oid_t *oid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    static const char tag[] = "INODE_DIR_NAME";
    for (;;) {
        db_inode rec;
        tbs_status_t st = skf_base_read(dir, DB_INODE, tag, &rec);
        if (st != 0)
            return st;
        if (rec.inode_mtype == SKF_MTYPE_DIR_ELEM) {
            *oid = rec.inode_oid;
            return 0;
        }
        db_address ent = 0;
        if ((st = skf_inode_first_member(dir, DB_DIR_ENT, DB_DIR, &ent)) != 0)
            return st;
        db_dir_ent ent_rec;
        if ((st = read_current(&ent_rec, tag)) != 0)
            return st;
        char name[SKF_DB_DIR_ENT_NAME_MAX + 1];
        if ((st = skf_db_dir_string_read(&ent_rec, name, sizeof name)) != 0)
            return st;
        size_t len = strlen(name);
        if (len + 1 + path->size() > kPathMax)
            return TBS_ST_ENAMETOOLONG;
        *path = std::string(name, len).append("/").append(*path);
        if ((st = skf_dir_entry_parent(ent, tag, &dir)) != 0)
            return st;
    }
}

namespace {

// Walks the records of type, handing visit(filter, dba) each one (the current record), limited
// to the VOB of vob_uuid; an unknown VOB lists nothing.
template <typename Visit>
tbs_status_t search(const tbs_uuid_t *vob_uuid, int type, const char *tag, Visit visit)
{
    skf_db_trans_read_check();
    Vob_Filter filter;
    bool unknown = false;
    tbs_status_t st = make_filter(vob_uuid, &filter, &unknown);
    if (st != 0 || unknown)
        return st;
    return skf_scan_records(type, tag, 0,
                            [&](db_address dba, bool *) { return visit(filter, dba); });
}

}  // namespace

tbs_status_t skf_db_find_privates_inode(const tbs_uuid_t *vob_uuid,
                                        std::vector<skiff_hijack_co_info> *list)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return search(vob_uuid, DB_INODE, "FIND_PRIV_INODE", [&](const Vob_Filter &filter, db_address inode) {
        int32_t mtype = 0;
        int rc = dt_crread(INODE_MTYPE, &mtype, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CRREAD", "FIND_PRIV_INODE", rc);
        if (mtype != SKF_MTYPE_VIEW_PRIVATE)
            return static_cast<tbs_status_t>(0);
        // Only the first name counts.
        db_address ent = 0;
        tbs_status_t st = skf_inode_first_member(inode, DB_DIR_ENT, DB_DIR, &ent);
        if (st == TBS_ST_NOT_FOUND)
            return static_cast<tbs_status_t>(0);
        db_dir_ent rec;
        if (st != 0 || (st = read_current(&rec, "FIND_PRIV_INODE_2")) != 0 || !qualifies(filter, rec))
            return st;
        return append_private(filter, ent, rec, "FIND_PRIV_INODE_2", list);
    });
}

tbs_status_t skf_db_find_privates_dir_ent(const tbs_uuid_t *vob_uuid,
                                          std::vector<skiff_hijack_co_info> *list)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return search(vob_uuid, DB_DIR_ENT, "FIND_PRIV_DIR", [&](const Vob_Filter &filter, db_address ent) {
        db_dir_ent rec;
        tbs_status_t st = read_current(&rec, "FIND_PRIV_DIR");
        if (st != 0 || !qualifies(filter, rec))
            return st;
        db_address inode = 0;
        if ((st = skf_dir_entry_inode(&inode)) != 0 || inode == 0)
            return st;
        int32_t mtype = 0;
        int rc = dt_csoread(INODE_OID_SET, INODE_MTYPE, &mtype, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CSOREAD", "FIND_PRIV_DIR_2", rc);
        if (mtype != SKF_MTYPE_VIEW_PRIVATE)
            return static_cast<tbs_status_t>(0);
        return append_private(filter, ent, rec, "FIND_PRIV_DIR_2", list);
    });
}

tbs_status_t skf_db_find_privates(const tbs_uuid_t *vob_uuid, std::vector<skiff_hijack_co_info> *list,
                                  int by_entries)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return by_entries ? skf_db_find_privates_dir_ent(vob_uuid, list)
                      : skf_db_find_privates_inode(vob_uuid, list);
}
