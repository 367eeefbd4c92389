// The loader's handlers of the versioned namespace: the view record, load-rule scopes (with their
// completed generation, spare word and state), elements with their checkouts, each VOB's root
// directory version and the versions and symbolic links under it, and the marks of a loaded
// version restored.
#include <string.h>

#include <string>
#include <utility>

#include "skfdb/skfdb_elem.h"
#include "skfdb/skfdb_scope.h"
#include "skfdb/skfdb_vns_obj.h"
#include "skfdb/skfdb_vns_valid.h"
#include "skfdb/skfdb_vns_ver.h"
#include "skfdb/skfdb_vob.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_load_int.h"
#include "skfdb_msg.h"
#include "skfdb_record_int.h"
#include "skfdb_vns_ver_int.h"

namespace {

// Finds the record of a node key and reads it: 0, or the reported engine failure.
template <typename T>
tbs_status_t read_by_node(int64_t key, db_address vob, uint32_t node, const char *tag, T *rec)
{
    skf_node_key value = {vob, node};
    int rc = dt_keyfind(key, &value, &view_db_task, SKF_DB_NO);
    if (rc == 0)
        rc = dt_recread(rec, &view_db_task, SKF_DB_NO);
    return rc == 0 ? 0 : skf_ostra_err("D_KEYFIND", tag, rc);
}

template <typename T>
tbs_status_t write_current(const T *rec, const char *tag)
{
    int rc = dt_recwrite(rec, &view_db_task, SKF_DB_NO);
    return rc == 0 ? 0 : skf_ostra_err("D_RECWRITE", tag, rc);
}

// The marks a new entry gets: nothing to restore.
bool marks_as_new(uint32_t valid, uint32_t rddir_done, uint32_t stale, uint32_t saved)
{
    return valid == 1 && rddir_done == 0 && stale == 0 && saved == 0;
}

// Restores the marks of a version or link loaded under name in directory version parent. The
// validated mark belongs to the name: a version or link with several names has one line per name,
// so the mark is cleared on this line's own entry; the other marks belong to the node.
tbs_status_t restore_marks(tbs_dbid_t vob, uint32_t node, uint32_t parent, const char *name,
                           uint32_t valid, uint32_t rddir_done, uint32_t stale, uint32_t saved)
{
    if (marks_as_new(valid, rddir_done, stale, saved))
        return 0;
    if (valid == 0) {
        tbs_status_t st = skf_db_ver_set_validated(vob, parent, name, 0);
        if (st != 0)
            return st;
        valid = 1;
    }
    return skf_db_update_vns_ver_flags(vob, node, valid, rddir_done, stale, saved);
}

// The VOB of a namespace line: one the load created is taken from the load's list, another one
// (a VOB of a set-work line) looked up.
tbs_status_t vob_of(const skf_db_load_file_info *info, const tbs_uuid_t *vob_uuid, tbs_dbid_t *vob)
{
    const skf_load_vob *known = skf_db_load_find_vob(&info->lists, vob_uuid);
    if (known == nullptr)
        return skf_db_vob_lookup(vob_uuid, vob);
    *vob = known->dbid;
    return 0;
}

// The VOB of a namespace line and the node id of its parent directory version (a stale parent
// counts as found: its members are loaded all the same). One of the last two parents is taken
// from the load's memory, another one looked up and remembered.
// The parent is left the first of the remembered ones.
tbs_status_t vob_and_parent(skf_db_load_file_info *info, const tbs_uuid_t *vob_uuid,
                            const tbs_oid_t *parent_oid, tbs_dbid_t *vob, uint32_t *parent)
{
    tbs_status_t st = vob_of(info, vob_uuid, vob);
    if (st != 0)
        return st;
    skf_load_lists *lists = &info->lists;
    for (int i = 0; i < lists->parent_count; i++) {
        const skf_load_parent &known = lists->parents[i];
        if (known.vob == *vob && tbs_oid_eq(&known.oid, parent_oid)) {
            *parent = known.node;
            if (i == 1)
                std::swap(lists->parents[0], lists->parents[1]);
            return 0;
        }
    }
    st = skf_db_vns_ver_lookup(*vob, parent_oid, parent);
    if (st != 0 && st != TBS_ST_OK_WITH_EXCEPTION)
        return st;
    lists->parents[1] = lists->parents[0];
    lists->parents[0] = skf_load_parent{*vob, *parent_oid, *parent, 0};
    lists->parent_count = lists->parent_count == 0 ? 1 : 2;
    return 0;
}

// The remembered parents are forgotten once namespace records may have been removed.
void forget_parents(skf_db_load_file_info *info)
{
    info->lists.parent_count = 0;
}

}  // namespace

