// The agent's requests on VOB records: look-up by uuid, the inode of an oid, the record's name
// read as host and path or written from them, the record made for an agent's VOB, and its flag.
#include <string.h>

#include <string>

#include "skfdb/skfdb_agent.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_vob.h"
#include "skfdb_obj_int.h"

namespace {

// Splits the VOB record name "host:path" at its first ":" into the buffers given (each within
// its size); nothing is written unless both parts fit.
tbs_status_t split_name(const char *name, size_t host_size, char *host, size_t path_size,
                        char *path)
{
    // Only the first colon separates, so the path may contain more: "h1:/a:b" gives host "h1" and
    // path "/a:b".
    const char *colon = strchr(name, ':');
    if (colon == nullptr) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_BAD_HOST_PATH, name);
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    // Neither length counts the terminating NUL, hence the + 1 in the tests below. For "h1:/v"
    // both are 2 and each buffer needs 3 bytes.
    size_t host_len = static_cast<size_t>(colon - name), path_len = strlen(colon + 1);
    // Both sizes are tested before either copy, so a path that is too long cannot leave a host
    // already written. A null buffer means that part is not wanted and its size is ignored.
    if ((host != nullptr && host_len + 1 > host_size) || (path != nullptr && path_len + 1 > path_size))
        return TBS_ST_ENAMETOOLONG;
    if (host != nullptr) {
        memcpy(host, name, host_len);
        // The host is cut from the middle of name and needs its own terminator, while the path
        // copy brings along the NUL that ends name.
        host[host_len] = '\0';
    }
    if (path != nullptr)
        memcpy(path, colon + 1, path_len + 1);
    return 0;
}

// Sets or clears the flag of the VOB record of vob (made first when missing) with set_flag.
tbs_status_t set_vob_flag(view_vob *vob, int on, tbs_status_t (*set_flag)(tbs_dbid_t, int), int msg)
{
    // The id is kept in a local until the transaction has succeeded. Stored in vob earlier, it
    // could name a record whose creation was undone, and tarn_vob_record would trust it from then
    // on.
    tbs_dbid_t dbid = 0;
    tbs_status_t st = tarn_db_in_trans(TARN_DB_WRITE, [&] {
        // Creating a missing record and setting its flag happen in the same transaction, so
        // set_flag has a valid id to work on.
        tbs_status_t s = tarn_vob_record(vob, &dbid);
        return s != 0 ? s : set_flag(dbid, on);
    });
    if (st == 0)
        vob->dbid = dbid;
    return tarn_report(st, {TBS_ST_NOT_FOUND, TBS_ST_VIEW_NEEDS_RECOVERY, TBS_ST_EROFS}, msg,
                       vob->host.c_str(), vob->path.c_str());
}

}  // namespace

// Opens no transaction itself: callers run it inside their write transaction, and they, not this
// function, store the new id in vob.
tbs_status_t tarn_vob_record(const view_vob *vob, tbs_dbid_t *dbid)
{
    if (vob->dbid != 0) {
        *dbid = vob->dbid;
        return 0;
    }
    // The new record gets the name ":", which split_name reads as an empty host and an empty path,
    // until tarn_db_vob_update writes the real one.
    return skf_db_vob_create(&vob->uuid, ":", dbid);
}

tbs_status_t tarn_db_vob_lookup(const tbs_uuid_t *uuid, tbs_dbid_t *dbid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *dbid = 0;
    tbs_dbid_t found = 0;
    // The result goes to found first, so after any failure the caller sees 0 in *dbid.
    tbs_status_t st = tarn_db_in_trans(TARN_DB_READ, [&] { return skf_db_vob_lookup(uuid, &found); });
    if (st == 0)
        *dbid = found;
    return tarn_report(st, {TBS_ST_NOT_FOUND, TBS_ST_VIEW_NEEDS_RECOVERY}, SKF_MSG_VIEW_LOOKUP,
                       "vob_lookup", Tarn_Uuid_Text(uuid).text);
}

