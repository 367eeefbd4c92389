// An inode deleted together with its container: a file container moved to lost+found or
// removed, or, when its removal is refused, the inode stranded for the scrubber to retry; a
// directory's container removed once the directory holds no entries.
#include <string.h>

#include "ks/date.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_pool.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_pool_int.h"
#include "tbs/product.h"

namespace {

bool holds_file_container(tbs_ftype_t ftype)
{
    return ftype == TBS_FTYPE_FILE || ftype == TBS_FTYPE_BLOCK_DEVICE ||
           ftype == TBS_FTYPE_CHAR_DEVICE || ftype == TBS_FTYPE_FIFO;
}

// Strands the inode for a day; the result of the marking does not change the deletion's.
void strand(tbs_dbid_t dbid)
{
    struct timeval deadline;
    date_get_timeval(&deadline);
    deadline.tv_sec += SKF_POOL_STRAND_SECONDS;
    skf_db_mark_inode_stranded(dbid, &deadline);
    tarn_db_sched_scrubber();
}

tbs_status_t inode_delete(const view_build_rec *build, tbs_dbid_t dbid, tbs_ftype_t ftype,
                          size_t lf_size, char *lf_buf)
{
    char text[TBS_PATH_SIZE];
    tbs_status_t st = skf_db_inode_read_text(dbid, text, sizeof text);
    if (st != 0)
        return st;
    if (holds_file_container(ftype) && text[0] != '\0') {
        if (lf_buf != nullptr) {
            char source[TBS_PATH_SIZE];
            if (skf_pool_join(source, text))
                move_to_lost_and_found(source, lf_size, lf_buf);
        } else if (tarn_storage_remove(text) == TBS_ST_EACCES) {
            strand(dbid);
            return 0;
        }
    } else if (ftype == TBS_FTYPE_DIRECTORY) {
        st = skf_db_dir_empty(dbid);
        if (st != 0)
            return st;
        if (text[0] != '\0')
            tarn_storage_remove_dir(text);
    }
    st = skf_db_inode_delete(dbid, build != nullptr ? build->session : 0);
    return st != 0 ? TBS_ST_VIEW_UNKNOWN_ERR : 0;
}

}  // namespace

tbs_status_t tarn_db_inode_delete(const view_build_rec *build, tbs_dbid_t dbid, tbs_ftype_t ftype,
                                  size_t lf_size, char *lf_buf)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    skf_db_trans_write_check();
    if (lf_buf != nullptr && lf_size > 0)
        lf_buf[0] = '\0';
    if (lf_size == 0)
        lf_buf = nullptr;
    return inode_delete(build, dbid, ftype, lf_size, lf_buf);
}