tbs_status_t skf_db_update_vns_ver_flags(tbs_dbid_t vob_dbid, uint32_t node_id, uint32_t validated,
                                         uint32_t rddir_done, uint32_t stale, uint32_t saved)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    db_address vob = 0;
    tbs_status_t st = skf_vob_dba_for_write(vob_dbid, &vob);
    if (st != 0)
        return st;
    if (validated == 0) {
        vns_db_dir_ver_ent ent;
        if ((st = read_by_node(DIR_VER_ENT_NODE_KEY, vob, node_id, "VER_FLAGS", &ent)) != 0)
            return st;
        ent.dir_ver_ent_valid = 0;
        if ((st = write_current(&ent, "VER-FLAGS")) != 0)
            return st;
    }
    if (rddir_done != 0 || saved != 0) {
        vns_db_dir_ver dir;
        if ((st = read_by_node(DIR_VER_KEY, vob, node_id, "VER-FLAGS-2", &dir)) != 0)
            return st;
        dir.dir_ver_rddir_done = (uint16_t)rddir_done;
        dir.dir_ver_saved = (uint16_t)saved;
        if ((st = write_current(&dir, "VER-FLAGS-2")) != 0)
            return st;
    }
    if (stale != 0) {
        vns_db_ver ver;
        if ((st = read_by_node(VER_KEY, vob, node_id, "VER-FLAGS-3", &ver)) != 0)
            return st;
        ver.ver_stale = stale;
        if ((st = write_current(&ver, "VER-FLAGS-3")) != 0)
            return st;
    }
    return 0;
}

int skf_db_load_vns_view(skf_db_load_file_info *info)
{
    const skf_dump_vns_view *v = &info->values.vns_view;
    tbs_oid_t id;
    tbs_uuid_to_oid(&v->uuid, &id);
    if (skf_db_create_vns_view(&v->uuid, v->gn) != 0)
        return skf_db_load_name_failed(SKF_LOAD_FATAL, &id, "vns-view");
    vns_db_view rec;
    int rc = dt_recfrst(VNS_VIEW, &view_db_task, SKF_DB_NO);
    if (rc == 0)
        rc = dt_recread(&rec, &view_db_task, SKF_DB_NO);
    if (rc != 0) {
        skf_ostra_err("D_RECREAD", "LOAD_VNS_VIEW", rc);
        return skf_db_load_name_failed(SKF_LOAD_FATAL, &id, "vns-view");
    }
    rec.vns_view_create_gn = v->create_gn;
    if (write_current(&rec, "LOAD_VNS_VIEW") != 0)
        return skf_db_load_name_failed(SKF_LOAD_SKIPPED, &id, "vns-view");
    return SKF_LOAD_LOADED;
}

int skf_db_load_lr_scope(skf_db_load_file_info *info)
{
    const skf_dump_lr_scope *v = &info->values.lr_scope;
    std::string name = skf_db_load_text(v->name);
    info->lists.scope_dba = 0;
    if (skf_db_create_lr_scope(&v->oid, v->gn, name.c_str()) != 0)
        return skf_db_load_name_failed(SKF_LOAD_FATAL, &v->oid, name.c_str());
    vns_db_lr_scope rec;
    int rc = dt_keyfind(LR_SCOPE_OID, &v->oid, &view_db_task, SKF_DB_NO);
    if (rc == 0)
        rc = dt_recread(&rec, &view_db_task, SKF_DB_NO);
    if (rc != 0) {
        skf_ostra_err("D_KEYFIND", "LOAD_LR_SCOPE", rc);
        return skf_db_load_name_failed(SKF_LOAD_FATAL, &v->oid, name.c_str());
    }
    rec.lr_scope_done_gn = v->done_gn;
    rec.lr_scope_spare = v->spare;
    rec.lr_scope_state = v->state;
    if (write_current(&rec, "LOAD_LR_SCOPE") != 0)
        return skf_db_load_name_failed(SKF_LOAD_SKIPPED, &v->oid, name.c_str());
    return SKF_LOAD_LOADED;
}

int skf_db_load_vns_elem(skf_db_load_file_info *info)
{
    const skf_dump_vns_element *v = &info->values.vns_element;
    tbs_dbid_t vob = 0;
    uint32_t node = 0;
    forget_parents(info);
    tbs_status_t st = vob_of(info, &v->vob_uuid, &vob);
    if (st == 0)
        st = skf_db_create_vns_elem(vob, &v->elem_oid, &v->time, &v->fstat, v->mtype,
                                    v->checked_out, &node);
    if (st != 0)
        return skf_db_load_name_failed(SKF_LOAD_FATAL, &v->elem_oid, "element");
    // The element stands without its checkout's version; a checkout not restored is told.
    if (!tbs_oid_eq(&v->co_ver_oid, &TBS_OID_NULL) &&
        skf_db_elem_set_checkedout(vob, node, &v->co_ver_oid, v->checked_out) != 0)
        return skf_db_load_name_failed(SKF_LOAD_SKIPPED, &v->elem_oid, "element");
    return SKF_LOAD_LOADED;
}