tbs_status_t tarn_db_oid2dbid(tbs_dbid_t vob_dbid, const tbs_oid_t *oid, tbs_dbid_t *dbid,
                              uint32_t *gen, tbs_fstat_db_t *fstat, vob_mtype_t *mtype)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    tbs_status_t st = tarn_db_in_trans(TARN_DB_READ, [&] {
        tbs_dbid_t found = 0;
        tbs_status_t s = skf_db_inode_lookup(vob_dbid, oid, &found);
        // gen, fstat and mtype go straight to the inode read, and callers such as
        // tarn_db_recover_object pass null for those they don't want. *dbid is set only once this
        // read has succeeded too.
        if (s == 0)
            s = skf_db_inode_read(found, gen, nullptr, fstat, mtype, nullptr);
        if (s == 0 && dbid != nullptr)
            *dbid = found;
        return s;
    });
    return tarn_report(st, {TBS_ST_NOT_FOUND, TBS_ST_VIEW_NEEDS_RECOVERY}, SKF_MSG_VIEW_OID2DBID,
                       Tarn_Oid_Text(oid).text);
}

tbs_status_t tarn_db_vob_read(const tbs_uuid_t *uuid, size_t host_size, char *host,
                              size_t path_size, char *path, tbs_dbid_t *dbid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    // The transaction is opened by hand here, and a failure to start it is returned without
    // passing through the tarn_report call below.
    tbs_status_t st = skf_db_trans_start(0);
    if (st != 0)
        return st;
    char name[TARN_VOB_NAME_SIZE];
    tbs_dbid_t found = 0;
    st = skf_db_vob_read(uuid, sizeof name, name, &found);
    // The abort's own result is dropped so that the read's failure remains the status. After a
    // good read, the status of ending the transaction decides.
    if (st != 0)
        skf_db_trans_abort(0);
    else
        st = skf_db_trans_end(0);
    // Splitting works on the local copy, after the transaction has ended. A caller that wants only
    // the id passes null for both buffers and is not affected by a malformed name.
    if (st == 0 && (host != nullptr || path != nullptr))
        st = split_name(name, host_size, host, path_size, path);
    // The id is delivered last, so a name that does not fit its buffers also leaves *dbid
    // untouched.
    if (st == 0 && dbid != nullptr)
        *dbid = found;
    return tarn_report(st, {TBS_ST_NOT_FOUND, TBS_ST_VIEW_NEEDS_RECOVERY}, SKF_MSG_VIEW_VOB_READ,
                       Tarn_Uuid_Text(uuid).text);
}

// Writes to the record that vob->dbid names and, unlike the flag setters, does not create one, so
// that id must be set beforehand.
tbs_status_t tarn_db_vob_update(const view_vob *vob)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    std::string name = vob->host + ":" + vob->path;
    tbs_status_t st = 0;
    // Empty parts are refused before the database is touched. The length test adds 1 for the NUL,
    // so a stored name fits the TARN_VOB_NAME_SIZE buffer that tarn_db_vob_read uses.
    if (vob->host.empty() || vob->path.empty())
        st = TBS_ST_EINVAL;
    else if (name.size() + 1 > TARN_VOB_NAME_SIZE)
        st = TBS_ST_ENAMETOOLONG;
    else
        st = tarn_db_in_trans(TARN_DB_WRITE, [&] { return skf_db_vob_update(vob->dbid, name.c_str()); });
    return tarn_report(st, {TBS_ST_VIEW_NEEDS_RECOVERY, TBS_ST_EROFS}, SKF_MSG_VIEW_VOB_UPDATE,
                       vob->host.c_str(), vob->path.c_str());
}

tbs_status_t tarn_db_vob_create(view_vob *vob)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    // A known id means the record exists, so repeated calls are harmless and open no transaction.
    if (vob->dbid != 0)
        return 0;
    tbs_dbid_t dbid = 0;
    tbs_status_t st = tarn_db_in_trans(TARN_DB_WRITE, [&] { return tarn_vob_record(vob, &dbid); });
    // The id is stored only after success; after a failure it stays 0 and the next call tries
    // again.
    if (st == 0)
        vob->dbid = dbid;
    return tarn_report(st, {TBS_ST_VIEW_NEEDS_RECOVERY, TBS_ST_EROFS}, SKF_MSG_VIEW_VOB_CREATE,
                       vob->host.c_str(), vob->path.c_str());
}

tbs_status_t tarn_db_vob_set_setwork(view_vob *vob, int on)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    // The flag is chosen by the function passed along; set_vob_flag does the rest, including
    // making the record when vob has no id yet.
    return set_vob_flag(vob, on, skf_db_vob_set_setwork_flag, SKF_MSG_VIEW_VOB_SETWORK);
}

tbs_status_t tarn_db_vob_set_hlink(view_vob *vob, int on)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return set_vob_flag(vob, on, skf_db_vob_set_hlink_flag, SKF_MSG_VIEW_VOB_HLINK);
}
