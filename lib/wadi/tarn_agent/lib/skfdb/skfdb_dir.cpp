// Directory records and directory entries: a directory inode's DB_DIR, the entries it owns
// found by name hash and full name, created (or given back a target), given a name state,
// detached from their inode or deleted.
#include <string.h>

#include <algorithm>

#include "skfdb/skfdb_bytes.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_dir_int.h"
#include "skfdb_inode_int.h"

// Only the three low bits of the stored state are carried over, and higher bits are ignored. State
// 0x5, for example, gives SKF_DB_ENT_ALWAYS | SKF_DB_ENT_STATE0 | SKF_DB_ENT_HIJACKED.
uint32_t skf_dir_state_flags(uint16_t state)
{
    uint32_t flags = SKF_DB_ENT_ALWAYS;
    if (state & 0x1)
        flags |= SKF_DB_ENT_STATE0;
    if (state & 0x2)
        flags |= SKF_DB_ENT_STATE1;
    if (state & 0x4)
        flags |= SKF_DB_ENT_HIJACKED;
    return flags;
}

// Inverse of skf_dir_state_flags for the three state bits. Every other flag, SKF_DB_ENT_ALWAYS and
// SKF_DB_ENT_NO_INODE included, is dropped without an error because neither is stored in the
// record.
uint16_t skf_dir_flags_state(uint32_t flags)
{
    uint16_t state = 0;
    if (flags & SKF_DB_ENT_STATE0)
        state |= 0x1;
    if (flags & SKF_DB_ENT_STATE1)
        state |= 0x2;
    if (flags & SKF_DB_ENT_HIJACKED)
        state |= 0x4;
    return state;
}

