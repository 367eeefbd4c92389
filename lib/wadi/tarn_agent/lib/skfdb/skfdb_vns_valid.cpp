// The validated marks of names (DIR_VER_ENT_VALID): all names of a directory version invalidated
// or confirmed, the mark of one name, the marks of an object's names (a version, a symbolic link,
// or every version of an element), and the removal of the names that a re-read of their
// directory did not confirm.
#include <vector>

#include "skfdb/skfdb_dir_ver.h"
#include "skfdb/skfdb_elem.h"
#include "skfdb/skfdb_vns_obj.h"
#include "skfdb/skfdb_vns_valid.h"
#include "skfdb/skfdb_vns_ver.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_record_int.h"

namespace {

// A version or symbolic link whose names an object's mark concerns.
struct skf_db_ver_dba {
    db_address dba;
    uint32_t node_id;
    uint32_t mtype;
};
// Three fields of four bytes each, without padding.
static_assert(sizeof(skf_db_ver_dba) == 12, "skf_db_ver_dba layout");

// Stored marks are 0 or 1, and set_name_mark compares them for equality. Without this step a
// caller's 5 would differ from a stored 1 and be written as 5.
uint32_t mark_of(int mark)
{
    return mark != 0 ? 1 : 0;
}

// Gives the name at entry_dba the validated mark; unless always, only a name whose mark differs
// is written.
tbs_status_t set_name_mark(const Skiff_Trace &trace, db_address entry_dba, uint32_t mark, bool always,
                           const char *read_tag, const char *write_tag)
{
    vns_db_dir_ver_ent ent;
    int rc = skf_read_at(entry_dba, &ent);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", read_tag, rc);
    // The whole record was read first, so the write changes the mark and puts the other fields
    // back as they were. An equal mark costs no write unless the caller asks for one.
    if (!always && ent.dir_ver_ent_valid == mark)
        return 0;
    ent.dir_ver_ent_valid = mark;
    // The precision limits the trace to the inline part of the name, so the output does not depend
    // on a terminator within that field and may show only the start of a long name.
    trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "setting dir_ver_ent dbid %u name '%.*s' validated=%u",
                     ent.dir_ver_ent_node_id, SKF_DB_DIR_VER_ENT_NAME_INLINE, ent.dir_ver_ent_name, mark);
    // dt_recwrite is given no address: it writes the record that skf_read_at left current. A
    // database call placed between the two could redirect the write to another record.
    rc = dt_recwrite(&ent, &view_db_task, SKF_DB_NO);
    return rc == 0 ? 0 : skf_ostra_err("D_RECWRITE", write_tag, rc);
}

// The version or link record of an object and the set of its names: a version (3, 6, 8) is its
// own, an element (2, 5) answers through its version (1002 when it has none), a link (7) has
// its link record; other kinds give 1008.
tbs_status_t names_owner(tbs_dbid_t vob_dbid, db_address vob_dba, uint32_t node_id, uint32_t mtype,
                         db_address *owner, int *set)
{
    *set = VER_ENT_SET;
    if (skf_mtype_is_version(mtype))
        return skf_db_ver_find(vob_dba, node_id, owner);
    if (skf_mtype_is_elem(mtype)) {
        uint32_t ver_node = 0;
        // Only the one version that skf_db_elem_get_ver returns answers for the element here,
        // whereas skf_db_obj_set_validated goes through all its versions.
        tbs_status_t st = skf_db_elem_get_ver(vob_dbid, node_id, &ver_node);
        return st != 0 ? st : skf_db_ver_find(vob_dba, ver_node, owner);
    }
    if (mtype == SKF_MTYPE_SLINK) {
        *set = SLINK_ENT_SET;
        return skf_db_slink_find(vob_dba, node_id, owner);
    }
    return TBS_ST_VIEW_UNKNOWN_ERR;
}

// The versions of an element, in the order of its version set; with stale each is marked stale.
tbs_status_t elem_versions(const Skiff_Trace &trace, db_address vob_dba, uint32_t elem_node, bool stale,
                           std::vector<skf_db_ver_dba> &list)
{
    const char *tag = "OBJ_SET_VALIDATE";
    db_address elem = 0;
    std::vector<db_address> vers;
    tbs_status_t st = skf_db_elem_find(vob_dba, elem_node, &elem);
    // The member addresses are gathered before any version is rewritten, so the walk does not
    // depend on the set's current position, which the reads and writes below may change.
    if (st == 0)
        st = skf_set_members(VNS_ELEM_VER_SET, elem, tag, vers);
    for (size_t i = 0; st == 0 && i < vers.size(); ++i) {
        vns_db_ver ver;
        int rc = skf_read_at(vers[i], &ver);
        if (rc != 0)
            return skf_ostra_err("D_RECREAD", tag, rc);
        // The version is listed before the stale test, so one that is already stale is not written
        // again but still has its names marked by the caller.
        list.push_back({vers[i], ver.ver_node_id, ver.ver_mtype});
        if (!stale || ver.ver_stale == 1)
            continue;
        trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "setting ver dbid %u stale", ver.ver_node_id);
        ver.ver_stale = 1;
        if ((rc = dt_recwrite(&ver, &view_db_task, SKF_DB_NO)) != 0)
            return skf_ostra_err("D_RECWRITE", tag, rc);
    }
    return st;
}

}  // namespace

