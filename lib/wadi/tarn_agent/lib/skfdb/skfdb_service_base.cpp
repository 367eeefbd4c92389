// Service members over the base records: derived objects of the configuration records, the
// emptiness of a directory and an inode's identity, each in a read transaction; the state file's
// time, the replacement of a VOB's uuid and the close of the database, forwarded; and the exit
// hook that closes the database.
#include "skfdb/skfdb_cr.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_service.h"
#include "skfdb/skfdb_vob.h"
#include "skfdb_msg.h"
#include "skfdb_service_int.h"

tbs_status_t tarn_db_dos_found(const tbs_oid_t *oids, uint32_t count, int32_t *flags)
{
    return tarn_db_read(__func__, [&] { return skf_db_dos_found(oids, count, flags); });
}

tbs_status_t tarn_db_get_dos(db_address position, int32_t mtype, const tbs_uuid_t *uuid, int max,
                             tbs_oid_t *oids, tbs_dbid_t *dbids, uint32_t *nlinks, int *count,
                             db_address *next, int32_t *end)
{
    if (max > TARN_DB_GET_DOS_MAX)
        max = TARN_DB_GET_DOS_MAX;
    tbs_status_t st = tarn_db_bracket(
        __func__, TARN_DB_READ,
        [&] {
            return skf_db_get_dos(position, mtype, uuid, max, oids, dbids, nlinks, count, next,
                                  end);
        },
        tarn_db_any_status);
    if (st != 0) {
        char text[TBS_UUID_STR_SIZE];
        skf_db_msg(IMSG_ERROR, SKF_MSG_SVC_GET_DOS, tbs_uuid_to_str(uuid, text),
                   static_cast<unsigned>(position));
    }
    return st;
}

tbs_status_t tarn_db_dir_empty(const obj_entry *dir)
{
    return tarn_db_bracket(
        __func__, TARN_DB_READ, [&] { return skf_db_dir_empty(dir->dbid); }, tarn_db_any_status);
}

tbs_status_t tarn_db_dbid2oid(tbs_dbid_t dbid, uint32_t *gen, tbs_oid_t *oid,
                              tbs_fstat_db_t *fstat, int32_t *mtype, tbs_dbid_t *vob_dbid)
{
    tbs_status_t st = tarn_db_bracket(
        __func__, TARN_DB_READ,
        [&] { return skf_db_inode_read(dbid, gen, oid, fstat, mtype, vob_dbid); },
        tarn_db_any_status);
    // Recovery pending and an address that holds no live inode are answers the agent acts on.
    if (st != 0 && st != TBS_ST_VIEW_NEEDS_RECOVERY && st != TBS_ST_ESTALE)
        skf_db_msg(IMSG_ERROR, SKF_MSG_SVC_DBID2OID, static_cast<unsigned long>(dbid),
                   tbs_strerror(st));
    return st;
}

tbs_status_t tarn_db_get_mtime(long *seconds)
{
    return skf_db_get_mtime(seconds);
}

tbs_status_t tarn_db_change_vob_oid(const tbs_uuid_t *old_uuid, const tbs_uuid_t *new_uuid)
{
    return skf_db_change_vob_oid(old_uuid, new_uuid);
}

tbs_status_t tarn_db_close(void)
{
    tbs_status_t st = skf_db_close_db();
    if (st == 0)
        skf_db_msg(IMSG_INFO, SKF_MSG_DB_CLOSED);
    return st;
}

void tarn_db_on_exit(int status, void *argument, pfm_on_exit_entry_t *entry)
{
    (void)status;
    (void)argument;
    (void)entry;
    tarn_db_close();
}
