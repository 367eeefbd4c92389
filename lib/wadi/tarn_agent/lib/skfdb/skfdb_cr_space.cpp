// Free space of the configuration-record file: the one extent of an emptied database, best-fit
// allocation from the DB_CR_FREE extents, and the release of an extent merged with its free
// neighbours, so that live blobs and free extents always cover the file's offsets exactly.
#include "skfdb_cr_int.h"
#include "skfdb_open_int.h"

tbs_status_t skf_db_cr_init_free(void)
{
    db_cr_free rec;
    rec.cr_free_len = SKF_DB_CR_SPACE;
    rec.cr_free_offset = 0;
    int rc = dt_fillnew(DB_CR_FREE, &rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_FILLNEW", "DB_CR_FREE", rc);
    return 0;
}

tbs_status_t skf_cr_space_alloc(uint32_t len, uint32_t *offset)
{
    *offset = 0;
    // The extent of exactly len bytes, else the next larger one in key order.
    int rc = dt_keyfind(CR_FREE_LEN, &len, &view_db_task, SKF_DB_NO);
    if (rc == DT_NOT_FOUND) {
        rc = dt_keynext(CR_FREE_LEN, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_KEYNEXT", "CR_FREE_LEN", rc);
    } else if (rc != 0) {
        return skf_ostra_err("D_KEYFIND", "CR_FREE_LEN", rc);
    }
    db_cr_free rec;
    rc = dt_recread(&rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", "DB_CR_FREE", rc);
    if (rec.cr_free_len < len) {
        skf_db_msg(IMSG_ERROR, SKF_CAT_CR_NO_SPACE,
                   static_cast<long>(rec.cr_free_len), static_cast<long>(len));
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    *offset = rec.cr_free_offset;
    rec.cr_free_offset += len;
    rec.cr_free_len -= len;
    if (rec.cr_free_len == 0) {
        rc = dt_delete(&view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_DELETE", "DB_CR_FREE", rc);
    } else {
        rc = dt_recwrite(&rec, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_RECWRITE", "DB_CR_FREE", rc);
    }
    return 0;
}

namespace {

// Reads the current DB_CR_FREE and deletes it.
tbs_status_t take_current(db_cr_free *rec)
{
    int rc = dt_recread(rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", "DB_CR_FREE", rc);
    rc = dt_delete(&view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_DELETE", "DB_CR_FREE", rc);
    return 0;
}

}  // namespace

tbs_status_t skf_cr_space_free(uint32_t offset, uint32_t len)
{
    db_cr_free merged;
    merged.cr_free_offset = offset;
    merged.cr_free_len = len;
    // The free extent that starts where this one ends joins it.
    uint32_t end = offset + len;
    int rc = dt_keyfind(CR_FREE_OFFSET, &end, &view_db_task, SKF_DB_NO);
    if (rc == 0) {
        db_cr_free next;
        tbs_status_t st = take_current(&next);
        if (st != 0)
            return st;
        merged.cr_free_len += next.cr_free_len;
    } else if (rc != DT_NOT_FOUND) {
        return skf_ostra_err("D_KEYFIND", "CR_FREE_OFFSET", rc);
    }
    // So does the one below it when it ends exactly at offset. An extent already free at offset
    // means the blob's space was counted twice.
    rc = dt_keyfind(CR_FREE_OFFSET, &offset, &view_db_task, SKF_DB_NO);
    if (rc == 0)
        return skf_ostra_err("D_KEYFIND", "CR_FREE_OFFSET", DT_DUPLICATE);
    if (rc != DT_NOT_FOUND)
        return skf_ostra_err("D_KEYFIND", "CR_FREE_OFFSET", rc);
    rc = dt_keyprev(CR_FREE_OFFSET, &view_db_task, SKF_DB_NO);
    if (rc == 0) {
        db_cr_free prev;
        rc = dt_recread(&prev, &view_db_task, SKF_DB_NO);
        if (rc != 0)
            return skf_ostra_err("D_RECREAD", "DB_CR_FREE", rc);
        if (prev.cr_free_offset + prev.cr_free_len > offset)
            return skf_ostra_err("D_KEYPREV", "CR_FREE_OFFSET", DT_DUPLICATE);
        if (prev.cr_free_offset + prev.cr_free_len == offset) {
            tbs_status_t st = take_current(&prev);
            if (st != 0)
                return st;
            merged.cr_free_offset = prev.cr_free_offset;
            merged.cr_free_len += prev.cr_free_len;
        }
    } else if (rc != DT_NOT_FOUND) {
        return skf_ostra_err("D_KEYPREV", "CR_FREE_OFFSET", rc);
    }
    rc = dt_fillnew(DB_CR_FREE, &merged, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_FILLNEW", "DB_CR_FREE", rc);
    return 0;
}