// stale is the opposite of the validated mark: stale 1 writes mark 0 to the directory's names,
// stale 0 writes mark 1. Every name is written, even when its mark is already right, and the first
// failure ends the loop. The names' own versions are not touched. Callers must hold a write
// transaction.
tbs_status_t skf_db_mark_sub_ver_stale(db_address vob_dba, uint32_t dir_node_id, int stale)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    const char *tag = "MARK_VER_SATLE";
    skf_db_trans_write_check();
    std::vector<skf_db_sub_vers> names;
    tbs_status_t st = skf_db_get_sub_vers(vob_dba, dir_node_id, names);
    uint32_t mark = stale != 0 ? 0 : 1;
    for (size_t i = 0; st == 0 && i < names.size(); ++i)
        st = set_name_mark(trace, names[i].dba, mark, true, tag, "DIR_VER_UPDATE");
    // Invalidated names mean the directory has to be read again, so its readdir state is reset.
    // Confirming the names leaves that state as it is.
    if (st == 0 && stale != 0)
        st = skf_db_ver_set_readdir_done_only(vob_dba, dir_node_id, 0);
    return st;
}

tbs_status_t skf_db_ver_get_validated(tbs_dbid_t vob_dbid, uint32_t dir_node_id, const char *name,
                                      int *validated)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *validated = 0;
    db_address vob_dba = 0;
    vns_db_dir_ver_ent ent;
    tbs_status_t st = skf_vob_dba_for_read(vob_dbid, &vob_dba);
    if (st == 0)
        st = skf_db_dir_ver_ent_read_name(vob_dba, dir_node_id, name, "GET_VALIDATED", &ent, nullptr);
    if (st != 0)
        return st;
    *validated = static_cast<int>(ent.dir_ver_ent_valid);
    trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "returning dir_ver_ent dbid %u validated=%d",
                     ent.dir_ver_ent_node_id, *validated);
    return 0;
}

tbs_status_t skf_db_ver_set_validated(tbs_dbid_t vob_dbid, uint32_t dir_node_id, const char *name,
                                      int validated)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    const char *tag = "SET_VALIDATED";
    db_address vob_dba = 0, entry = 0;
    vns_db_dir_ver_ent ent;
    tbs_status_t st = skf_vob_dba_for_write(vob_dbid, &vob_dba);
    // The look-up returns both the entry's contents and its address; only the address is passed
    // on, since set_name_mark reads the entry afresh and makes it current for the write.
    if (st == 0)
        st = skf_db_dir_ver_ent_read_name(vob_dba, dir_node_id, name, tag, &ent, &entry);
    return st != 0 ? st : set_name_mark(trace, entry, mark_of(validated), false, tag, tag);
}

