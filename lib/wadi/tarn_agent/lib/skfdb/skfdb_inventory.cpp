// The view inventory: directory entries packed into the caller's buffer as view_inv_entry
// records, by address over the whole database (or one VOB's directories), or by (name hash,
// address) through DIR_ENT_KEY within one directory, each call resuming strictly after the
// position the previous one handed back.
#include <string.h>

#include "skfdb/skfdb_bytes.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_inventory.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb/skfdb_vob.h"
#include "skfdb_dir_int.h"
#include "skfdb_scan_int.h"

namespace {

const char kTag[] = "DB_INVENTORY";

// One call's listing.
struct Listing {
    bool dir_mode = false;
    db_address vob = 0;               // the VOB given (0: none)
    tbs_uuid_t vob_uuid = TBS_UUID_NULL;
    db_address dir = 0;               // directory mode: the directory inode
    bool dir_filter = false;          // whole-database mode: only the directory of dir_oid
    tbs_oid_t dir_oid = TBS_OID_NULL;
    uint64_t filter = 0;
    unsigned char *buf = nullptr;
    size_t bufsize = 0;
    size_t used = 0;
    uint64_t position = 0;
    // The uuid of the VOB last read (whole-database mode).
    db_address uuid_vob = 0;
    tbs_uuid_t uuid = TBS_UUID_NULL;
};

bool listed_kind(uint32_t mtype)
{
    return mtype == 6 || mtype == 9 || mtype == 21 || mtype == 22 || mtype == 26;
}

bool kept(uint64_t filter, uint16_t state, bool has_inode, uint32_t mtype)
{
    if (filter == 0)
        return true;
    if (state & 0x2)
        return (filter & SKF_DB_INV_STATE1) != 0;
    if (state & 0x4)
        return (filter & SKF_DB_INV_HIJACKED) != 0;
    if (has_inode && listed_kind(mtype))
        return (filter & SKF_DB_INV_KINDS) != 0;
    return (filter & SKF_DB_INV_OTHER) != 0;
}

// The replica uuid of the VOB at vob (null for 0).
tbs_status_t vob_uuid_of(Listing *l, db_address vob, tbs_uuid_t *uuid)
{
    if (vob == 0) {
        *uuid = TBS_UUID_NULL;
        return 0;
    }
    if (vob != l->uuid_vob) {
        int rc = dt_crset(&vob, &view_db_task, SKF_DB_NO);
        if (rc == 0)
            rc = dt_crread(REPLICA_UUID, &l->uuid, &view_db_task, SKF_DB_NO);
        if (rc != 0) {
            tbs_status_t st = skf_ostra_err("D_CRREAD", "REPLICA_UUID", rc);
            skf_db_msg(IMSG_ERROR, SKF_CAT_VOB_GET_UUID,
                       static_cast<unsigned long>(vob), tbs_strerror(st));
            return st;
        }
        l->uuid_vob = vob;
    }
    *uuid = l->uuid;
    return 0;
}

// Looks at the entry at ent (the current record, rec its record) and places its record when it
// passes the filters; *full when it would not fit after records already placed.
tbs_status_t take(Listing *l, db_address ent, const db_dir_ent &rec, uint32_t position, bool *full)
{
    view_inv_entry head;
    memset(&head, 0, sizeof head);
    head.position = position;
    db_address inode = 0;
    tbs_status_t st = skf_dir_entry_inode(&inode);
    if (st != 0)
        return st;
    uint32_t mtype = 0;
    if (inode != 0) {
        int32_t kind = 0;
        int rc = dt_csoread(INODE_OID_SET, INODE_OID, &head.inode_oid, &view_db_task, SKF_DB_NO);
        if (rc == 0)
            rc = dt_csoread(INODE_OID_SET, INODE_MTYPE, &kind, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CSOREAD", kTag, rc);
        mtype = static_cast<uint32_t>(kind);
    }
    if (!kept(l->filter, rec.dir_ent_name_state, inode != 0, mtype))
        return 0;
    if (l->dir_mode) {
        head.vob_uuid = l->vob_uuid;
        head.dir_oid = l->dir_oid;
    } else {
        db_address dir = 0;
        db_address dir_vob = 0;
        if ((st = skf_dir_entry_parent(ent, kTag, &dir)) != 0)
            return st;
        int rc = dt_csoread(INODE_OID_SET, INODE_OID, &head.dir_oid, &view_db_task, SKF_DB_NO);
        if (rc == 0)
            rc = dt_csoread(INODE_OID_SET, INODE_VOB_DBA, &dir_vob, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CSOREAD", kTag, rc);
        if ((l->dir_filter && !tbs_oid_eq(&head.dir_oid, &l->dir_oid)) ||
            (l->vob != 0 && dir_vob != l->vob))
            return 0;
        if ((st = vob_uuid_of(l, dir_vob, &head.vob_uuid)) != 0)
            return st;
    }
    size_t reclen = SKF_DB_INV_RECLEN(rec.dir_ent_name_len);
    size_t space = l->bufsize - l->used;
    if (reclen >= space) {
        if (l->used == 0)
            return TBS_ST_ENAMETOOLONG;
        *full = true;
        return 0;
    }
    unsigned char *out = l->buf + l->used;
    memset(out, 0, reclen);
    int rc = dt_crset(&ent, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRSET", kTag, rc);
    st = skf_db_dir_string_read(&rec, reinterpret_cast<char *>(out) + SKF_DB_INV_HDR,
                                space - SKF_DB_INV_HDR);
    if (st != 0)
        return st;
    head.flags = skf_dir_state_flags(rec.dir_ent_name_state) |
                 (inode == 0 ? SKF_DB_ENT_NO_INODE : 0);
    head.name_len = rec.dir_ent_name_len;
    memcpy(out, &head, SKF_DB_INV_HDR);
    l->used += reclen;
    return 0;
}

// The whole database (or one VOB) in address order.
tbs_status_t list_all(Listing *l, int32_t *end)
{
    if (l->position > UINT32_MAX) {
        *end = 1;  // no address follows
        return 0;
    }
    bool full = false;
    tbs_status_t st = skf_scan_records(
        DB_DIR_ENT, kTag, static_cast<db_address>(l->position), [&](db_address ent, bool *stop) {
            db_dir_ent rec;
            int rc = dt_recread(&rec, &view_db_task, SKF_DB_NO);
            if (rc != 0)
                return skf_ostra_err("D_RECREAD", kTag, rc);
            tbs_status_t taken = take(l, ent, rec, ent, &full);
            if (taken != 0 || full) {
                *stop = true;
                return taken;
            }
            l->position = ent;
            return static_cast<tbs_status_t>(0);
        });
    if (st == 0 && !full)
        *end = 1;
    return st;
}

// One directory in (hash, address) order, strictly after the position.
tbs_status_t list_dir(Listing *l, int32_t *end)
{
    uint32_t after_hash = static_cast<uint32_t>(l->position >> 32);
    db_address after = static_cast<db_address>(l->position & UINT32_MAX);
    skf_dir_ent_key key;
    key.dir = l->dir;
    key.hash = after_hash;
    const char *step = "D_KEYFIND";
    int rc = dt_keyfind(DIR_ENT_KEY, &key, &view_db_task, SKF_DB_NO);
    if (rc == DT_NOT_FOUND) {
        // The key stands before the next greater value.
        rc = dt_keynext(DIR_ENT_KEY, &view_db_task, SKF_DB_NO);
        step = "D_KEYNEXT";
    }
    for (;;) {
        if (rc == DT_NOT_FOUND) {
            *end = 1;
            return 0;
        }
        if (rc != 0)
            return skf_ostra_err(step, "DIR_ENT_KEY", rc);
        db_address ent = 0;
        db_dir_ent rec;
        rc = dt_crget(&ent, &view_db_task, SKF_DB_NO);
        if (rc == 0)
            rc = dt_recread(&rec, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_RECREAD", kTag, rc);
        if (rec.dir_ent_dir_dba != l->dir) {
            *end = 1;
            return 0;
        }
        if (rec.dir_ent_hash > after_hash || (rec.dir_ent_hash == after_hash && ent > after)) {
            bool full = false;
            tbs_status_t st = take(l, ent, rec, rec.dir_ent_hash, &full);
            if (st != 0 || full)
                return st;
            l->position = SKF_DB_INV_DIR_POSITION(rec.dir_ent_hash, ent);
        }
        // The reads of take moved the current record, not the key's position.
        rc = dt_keynext(DIR_ENT_KEY, &view_db_task, SKF_DB_NO);
        step = "D_KEYNEXT";
    }
}

// Sets the mode from the VOB and directory given; *missing when one of them is not found.
tbs_status_t set_mode(Listing *l, const tbs_uuid_t *vob_uuid, const tbs_oid_t *dir_oid, bool *missing)
{
    *missing = false;
    bool has_vob = vob_uuid != nullptr && !tbs_uuid_eq(vob_uuid, &TBS_UUID_NULL);
    bool has_dir = !skf_oid_is_null(dir_oid);
    if (!has_vob) {
        if (has_dir) {
            l->dir_filter = true;
            l->dir_oid = *dir_oid;
        }
        return 0;
    }
    tbs_dbid_t vob = 0;
    tbs_status_t st = skf_db_vob_lookup(vob_uuid, &vob);
    if (st == TBS_ST_NOT_FOUND) {
        *missing = true;
        return 0;
    }
    if (st != 0)
        return st;
    l->vob = vob & ~SKF_DB_DBID_BIT;
    l->vob_uuid = *vob_uuid;
    if (!has_dir)
        return 0;
    tbs_dbid_t dir = 0;
    st = skf_db_inode_lookup(vob, dir_oid, &dir);
    if (st == TBS_ST_NOT_FOUND) {
        *missing = true;
        return 0;
    }
    if (st != 0)
        return st;
    l->dir_mode = true;
    l->dir = dir & ~SKF_DB_DBID_BIT;
    l->dir_oid = *dir_oid;
    return 0;
}

}  // namespace

tbs_status_t skf_db_inventory(uint64_t position, const tbs_uuid_t *vob_uuid, const tbs_oid_t *dir_oid,
                              uint64_t filter, size_t bufsize, void *buf, uint64_t *next,
                              size_t *used, int32_t *end)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    *end = 0;
    *used = 0;
    *next = position;
    Listing l;
    l.filter = filter;
    l.buf = static_cast<unsigned char *>(buf);
    l.bufsize = bufsize;
    l.position = position;
    bool missing = false;
    tbs_status_t st = set_mode(&l, vob_uuid, dir_oid, &missing);
    if (st == 0 && missing) {
        *end = 1;
        return 0;
    }
    if (st == 0)
        st = l.dir_mode ? list_dir(&l, end) : list_all(&l, end);
    if (st != 0) {
        skf_db_msg(IMSG_ERROR, SKF_CAT_INVENTORY,
                   static_cast<unsigned long>(l.position), tbs_strerror(st));
        *end = 0;
        return st;
    }
    *next = l.position;
    *used = l.used;
    return 0;
}
