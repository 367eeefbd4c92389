// The order of the dump passes and what each failure does to the dump: failures of the dump
// files, of memory, of the base passes and of the configuration-record pass stop it before
// "Eof"; failures of the view-record, scope and element passes and of re-reading a VOB are kept
// and returned once "Eof" is written; failures inside a VOB's tree only leave lines out.
#include "ks/imsg.h"
#include "ks/kvthread.h"
#include "ks/pfm.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_dump_int.h"

void skf_db_dump_check_raise(void)
{
    // The thread's record is looked up once: this is called for every record the dump reads.
    static thread_local pfm_tls_t *record = nullptr;
    if (record == nullptr)
        record = pfm_tls_get();
    int32_t raised = kvthread_pending_raise(record);
    if (raised != 0)
        pfm_exit(raised);
}

namespace {

void free_lists(skf_dump_lists *lists)
{
    while (lists->vob_root != nullptr) {
        skf_dump_vob_ent *next = lists->vob_root->next;
        delete lists->vob_root;
        lists->vob_root = next;
    }
    while (lists->dir_root != nullptr) {
        skf_dump_dir_ent *next = lists->dir_root->next;
        delete lists->dir_root;
        lists->dir_root = next;
    }
    lists->vob_by_dba.clear();
    lists->dir_by_dba.clear();
}

// The VOB trees, from the head of the VOB list; a VOB that cannot be read again ends them
// (its failure is returned to be kept).
tbs_status_t dump_trees(dump_file_info *info, const skf_dump_lists *lists, skf_dump_elems *elems)
{
    for (const skf_dump_vob_ent *vob = lists->vob_root; vob != nullptr; vob = vob->next) {
        if (skf_db_trans_start(0) != 0)
            return TBS_ST_VIEW_UNKNOWN_ERR;
        db_vob rec;
        int rc = skf_read_at(vob->dba, &rec);
        skf_db_trans_end(0);
        if (rc != 0)
            return skf_ostra_err("D_RECREAD", "DUMP-VER-TREE", rc);
        if (rec.vob_root_dir != 0)
            skf_db_dump_root_dir(info, vob, rec.vob_root_dir, elems);
        if (skf_db_dump_fatal != 0)
            return 0;
    }
    return 0;
}

// The layer's look-ups answered from the indexes for the scope's length.
struct Indexes_In_Use {
    explicit Indexes_In_Use(const std::vector<Skf_Node_Index> *indexes)
    {
        skf_node_indexes_use(indexes);
    }
    ~Indexes_In_Use() { skf_node_indexes_use(nullptr); }
    Indexes_In_Use(const Indexes_In_Use &) = delete;
    Indexes_In_Use &operator=(const Indexes_In_Use &) = delete;
};

tbs_status_t run_passes(dump_file_info *info, skf_dump_lists *lists)
{
    tbs_status_t status = skf_db_dump_vobs(info, lists);
    if (status == 0)
        status = skf_db_dump_dirs(lists);
    if (status == 0)
        status = skf_db_dump_inodes(info, lists);
    if (status == 0)
        status = skf_db_dump_names(info, lists);
    if (status == 0)
        status = skf_db_dump_crs(info, lists);
    if (status != 0)
        return status;

    // From here a failure is kept (a later one replaces an earlier one) and the dump goes on,
    // unless the dump file itself failed.
    tbs_status_t kept = 0;
    skf_dump_elems elems;
    tbs_status_t (*const namespace_passes[])(dump_file_info *, const skf_dump_lists *) = {
        skf_db_dump_vns_view, skf_db_dump_lr_scope};
    for (auto pass : namespace_passes) {
        if ((status = pass(info, lists)) != 0)
            kept = status;
        if (skf_db_dump_fatal != 0)
            return skf_db_dump_fatal;
    }
    {
        // The element pass and the trees look their objects and versions up through the node
        // indexes, while these passes last.
        std::vector<Skf_Node_Index> indexes;
        skf_db_dump_node_indexes(&indexes);
        Indexes_In_Use in_use(&indexes);
        if ((status = skf_db_dump_vns_element(info, &elems)) != 0)
            kept = status;
        if (skf_db_dump_fatal != 0)
            return skf_db_dump_fatal;
        if ((status = dump_trees(info, lists, &elems)) != 0)
            kept = status;
        if (skf_db_dump_fatal != 0)
            return skf_db_dump_fatal;
    }

    // The last line ends the last file: no switch test after it.
    if ((status = skf_db_dump_write_line(info, std::string(skf_db_dump_keywords[SKF_DUMP_EOF]) + "\n")) != 0)
        return status;
    info->eof_written = 1;
    skf_db_dump_remove_stale(info);
    return kept;
}

}  // namespace

tbs_status_t skf_db_dump_passes(dump_file_info *info)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_dump_fatal = 0;
    info->eof_written = 0;
    skf_dump_lists lists;
    tbs_status_t status = run_passes(info, &lists);
    free_lists(&lists);
    return status;
}
