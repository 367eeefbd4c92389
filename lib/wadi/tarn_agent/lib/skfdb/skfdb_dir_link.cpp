// Linking a name into a directory with the stored status of both inodes (size, link counts,
// times), and the directory modification-time rule for VOBs whose clock runs ahead.
#include <string.h>

#include "ks/imsg.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb/skiff_util.h"
#include "skfdb_dir_int.h"

namespace {

// Seconds decide and microseconds only break a tie, so {5, 2} is later than {4, 999999}. Equal
// times give false, which makes skf_db_fix_dir_modtime take the plain clock when the VOB time
// equals now.
bool later(const struct timeval &a, const struct timeval &b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_usec > b.tv_usec;
}

// The checks of skf_db_link before anything is read: 0, or the status it refuses with.
tbs_status_t check_link(tbs_dbid_t dir, const char *name)
{
    if ((dir & SKF_DB_DBID_BIT) == 0)
        return TBS_ST_VIEW_UNKNOWN_ERR;
    size_t len = strlen(name);
    if (len > SKF_DB_DIR_ENT_NAME_MAX)
        return TBS_ST_ENAMETOOLONG;
    if (len == 0)
        return TBS_ST_EINVAL;
    return 0;
}

// Reports a link that failed after check_link had passed; the refusals of check_link itself reach
// the caller without this message.
void link_failed(tbs_dbid_t dir, const char *name, tbs_status_t st)
{
    skf_db_msg(IMSG_ERROR, SKF_CAT_LINK, name, static_cast<unsigned long>(dir), tbs_strerror(st));
}

tbs_status_t link(tbs_dbid_t dir, const char *name, tbs_dbid_t target, uint32_t flags,
                  tbs_fstat_db_t *dfs, tbs_fstat_db_t *tfs, int keep_times,
                  const struct timeval *vob_time, uint32_t *cookie)
{
    tbs_dbid_t vob = 0;
    // This read also yields the VOB that the entry is created in, so it has to come first.
    tbs_status_t st = skf_db_inode_read(dir, nullptr, nullptr, dfs, nullptr, &vob);
    if (st != 0)
        return st;
    st = skf_db_dir_entry_create(vob, dir, name, target, flags, cookie);
    if (st != 0)
        return st;
    dfs->size += static_cast<int64_t>(strlen(name)) + SKF_DB_DIR_ENT_SIZE;
    if (target != 0) {
        if ((st = skf_db_inode_read(target, nullptr, nullptr, tfs, nullptr, nullptr)) != 0)
            return st;
        // A subdirectory counts as one more link on its parent, as is usual on Unix for its ".."
        // entry.
        if (tfs->type == TBS_FTYPE_DIRECTORY)
            dfs->nlink++;
        tfs->nlink++;
        if (!keep_times)
            Skiff_Util::get_view_time(&tfs->ctime);
        if ((st = skf_db_inode_rewrite(target, tfs)) != 0)
            return st;
    }
    if (!keep_times) {
        skf_db_fix_dir_modtime(vob_time, &dfs->mtime);
        dfs->ctime = dfs->mtime;
    }
    // The directory is written last because its link count depends on the target's type, read
    // above.
    return skf_db_inode_rewrite(dir, dfs);
}

}  // namespace

// With a VOB time later than now, the result is one microsecond past the later of *mtime and
// *vob_time, so repeated calls still move the time forward. Otherwise *mtime becomes now, even if
// it was later before.
void skf_db_fix_dir_modtime(const struct timeval *vob_time, struct timeval *mtime)
{
    struct timeval now;
    Skiff_Util::get_view_time(&now);
    if (vob_time == nullptr || !later(*vob_time, now)) {
        *mtime = now;
        return;
    }
    if (imsg_get_desired_verbosity() > 0 && imsg_should_trace(SKF_DB_COMPONENT, 1))
        skf_db_msg(IMSG_INFO, SKF_MSG_FUTURE_MTIME);
    struct timeval result = later(*mtime, *vob_time) ? *mtime : *vob_time;
    result.tv_usec += 1;
    // Carries into the seconds: a VOB time of {100, 999999} becomes {100, 1000000} and then {101,
    // 0}.
    if (result.tv_usec >= 1000000) {
        result.tv_usec -= 1000000;
        result.tv_sec += 1;
    }
    *mtime = result;
}

// Either status pointer may be null, and both are filled only on success. *cookie is cleared even
// when the name is refused.
tbs_status_t skf_db_link(tbs_dbid_t dir, const char *name, tbs_dbid_t target, uint32_t flags,
                         tbs_fstat_db_t *dir_fstat, tbs_fstat_db_t *target_fstat, int keep_times,
                         const struct timeval *vob_time, uint32_t *cookie)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    if (cookie != nullptr)
        *cookie = 0;
    tbs_status_t st = check_link(dir, name);
    if (st != 0)
        return st;
    tbs_fstat_db_t dfs;
    tbs_fstat_db_t tfs;
    // With no target (0) tfs is never read, so *target_fstat then receives these zeros.
    memset(&dfs, 0, sizeof dfs);
    memset(&tfs, 0, sizeof tfs);
    st = link(dir, name, target, flags, &dfs, &tfs, keep_times, vob_time, cookie);
    if (st != 0) {
        link_failed(dir, name, st);
        return st;
    }
    if (dir_fstat != nullptr)
        *dir_fstat = dfs;
    if (target_fstat != nullptr)
        *target_fstat = tfs;
    return 0;
}

// Leaves the directory's own inode alone and adds the size and link count it owes to *growth,
// which the caller must initialise and later apply.
tbs_status_t skf_db_link_growing(tbs_dbid_t vob, tbs_dbid_t dir, const char *name,
                                 tbs_dbid_t target, uint32_t flags, skf_db_dir_growth *growth)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    tbs_status_t st = check_link(dir, name);
    if (st != 0)
        return st;
    st = skf_db_dir_entry_create(vob, dir, name, target, flags, nullptr);
    uint32_t ftype = 0;
    if (st == 0 && target != 0)
        st = skf_db_inode_add_links(target, 1, 0, &ftype);
    if (st != 0) {
        link_failed(dir, name, st);
        return st;
    }
    // Reached only when both steps succeeded, so a failed name adds nothing to the totals.
    growth->bytes += static_cast<int64_t>(strlen(name)) + SKF_DB_DIR_ENT_SIZE;
    if (target != 0 && ftype == TBS_FTYPE_DIRECTORY)
        growth->nlinks++;
    return 0;
}