// Walks the members of INODE_OID_SET from the first one and stops at the first whose type is not
// skip. That member decides the result, so a record of type want that lies behind one of a third
// type is not reached.
tbs_status_t skf_inode_first_member(db_address inode_dba, int want, int skip, db_address *member)
{
    tbs_status_t st = skf_base_current(inode_dba, DB_INODE, "DB_INODE");
    if (st != 0)
        return st;
    // dt_setor takes the current record as the set's owner, which is why skf_base_current has to
    // come first.
    int rc = dt_setor(INODE_OID_SET, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_SETOR", "INODE_OID_SET", rc);
    for (rc = dt_findfm(INODE_OID_SET, &view_db_task, SKF_DB_NO); rc == 0;
         rc = dt_findnm(INODE_OID_SET, &view_db_task, SKF_DB_NO)) {
        int type = 0;
        rc = dt_crtype(&type, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CRTYPE", "INODE_OID_SET", rc);
        if (type == skip)
            continue;
        rc = dt_crget(member, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CRGET", "INODE_OID_SET", rc);
        // *member is already filled in here because the report needs the address, so callers may
        // use it only after a 0.
        if (type != want) {
            skf_base_unexpected_type(type, *member);
            return TBS_ST_VIEW_UNKNOWN_ERR;
        }
        return 0;
    }
    // Reached for an inode without members as well as for one whose members were all of type skip.
    if (rc == DT_END_OF_SET)
        return TBS_ST_NOT_FOUND;
    return skf_ostra_err("D_FINDNM", "INODE_OID_SET", rc);
}

// An inode owns two kinds of member in INODE_OID_SET: its own DB_DIR and the entries, in whatever
// directory, that name it. The entries are therefore passed over to reach the DB_DIR.
tbs_status_t skf_dir_find(db_address inode_dba, db_address *dir_rec)
{
    db_address dba = 0;
    tbs_status_t st = skf_inode_first_member(inode_dba, DB_DIR, DB_DIR_ENT, &dba);
    if (st != 0)
        return st;
    // The DB_DIR is still the current record after the member search, so this makes it the owner
    // whose entries the DIR_ENT_SET calls then work on.
    int rc = dt_setor(DIR_ENT_SET, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_SETOR", "DIR_ENT_SET", rc);
    if (dir_rec != nullptr)
        *dir_rec = dba;
    return 0;
}

namespace {

// Whether the entry record ent (current) holds exactly name (len bytes).
tbs_status_t entry_matches(const db_dir_ent *ent, const char *name, size_t len, bool *match)
{
    *match = false;
    // Comparing the lengths first keeps a stored name from matching one of its own prefixes, and
    // lets the later steps use len for both sides.
    if (ent->dir_ent_name_len != len)
        return 0;
    size_t inl = std::min(len, static_cast<size_t>(SKF_DB_DIR_ENT_NAME_INLINE));
    if (memcmp(ent->dir_ent_name, name, inl) != 0)
        return 0;
    // A name that fits inline has no byte chain, so the record alone settles the match.
    if (len <= SKF_DB_DIR_ENT_NAME_INLINE) {
        *match = true;
        return 0;
    }
    int32_t result = 0;
    // Only the part beyond the first SKF_DB_DIR_ENT_NAME_INLINE bytes lives in the chain. Reading
    // it can move the current record, which callers have to allow for.
    tbs_status_t st = skf_db_bytes_cmp(ent->dir_ent_bytes_dba, name + SKF_DB_DIR_ENT_NAME_INLINE,
                                       len - SKF_DB_DIR_ENT_NAME_INLINE, &result);
    if (st != 0)
        return st;
    *match = result == 0;
    return 0;
}

}  // namespace

// The key holds only the hash, so different names can share it: "ab" gives 97 * 32 + 98 = 3202 and
// "bB" gives 98 * 32 + 66 = 3202. The loop therefore steps through the records with an equal key
// and compares the full name of each. After a 1002, ent and rec may still hold the last candidate,
// so *out counts only after a 0.
tbs_status_t skf_dir_find_entry(db_address dir_dba, const char *name, skf_dir_found *out)
{
    memset(out, 0, sizeof *out);
    size_t len = strlen(name);
    skf_dir_ent_key key;
    key.dir = dir_dba;
    key.hash = skf_db_hash_name(name);
    int rc = dt_keyfind(DIR_ENT_KEY, &key, &view_db_task, SKF_DB_NO);
    for (;;) {
        // This test serves both the first dt_keyfind and the dt_keynext at the end of the loop,
        // whose result comes back round to here.
        if (rc == DT_NOT_FOUND)
            return TBS_ST_NOT_FOUND;
        if (rc != 0)
            return skf_ostra_err("D_KEYFIND", "DIR_ENT_KEY", rc);
        rc = dt_recread(&out->rec, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_RECREAD", "DB_DIR_ENT", rc);
        // dt_keynext does not stop at the end of the equal keys, so the first record of another
        // directory or hash ends the search.
        if (out->rec.dir_ent_dir_dba != key.dir || out->rec.dir_ent_hash != key.hash)
            return TBS_ST_NOT_FOUND;
        rc = dt_crget(&out->ent, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CRGET", "DB_DIR_ENT", rc);
        bool match = false;
        tbs_status_t st = entry_matches(&out->rec, name, len, &match);
        if (st != 0)
            return st;
        if (match)
            break;
        // The chain comparison moved the current record: the key position is what counts.
        rc = dt_keynext(DIR_ENT_KEY, &view_db_task, SKF_DB_NO);
    }
    // The entry must be the current record again before dt_setmr, which takes the current record
    // as the set's member, and before skf_dir_entry_inode, which tests that same record.
    rc = dt_crset(&out->ent, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRSET", "DB_DIR_ENT", rc);
    rc = dt_setmr(DIR_ENT_SET, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_SETMR", "DIR_ENT_SET", rc);
    return skf_dir_entry_inode(&out->target);
}

tbs_status_t skf_dir_entry_inode(db_address *inode)
{
    *inode = 0;
    // An entry belongs to INODE_OID_SET only while it has a target. Asking for membership first
    // keeps a name without an inode, which is a normal state, apart from an engine failure.
    int rc = dt_ismember(INODE_OID_SET, &view_db_task, SKF_DB_NO);
    if (rc == DT_END_OF_SET)
        return 0;
    if (rc != 0)
        return skf_ostra_err("D_ISMEMBER", "INODE_OID_SET", rc);
    rc = dt_setmr(INODE_OID_SET, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_SETMR", "INODE_OID_SET", rc);
    rc = dt_csoget(INODE_OID_SET, inode, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CSOGET", "INODE_OID_SET", rc);
    return 0;
}

// Climbs two sets: from the entry to its DB_DIR, the owner in DIR_ENT_SET, then from that DB_DIR
// as a member of INODE_OID_SET to the directory's inode. Afterwards the owner of INODE_OID_SET is
// the parent directory, not the inode the entry names.
tbs_status_t skf_dir_entry_parent(db_address ent, const char *tag, db_address *dir_inode)
{
    *dir_inode = 0;
    int rc = dt_csmset(DIR_ENT_SET, &ent, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CSMSET", tag, rc);
    rc = dt_setmo(INODE_OID_SET, DIR_ENT_SET, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_SETMO", tag, rc);
    rc = dt_csoget(INODE_OID_SET, dir_inode, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CSOGET", tag, rc);
    return 0;
}

namespace {

// Makes the inode target the current owner of INODE_OID_SET and connects the entry ent to it.
tbs_status_t connect_target(db_address ent, db_address target)
{
    tbs_status_t st = skf_base_current(target, DB_INODE, "DB_INODE");
    if (st != 0)
        return st;
    int rc = dt_setor(INODE_OID_SET, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_SETOR", "INODE_OID_SET", rc);
    // dt_connect adds the current record to the set, and that is still the target inode at this
    // point, so the entry has to be made current first.
    rc = dt_crset(&ent, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRSET", "DB_DIR_ENT", rc);
    rc = dt_connect(INODE_OID_SET, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CONNECT", "INODE_OID_SET", rc);
    return 0;
}

// Stores the DB_DIR and connects it to the inode. Until that connection is made, skf_dir_find
// cannot reach the record from the inode.
tbs_status_t dir_create(tbs_dbid_t dir)
{
    db_address inode = 0;
    tbs_status_t st = skf_inode_current(dir, &inode);
    if (st != 0)
        return st;
    db_dir rec;
    rec.dir_reserved = 0;
    int rc = dt_fillnew(DB_DIR, &rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_FILLNEW", "DB_DIR", rc);
    db_address dba = 0;
    rc = dt_crget(&dba, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRGET", "DB_DIR", rc);
    rc = dt_setor(DIR_ENT_SET, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_SETOR", "DIR_ENT_SET", rc);
    rc = dt_csoset(INODE_OID_SET, &inode, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CSOSET", "INODE_OID_SET", rc);
    // dt_connect works on the current record, so the new DB_DIR is made current once the inode has
    // been set as owner.
    rc = dt_crset(&dba, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRSET", "DB_DIR", rc);
    rc = dt_connect(INODE_OID_SET, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CONNECT", "INODE_OID_SET", rc);
    return 0;
}

// A new name gets a new record. A name that is there without a target is given the target back and
// keeps its stored offset, state and vob, so flags and vob matter only for a new record. A name
// that has a target is refused, even if it is the same one.
tbs_status_t entry_create(db_address vob, db_address dir, const char *name, db_address target,
                          uint32_t flags, uint32_t *cookie)
{
    size_t len = strlen(name);
    if (len > SKF_DB_DIR_ENT_NAME_MAX)
        return TBS_ST_ENAMETOOLONG;
    skf_dir_found found;
    tbs_status_t st = skf_dir_find_entry(dir, name, &found);
    if (st == 0) {
        if (found.target != 0)
            return TBS_ST_EEXIST;
        // With target 0 on an entry that has none, nothing changes and the call succeeds with the
        // existing cookie.
        if (target != 0 && (st = connect_target(found.ent, target)) != 0)
            return st;
        if (cookie != nullptr)
            *cookie = found.rec.dir_ent_offset + SKF_DB_COOKIE_BASE;
        return 0;
    }
    if (st != TBS_ST_NOT_FOUND)
        return st;

    // Clearing the record leaves the unused inline name bytes and dir_ent_bytes_dba at zero for a
    // name that fits inline.
    db_dir_ent rec;
    memset(&rec, 0, sizeof rec);
    rec.dir_ent_dir_dba = dir;
    rec.dir_ent_vob_dba = vob;
    rec.dir_ent_hash = skf_db_hash_name(name);
    rec.dir_ent_name_state = skf_dir_flags_state(flags);
    rec.dir_ent_name_len = static_cast<uint16_t>(len);
    memcpy(rec.dir_ent_name, name, std::min(len, static_cast<size_t>(SKF_DB_DIR_ENT_NAME_INLINE)));

    // The name search went through the key and never looked at the DB_DIR, so this is where an
    // inode that is no directory is noticed, with 1002. It also sets the owner that dt_findlm and
    // dt_connect below depend on.
    if ((st = skf_dir_find(dir, nullptr)) != 0)
        return st;
    // The offset is one more than that of the set's last member: after 7 comes 8, and the cookie
    // is 8 + SKF_DB_COOKIE_BASE. Gaps left by deleted entries before the last one are not filled.
    int rc = dt_findlm(DIR_ENT_SET, &view_db_task, SKF_DB_NO);
    if (rc == DT_END_OF_SET) {
        rec.dir_ent_offset = SKF_DB_FIRST_OFFSET;
    } else if (rc != 0) {
        return skf_ostra_err("D_FINDLM", "DIR_ENT_SET", rc);
    } else {
        uint32_t last = 0;
        rc = dt_crread(DIR_ENT_OFFSET, &last, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CRREAD", "DIR_ENT_OFFSET", rc);
        rec.dir_ent_offset = last + 1;
    }
    rc = dt_fillnew(DB_DIR_ENT, &rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_FILLNEW", "DB_DIR_ENT", rc);
    db_address ent = 0;
    rc = dt_crget(&ent, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRGET", "DB_DIR_ENT", rc);
    rc = dt_connect(DIR_ENT_SET, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CONNECT", "DIR_ENT_SET", rc);
    // The chain is created with the entry's address, so the entry has to be stored first and its
    // chain head written in afterwards. dt_crwrite goes to the current record, so this depends on
    // the entry being current when skf_db_bytes_create returns.
    if (len > SKF_DB_DIR_ENT_NAME_INLINE) {
        db_address head = 0;
        st = skf_db_bytes_create(ent, name + SKF_DB_DIR_ENT_NAME_INLINE,
                                 len - SKF_DB_DIR_ENT_NAME_INLINE, &head);
        if (st != 0)
            return st;
        rc = dt_crwrite(DIR_ENT_BYTES_DBA, &head, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CRWRITE", "DIR_ENT_BYTES_DBA", rc);
    }
    if (target != 0 && (st = connect_target(ent, target)) != 0)
        return st;
    if (cookie != nullptr)
        *cookie = rec.dir_ent_offset + SKF_DB_COOKIE_BASE;
    return 0;
}

// With unlink_only the entry loses its inode but keeps its record, name, state and offset, and
// entry_create can later give it a target again. Otherwise the byte chain and the record both go.
tbs_status_t entry_delete(const skf_dir_found &found, int unlink_only)
{
    int rc = 0;
    if (unlink_only) {
        if (found.target == 0)
            return TBS_ST_VIEW_UNKNOWN_ERR;
        // Makes the entry the current member of the set, which is the record dt_discon then takes
        // out.
        rc = dt_csmset(INODE_OID_SET, &found.ent, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_CSMSET", "INODE_OID_SET", rc);
        // 1: the entry was the inode's last member, which is no failure.
        rc = dt_discon(INODE_OID_SET, &view_db_task, SKF_DB_NO);
        if (rc != 0 && rc != DT_END_OF_SET)
            return skf_ostra_err("D_DISCON", "INODE_OID_SET", rc);
        return 0;
    }
    // The chain goes before the record because the record holds the address of its head.
    tbs_status_t st = skf_db_bytes_delete(found.rec.dir_ent_bytes_dba);
    if (st != 0)
        return st;
    rc = dt_crset(&found.ent, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRSET", "DB_DIR_ENT", rc);
    // Takes the record out of its sets as it deletes it, so neither the directory nor a target
    // needs a dt_discon of its own.
    rc = dt_disdel(&view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_DISDEL", "DB_DIR_ENT", rc);
    return 0;
}

void print_name_failure(int msg, const char *name, tbs_dbid_t dir, tbs_status_t st)
{
    skf_db_msg(IMSG_ERROR, msg, name,
               static_cast<unsigned long>(dir), tbs_strerror(st));
}

void print_dbid_failure(int msg, tbs_dbid_t dir, tbs_status_t st)
{
    skf_db_msg(IMSG_ERROR, msg, static_cast<unsigned long>(dir),
               tbs_strerror(st));
}

}  // namespace

tbs_status_t skf_db_dir_create(tbs_dbid_t dir)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    db_address dba = 0;
    // The zero status of 0 gives an id of 0 no special treatment: it fails the high-bit test like
    // any other malformed id and returns 1008. That return prints no message.
    tbs_status_t st = skf_db_dbid_dba(dir, &dba, 0);
    if (st != 0)
        return st;
    st = dir_create(dir);
    if (st != 0)
        print_dbid_failure(SKF_CAT_DIR_CREATE, dir, st);
    return st;
}

tbs_status_t skf_db_dir_lookup(tbs_dbid_t dir)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    db_address dba = 0;
    tbs_status_t st = skf_db_dbid_dba(dir, &dba, 0);
    if (st != 0)
        return st;
    st = skf_dir_find(dba, nullptr);
    // 1002 is the ordinary answer for an inode that is no directory, so it is returned without a
    // message.
    if (st != 0 && st != TBS_ST_NOT_FOUND)
        print_dbid_failure(SKF_CAT_DIR_LOOKUP, dir, st);
    return st;
}

// Returns 0 for an empty directory and TBS_ST_ENOTEMPTY, without a message, for one with entries.
// Unlike in skf_db_dir_lookup, a missing DB_DIR is reported as a failure here.
tbs_status_t skf_db_dir_empty(tbs_dbid_t dir)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    db_address dba = 0;
    tbs_status_t st = skf_db_dbid_dba(dir, &dba, 0);
    if (st == 0)
        st = skf_dir_find(dba, nullptr);
    // The count takes in names without a target, so a directory whose entries were all removed
    // with unlink_only is still not empty.
    if (st == 0) {
        int64_t count = 0;
        int rc = dt_members(DIR_ENT_SET, &count, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            st = skf_ostra_err("D_MEMBERS", "DIR_ENT_SET", rc);
        else if (count > 0)
            return TBS_ST_ENOTEMPTY;
    }
    if (st != 0)
        print_dbid_failure(SKF_CAT_DIR_EMPTY, dir, st);
    return st;
}

tbs_status_t skf_db_dir_entry_create(tbs_dbid_t vob, tbs_dbid_t dir, const char *name,
                                     tbs_dbid_t target, uint32_t flags, uint32_t *cookie)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    if (cookie != nullptr)
        *cookie = 0;
    db_address vob_dba = 0;
    db_address dir_dba = 0;
    tbs_status_t st = skf_db_dbid_dba(vob, &vob_dba, 0);
    if (st == 0)
        st = skf_db_dbid_dba(dir, &dir_dba, 0);
    if (st != 0)
        return st;
    // A bad target is refused before anything is stored.
    db_address target_dba = 0;
    // A target of 0 is allowed and stores a name without an inode, so only other values are
    // checked as ids.
    if (st == 0 && target != 0)
        st = skf_db_dbid_dba(target, &target_dba, 0);
    if (st != 0)
        return st;
    st = entry_create(vob_dba, dir_dba, name, target_dba, flags, cookie);
    if (st != 0)
        print_name_failure(SKF_CAT_DIR_ENTRY_CREATE, name, dir, st);
    return st;
}

tbs_status_t skf_db_dir_entry_lookup(tbs_dbid_t dir, const char *name, tbs_dbid_t *target,
                                     uint32_t *flags)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_read_check();
    *target = 0;
    if (flags != nullptr)
        *flags = 0;
    db_address dba = 0;
    tbs_status_t st = skf_db_dbid_dba(dir, &dba, 0);
    if (st != 0)
        return st;
    skf_dir_found found;
    st = skf_dir_find_entry(dba, name, &found);
    // Success with *target 0 means the name exists without an inode. State 0x2 without a target,
    // for example, gives SKF_DB_ENT_ALWAYS | SKF_DB_ENT_STATE1 | SKF_DB_ENT_NO_INODE. An absent
    // name returns 1002 with both outputs 0 and no message.
    if (st == 0) {
        *target = found.target != 0 ? skf_db_dbid(found.target) : 0;
        if (flags != nullptr)
            *flags = skf_dir_state_flags(found.rec.dir_ent_name_state) |
                     (found.target == 0 ? SKF_DB_ENT_NO_INODE : 0);
    } else if (st != TBS_ST_NOT_FOUND) {
        print_name_failure(SKF_CAT_DIR_ENTRY_LOOKUP, name, dir, st);
    }
    return st;
}

// Replaces the whole stored state rather than adding to it, so flags without any of the three
// state bits clear it. An absent name is reported here, unlike in the look-up.
tbs_status_t skf_db_dir_entry_state_set(tbs_dbid_t dir, const char *name, uint32_t flags)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    db_address dba = 0;
    tbs_status_t st = skf_db_dbid_dba(dir, &dba, 0);
    if (st != 0)
        return st;
    skf_dir_found found;
    st = skf_dir_find_entry(dba, name, &found);
    if (st == 0) {
        uint16_t state = skf_dir_flags_state(flags);
        // Writes to the current record, which skf_dir_find_entry leaves as the found entry.
        int rc = dt_crwrite(DIR_ENT_NAME_STATE, &state, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            st = skf_ostra_err("D_CRWRITE", "DIR_ENT_NAME_STATE", rc);
    }
    if (st != 0)
        print_name_failure(SKF_CAT_DIR_ENTRY_STATE_SET, name, dir, st);
    return st;
}

// Removes the name, or with unlink_only just its link to the inode. The inode itself is not
// deleted; its id goes back in *target for the caller to deal with.
tbs_status_t skf_db_dir_entry_delete(tbs_dbid_t dir, const char *name, int unlink_only,
                                     tbs_dbid_t *target)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    *target = 0;
    db_address dba = 0;
    tbs_status_t st = skf_db_dbid_dba(dir, &dba, 0);
    if (st != 0)
        return st;
    skf_dir_found found;
    st = skf_dir_find_entry(dba, name, &found);
    if (st != 0) {
        if (st != TBS_ST_NOT_FOUND)
            print_name_failure(SKF_CAT_DIR_ENTRY_LOOKUP, name, dir, st);
        return st;
    }
    *target = found.target != 0 ? skf_db_dbid(found.target) : 0;
    // *target is set before this call, so it names the inode even when the deletion fails. An
    // unlink_only request for an entry without a target ends here with 1008 and a message.
    st = entry_delete(found, unlink_only);
    if (st != 0)
        skf_db_msg(IMSG_ERROR, SKF_CAT_DIR_ENTRY_DELETE,
                   tbs_strerror(st));
    return st;
}