tbs_status_t skf_db_obj_get_validated(tbs_dbid_t vob_dbid, uint32_t node_id, int *validated)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    const char *tag = "OBJ_GET_VALIDATE";
    *validated = 0;
    db_address vob_dba = 0, obj = 0, owner = 0;
    uint32_t mtype = 0;
    int set = 0;
    tbs_status_t st = skf_vob_dba_for_read(vob_dbid, &vob_dba);
    if (st == 0)
        st = skf_db_obj_find(vob_dba, node_id, &obj, &mtype);
    if (st == 0)
        st = names_owner(vob_dbid, vob_dba, node_id, mtype, &owner, &set);
    if (st != 0)
        return st;
    // The version or link becomes the owner of its set of names, and the find-first below works on
    // that owner. names_owner chose the set to match the kind of record.
    int rc = dt_csoset(set, &owner, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_SETOR", tag, rc);
    // A version or link that no name selects any more has no confirmed name.
    rc = dt_findfm(set, &view_db_task, SKF_DB_NO);
    if (rc == DT_END_OF_SET)
        return 0;
    if (rc != 0)
        return skf_ostra_err("D_FINDFM", tag, rc);
    vns_db_dir_ver_ent ent;
    // Only the first name in the set is read. With two names marked 1 and 0 in set order the
    // result is 1, although the second name is not confirmed.
    if ((rc = dt_recread(&ent, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_RECREAD", tag, rc);
    *validated = static_cast<int>(ent.dir_ver_ent_valid);
    trace.writeTrace(Skiff_Trace::TRACE_LEVEL_4, "returning dir_ver_ent dbid %u validated=%d",
                     ent.dir_ver_ent_node_id, *validated);
    return 0;
}

// The object is first turned into a list of version or link records, then the names of each are
// marked. A version or link gives a list of one, an element gives all its versions. The write
// stops at the first failure, and marks already written stay for the caller's transaction to
// settle.
tbs_status_t skf_db_obj_set_validated(tbs_dbid_t vob_dbid, uint32_t node_id, int validated)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    const char *tag = "OBJ_SET_VALIDATE";
    uint32_t mark = mark_of(validated);
    db_address vob_dba = 0, obj = 0, owner = 0;
    uint32_t mtype = 0;
    tbs_status_t st = skf_vob_dba_for_write(vob_dbid, &vob_dba);
    if (st == 0)
        st = skf_db_obj_find(vob_dba, node_id, &obj, &mtype);
    if (st != 0)
        return st;
    std::vector<skf_db_ver_dba> list;
    int set = VER_ENT_SET;
    if (skf_mtype_is_version(mtype)) {
        st = skf_db_ver_find(vob_dba, node_id, &owner);
        // The item is added even when the look-up failed, with owner still unset; the loop below
        // runs only while st is 0, so such an item is not used.
        list.push_back({owner, node_id, mtype});
    } else if (skf_mtype_is_elem(mtype)) {
        // Invalidating an element makes every version of it stale; a single version keeps its mark.
        st = elem_versions(trace, vob_dba, node_id, mark == 0, list);
    } else if (mtype == SKF_MTYPE_SLINK) {
        set = SLINK_ENT_SET;
        st = skf_db_slink_find(vob_dba, node_id, &owner);
        list.push_back({owner, node_id, mtype});
    } else {
        st = TBS_ST_VIEW_UNKNOWN_ERR;
    }
    for (size_t i = 0; st == 0 && i < list.size(); ++i) {
        const skf_db_ver_dba &item = list[i];
        // Invalidating a directory version also invalidates the names inside it, before its own.
        // Confirming it says nothing about its contents, so mark 1 leaves them alone. The step
        // goes one level down and does not follow the names into subdirectories.
        if (mark == 0 && item.mtype == SKF_MTYPE_DIR_VER)
            st = skf_db_mark_sub_ver_stale(vob_dba, item.node_id, 1);
        std::vector<db_address> names;
        if (st == 0)
            st = skf_set_members(set, item.dba, "OBJ_SET_VALIDATE_2", names);
        for (size_t n = 0; st == 0 && n < names.size(); ++n)
            st = set_name_mark(trace, names[n], mark, false, tag, tag);
    }
    return st;
}

// Last step of a directory re-read. skf_db_mark_sub_ver_stale sets the marks to 0, and each name
// entered again through skf_db_refresh_ver returns to 1. If names a, b and c were invalidated and
// only a and c were seen again, b still has 0 and is removed here.
tbs_status_t skf_db_remove_not_validated_sub_vers(db_address vob_dba, uint32_t dir_node_id,
                                                  int *marked_stale)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    const char *tag = "CHECK_VALIDATE";
    *marked_stale = 0;
    skf_db_trans_write_check();
    std::vector<skf_db_sub_vers> names;
    // Addresses are collected in one pass and removed in a second, so no removal happens while the
    // names are still being examined.
    std::vector<db_address> unconfirmed;
    tbs_status_t st = skf_db_get_sub_vers(vob_dba, dir_node_id, names);
    if (st != 0)
        return st;
    for (const skf_db_sub_vers &name : names) {
        vns_db_dir_ver_ent ent;
        int rc = skf_read_at(name.dba, &ent);
        if (rc != 0)
            return skf_ostra_err("D_RECREAD", tag, rc);
        if (ent.dir_ver_ent_valid == 0)
            unconfirmed.push_back(name.dba);
    }
    // The entry is read again because its node and mtype are needed and only its address was kept.
    // A failure stops the loop with earlier removals done, so the caller has to abort its
    // transaction to undo them.
    for (db_address at : unconfirmed) {
        vns_db_dir_ver_ent ent;
        int rc = skf_read_at(at, &ent);
        if (rc != 0)
            return skf_ostra_err("D_RECREAD", tag, rc);
        int stale = 0;
        st = skf_db_remove_version(vob_dba, ent.dir_ver_ent_node_id, ent.dir_ver_ent_mtype, dir_node_id, at,
                                   &stale);
        if (st != 0)
            return st;
        // The flag gathers over all removals: results 0, 1, 0 give 1, and a later 0 does not clear
        // it.
        if (stale)
            *marked_stale = 1;
    }
    return 0;
}
