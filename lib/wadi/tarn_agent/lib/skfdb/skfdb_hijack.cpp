// Hijacked names: the two hijack identifiers of a directory entry recorded, cleared and read,
// and the entries that carry a first identifier found through the optional key
// DIR_ENT_HIJACK_VER, walked backwards from its last (greatest) value.
#include <string.h>

#include "skfdb/skfdb_bytes.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_hijack.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_dir_int.h"

namespace {

bool is_hijacked(const db_dir_ent &rec)
{
    return (skf_dir_state_flags(rec.dir_ent_name_state) & SKF_DB_ENT_HIJACKED) != 0;
}

// Sets or clears both identifiers at once. A null pointer is stored as the null oid, so passing
// one identifier alone erases the other.
tbs_status_t hijack(db_address dir, const char *name, const tbs_oid_t *oid1,
                    const tbs_oid_t *oid2)
{
    skf_dir_found found;
    tbs_status_t st = skf_dir_find_entry(dir, name, &found);
    if (st != 0)
        return st;
    // An entry that is not in the hijacked state may be cleared but not set: two null identifiers
    // pass, and a single real one gives TBS_ST_EINVAL before anything is written.
    if (!is_hijacked(found.rec) && !(skf_oid_is_null(oid1) && skf_oid_is_null(oid2)))
        return TBS_ST_EINVAL;
    // The look-up read the entry and left it the current record.
    db_dir_ent rec = found.rec;
    rec.dir_ent_hijack_oid1 = oid1 != nullptr ? *oid1 : TBS_OID_NULL;
    rec.dir_ent_hijack_oid2 = oid2 != nullptr ? *oid2 : TBS_OID_NULL;
    int rc = dt_recwrite(&rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_RECWRITE", "DIR_ENT_HIJACK", rc);
    // The key is optional and is therefore stored by an explicit call; the searches below see no
    // entry that lacks it. It is stored after a clearing too, so the key can hold null
    // identifiers, and the searches have to stop at those.
    rc = dt_keystore(DIR_ENT_HIJACK_VER, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_KEYSTORE", "DIR_ENT_HIJACK_VER", rc);
    return 0;
}

// Leaves the two outputs untouched on failure. An entry in the hijacked state whose identifiers
// are null still succeeds and gives null oids.
tbs_status_t hijack_get(db_address dir, const char *name, tbs_oid_t *oid1, tbs_oid_t *oid2)
{
    skf_dir_found found;
    tbs_status_t st = skf_dir_find_entry(dir, name, &found);
    if (st != 0)
        return st;
    if (!is_hijacked(found.rec))
        return TBS_ST_EINVAL;
    *oid1 = found.rec.dir_ent_hijack_oid1;
    *oid2 = found.rec.dir_ent_hijack_oid2;
    return 0;
}

void print_failure(int msg, const char *name, tbs_dbid_t dir, tbs_status_t st)
{
    skf_db_msg(IMSG_ERROR, msg, name,
               static_cast<unsigned long>(dir), tbs_strerror(st));
}

const char kFindTag[] = "FIND_HIJACKS";

// Appends the hijack of the entry at the key's position (current); *done when its first
// identifier is null, which ends the search.
tbs_status_t find_one(std::vector<skiff_hijack_co_info> *list, bool *done)
{
    // The entry's address is kept because the VOB is made current further down, while the search
    // for the parent directory needs the entry again.
    db_address ent = 0;
    db_dir_ent rec;
    int rc = dt_crget(&ent, &view_db_task, SKF_DB_NO);
    if (rc == 0)
        rc = dt_recread(&rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", kFindTag, rc);
    // The walk runs from the greatest key downwards and null sorts lowest, so no entry after this
    // one can have a first identifier.
    if (skf_oid_is_null(&rec.dir_ent_hijack_oid1)) {
        *done = true;
        return 0;
    }
    char name[SKF_DB_DIR_ENT_NAME_MAX + 1];
    tbs_status_t st = skf_db_dir_string_read(&rec, name, sizeof name);
    if (st != 0)
        return st;
    skiff_hijack_co_info info;
    // The entry holds the address of its VOB; making that record current allows its uuid to be
    // read from it.
    rc = dt_crset(&rec.dir_ent_vob_dba, &view_db_task, SKF_DB_NO);
    if (rc == 0)
        rc = dt_crread(REPLICA_UUID, &info.vob_uuid, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD_2", kFindTag, rc);
    db_address dir = 0;
    if ((st = skf_dir_entry_parent(ent, kFindTag, &dir)) != 0)
        return st;
    // This reads from the current owner of INODE_OID_SET, not from the current record, so it
    // depends on skf_dir_entry_parent having just positioned that set for the directory. Another
    // database call between the two could change which oid is read.
    rc = dt_csoread(INODE_OID_SET, INODE_OID, &info.dir_oid, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD_3", kFindTag, rc);
    // The item is appended once all its fields are filled, so a failed read adds no partial item.
    info.name = name;
    list->push_back(info);
    return 0;
}

}  // namespace

// Every failure is printed, including a missing name or an entry in the wrong state;
// skf_db_hijack_get is quieter about those two.
tbs_status_t skf_db_hijack(tbs_dbid_t dir, const char *name, const tbs_oid_t *oid1,
                           const tbs_oid_t *oid2)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    db_address dba = 0;
    tbs_status_t st = skf_db_dbid_dba(dir, &dba, 0);
    if (st == 0)
        st = hijack(dba, name, oid1, oid2);
    if (st != 0)
        print_failure(SKF_CAT_DIR_ENTRY_HIJACK, name, dir, st);
    return st;
}

tbs_status_t skf_db_hijack_get(tbs_dbid_t dir, const char *name, tbs_oid_t *oid1, tbs_oid_t *oid2)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    *oid1 = TBS_OID_NULL;
    *oid2 = TBS_OID_NULL;
    db_address dba = 0;
    tbs_status_t st = skf_db_dbid_dba(dir, &dba, 0);
    if (st == 0)
        st = hijack_get(dba, name, oid1, oid2);
    // A missing name and an entry that is not hijacked are ordinary answers to a query, so they
    // are returned without a message.
    if (st != 0 && st != TBS_ST_NOT_FOUND && st != TBS_ST_EINVAL)
        print_failure(SKF_CAT_DIR_ENTRY_HIJACK_GET, name, dir, st);
    return st;
}

tbs_status_t skf_db_has_hijacks(tbs_boolean_t *any)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    *any = 0;
    // The greatest key decides: a null first identifier there means null everywhere.
    int rc = dt_keylast(DIR_ENT_HIJACK_VER, &view_db_task, SKF_DB_NO);
    // No entry has the key at all, so the answer is the 0 already stored in *any.
    if (rc == DT_NOT_FOUND)
        return 0;
    if (rc != 0)
        return skf_ostra_err("D_KEYLAST", "HAS_HIJACKS", rc);
    tbs_oid_t oid1;
    // dt_keylast made the entry with the greatest key current, so one field read settles the
    // question without a walk.
    rc = dt_crread(DIR_ENT_HIJACK_OID1, &oid1, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRREAD", "HAS_HIJACKS", rc);
    *any = skf_oid_is_null(&oid1) ? 0 : 1;
    return 0;
}

// Appends to list from the greatest first identifier down. With keys null, A and B in ascending
// order it adds B, then A, and stops at null. On failure the items found so far stay in the list.
tbs_status_t skf_db_find_hijacks(std::vector<skiff_hijack_co_info> *list)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    int rc = dt_keylast(DIR_ENT_HIJACK_VER, &view_db_task, SKF_DB_NO);
    // Names the call that produced rc, so the shared error check in the loop reports the right
    // one.
    const char *step = "D_KEYLAST";
    for (;;) {
        // Covers both an empty key on the first round and a walk that has passed the lowest value.
        if (rc == DT_NOT_FOUND)
            return 0;
        if (rc != 0)
            return skf_ostra_err(step, kFindTag, rc);
        bool done = false;
        tbs_status_t st = find_one(list, &done);
        if (st != 0 || done)
            return st;
        // The reads above moved the current record, not the key's position.
        rc = dt_keyprev(DIR_ENT_HIJACK_VER, &view_db_task, SKF_DB_NO);
        step = "D_KEYPREV";
    }
}
