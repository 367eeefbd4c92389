// Adoption: the entries of a view-private directory that stands under a name of a VOB
// directory move into the cover of the VOB directory element that takes its place, and the
// emptied view-private directory goes with its name.
#include <string.h>

#include <string>
#include <vector>

#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_obj_ops.h"
#include "skfdb_obj_int.h"

namespace {

// The readdir buffer of one batch.
const size_t kBatchBytes = 4096;

struct Entry {
    tbs_dbid_t dbid;
    uint32_t flags;
    std::string name;
};

// Every entry of the directory, read in batches.
tbs_status_t read_entries(tbs_dbid_t dir, std::vector<Entry> *out)
{
    int cookie = 0;
    for (int32_t done = 0; !done;) {
        alignas(4) unsigned char buf[kBatchBytes];
        size_t used = 0;
        tbs_status_t st = skf_db_readdir(dir, cookie, buf, sizeof buf, &used, &done);
        if (st != 0)
            return st;
        for (size_t at = 0; at < used;) {
            const view_db_readdir_entry *rec = reinterpret_cast<const view_db_readdir_entry *>(buf + at);
            out->push_back(Entry{rec->dbid, rec->flags, std::string(rec->name, rec->name_len)});
            cookie = static_cast<int>(rec->cookie);
            at += SKF_DB_READDIR_RECLEN(rec->name_len);
        }
    }
    return 0;
}

// Moves the entry into the cover: linked there (its target gains a link), taken out of the
// view-private directory (the target gives that link back).
tbs_status_t move_entry(tbs_dbid_t from, tbs_dbid_t cover, const Entry &e,
                        const struct timeval *vob_time, tbs_fstat_db_t *cover_fs)
{
    tbs_fstat_db_t target_fs;
    tbs_status_t st = skf_db_link(cover, e.name.c_str(), e.dbid, e.flags, cover_fs, &target_fs, 0,
                                  vob_time, nullptr);
    if (st == 0 && e.dbid != 0) {
        tarn_drop_link(&target_fs);
        st = skf_db_inode_rewrite(e.dbid, &target_fs);
    }
    tbs_dbid_t target = 0;
    return st != 0 ? st : skf_db_dir_entry_delete(from, e.name.c_str(), 0, &target);
}

}  // namespace

tbs_status_t tarn_db_adopt(const view_build_rec *, obj_entry *dir, obj_entry *elem,
                           const char *name, uint32_t)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    if (obj_is_view_inode(dir) || obj_is_view_inode(elem) || elem->mtype != SKF_MTYPE_DIR_ELEM)
        return tarn_report(TBS_ST_ERR, {}, SKF_MSG_VIEW_ADOPT, name, Tarn_Obj_Text(dir).text);
    obj_entry *view = obj_2view_obj(dir);
    if (view == nullptr)
        return TBS_ST_NOT_FOUND;
    struct timeval vob_time_buf;
    const struct timeval *vob_time = tarn_vob_dir_time(dir, &vob_time_buf);
    // The look-up and the cover report their own failures.
    tbs_dbid_t private_dir = 0;
    uint32_t flags = 0;
    tbs_status_t st = tarn_db_lookup(dir, name, &private_dir, &flags);
    obj_entry *cover = st == 0 ? create_cover_inode(obj_2elem(elem), &st) : nullptr;
    if (cover == nullptr)
        return st;
    st = tarn_db_in_trans(TARN_DB_WRITE, [&] {
        tbs_fstat_db_t fs, cover_fs;
        vob_mtype_t mtype = 0;
        std::vector<Entry> entries;
        tbs_status_t s = skf_db_inode_read(private_dir, nullptr, nullptr, &fs, &mtype, nullptr);
        if (s == 0 && (mtype != TARN_MTYPE_PRIVATE || fs.type != TBS_FTYPE_DIRECTORY))
            s = TBS_ST_VIEW_UNKNOWN_ERR;
        if (s == 0)
            s = read_entries(private_dir, &entries);
        for (size_t i = 0; s == 0 && i < entries.size(); i++)
            s = move_entry(private_dir, cover->dbid, entries[i], vob_time, &cover_fs);
        if (s == 0 && !entries.empty())
            fstat_cache_update_obj(cover, &cover_fs);
        // The emptied directory, at its last name, goes with it.
        if (s == 0) {
            fs.nlink = 2;
            s = skf_db_inode_rewrite(private_dir, &fs);
        }
        return s != 0 ? s : tarn_unlink_steps(nullptr, dir, view, view->dbid, vob_time, name, 0);
    });
    lookup_invalidate(dir, name);
    return tarn_report(st, {TBS_ST_VIEW_NEEDS_RECOVERY, TBS_ST_EROFS}, SKF_MSG_VIEW_ADOPT, name,
                       Tarn_Obj_Text(dir).text);
}