int skf_db_load_vns_root_dir(skf_db_load_file_info *info)
{
    const skf_dump_vns_root_dir *v = &info->values.vns_root_dir;
    tbs_dbid_t vob = 0;
    uint32_t root = 0;
    forget_parents(info);
    tbs_status_t st = vob_of(info, &v->vob_uuid, &vob);
    if (st == 0)
        st = skf_db_create_root_dir(vob, &v->ver_oid, &v->elem_oid, &v->time, &v->fstat,
                                    &v->scope_oid, v->scope_gn, 0, &root);
    if (st != 0)
        return skf_db_load_name_failed(SKF_LOAD_FATAL, &v->ver_oid, "root-dir");
    if (!marks_as_new(v->valid, v->rddir_done, v->stale, v->saved) &&
        skf_db_update_vns_ver_flags(vob, root, v->valid, v->rddir_done, v->stale, v->saved) != 0)
        return skf_db_load_name_failed(SKF_LOAD_SKIPPED, &v->ver_oid, "root-dir");
    return SKF_LOAD_LOADED;
}

int skf_db_load_vns_ver(skf_db_load_file_info *info)
{
    const skf_dump_vns_version *v = &info->values.vns_version;
    std::string name = skf_db_load_text(v->name);
    tbs_dbid_t vob = 0;
    uint32_t parent = 0, node = 0;
    tbs_status_t st = vob_and_parent(info, &v->vob_uuid, &v->parent_oid, &vob, &parent);
    if (st == 0) {
        tbs_fstat_db_t fs = v->fstat;
        fs.size = v->size;
        // The parent's directory version and the scope as the last line left them.
        skf_load_lists *lists = &info->lists;
        const tbs_oid_t *scope =
            skf_oid_is_null(&v->scope_oid) ? &AUTOMATIC_LOAD_SCOPE_OID : &v->scope_oid;
        bool same_scope = lists->scope_dba != 0 && tbs_oid_eq(&lists->scope_oid, scope);
        skf_db_ent_places places = {lists->parents[0].dir_ver, 0,
                                    same_scope ? lists->scope_dba : 0};
        int removed = 0;
        st = skf_db_create_vns_ver_removing(vob, parent, &v->ver_oid, &v->elem_oid, v->mtype,
                                            &v->time, name.c_str(), &fs, &v->scope_oid,
                                            v->scope_gn, 0, &node, nullptr, nullptr, &removed,
                                            &places);
        if (removed) {
            forget_parents(info);
        } else if (st == 0) {
            lists->parents[0].dir_ver = places.parent;
            if (places.scope != 0) {
                lists->scope_oid = *scope;
                lists->scope_dba = places.scope;
            }
        }
    }
    if (st != 0)
        return skf_db_load_name_failed(SKF_LOAD_FATAL, &v->ver_oid, name.c_str());
    if (restore_marks(vob, node, parent, name.c_str(), v->valid, v->rddir_done, v->stale,
                      v->saved) != 0)
        return skf_db_load_name_failed(SKF_LOAD_SKIPPED, &v->ver_oid, name.c_str());
    return SKF_LOAD_LOADED;
}

int skf_db_load_vns_slink(skf_db_load_file_info *info)
{
    const skf_dump_vns_slink *v = &info->values.vns_slink;
    std::string name = skf_db_load_text(v->name);
    std::string text = skf_db_load_text(v->text);
    tbs_dbid_t vob = 0;
    uint32_t parent = 0, node = 0;
    tbs_status_t st = vob_and_parent(info, &v->vob_uuid, &v->parent_oid, &vob, &parent);
    forget_parents(info);
    if (st == 0)
        st =
            skf_db_create_vns_slink(vob, parent, &v->link_oid, &v->time, name.c_str(), text.c_str(),
                                    &v->fstat, &v->scope_oid, v->scope_gn, &node, nullptr);
    if (st != 0)
        return skf_db_load_name_failed(SKF_LOAD_FATAL, &v->link_oid, name.c_str());
    if (v->valid == 0 && restore_marks(vob, node, parent, name.c_str(), 0, 0, 0, 0) != 0)
        return skf_db_load_name_failed(SKF_LOAD_SKIPPED, &v->link_oid, name.c_str());
    return SKF_LOAD_LOADED;
}
