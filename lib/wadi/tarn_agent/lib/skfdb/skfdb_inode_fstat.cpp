// The stored file status of an inode: packing a file status into the record's form (times as
// 32-bit seconds and microseconds, identifiers as 30 inline bytes and a chain for the rest)
// and unpacking it again; and the dbid check of an inode.
#include <string.h>

#include <algorithm>

#include "skfdb/skfdb_bytes.h"
#include "skfdb_inode_int.h"

namespace {

// Stores what does not fit inline: an identifier of 34 bytes leaves 4 for the chain, one of 30 or
// fewer gets no chain and keeps head 0. The length is counted from the start of the struct, which
// is copied as raw bytes.
tbs_status_t store_tail(db_address dba, const credutl_sid_t *sid, db_address *head)
{
    *head = 0;
    if (sid->length <= SKF_DB_SID_INLINE)
        return 0;
    const char *bytes = reinterpret_cast<const char *>(sid);
    return skf_db_bytes_create(dba, bytes + SKF_DB_SID_INLINE, sid->length - SKF_DB_SID_INLINE,
                               head);
}

tbs_status_t unpack_sid(db_address dba, uint16_t len, const unsigned char *inline_bytes,
                        db_address head, credutl_sid_t *sid)
{
    // The stored length is 16 bits wide, so without this bound a bad value would drive the copies
    // below past the end of *sid.
    if (len > sizeof *sid)
        return TBS_ST_VIEW_UNKNOWN_ERR;  // a damaged record
    unsigned char *bytes = reinterpret_cast<unsigned char *>(sid);
    memcpy(bytes, inline_bytes,
           std::min(static_cast<size_t>(len), static_cast<size_t>(SKF_DB_SID_INLINE)));
    // For any other length the field comes in with the copied bytes; with nothing copied it has to
    // be set here.
    if (len == 0)
        sid->length = 0;
    if (len <= SKF_DB_SID_INLINE)
        return 0;
    return skf_db_bytes_read(dba, head, bytes + SKF_DB_SID_INLINE, len - SKF_DB_SID_INLINE);
}

}  // namespace

// On success the inode is the engine's current record, so callers can read or write its fields
// directly.
tbs_status_t skf_inode_current(tbs_dbid_t dbid, db_address *dba)
{
    tbs_status_t st = skf_db_dbid_dba(dbid, dba, 0);
    if (st != 0)
        return st;
    return skf_base_current(*dba, DB_INODE, "DB_INODE");
}

tbs_status_t skf_inode_pack_fstat(const tbs_fstat_db_t *fstat, db_inode_fstat *out)
{
    // Leaves both chain addresses 0 and the unused inline bytes zero, also when the call is
    // refused below.
    memset(out, 0, sizeof *out);
    // store_tail does not check the length itself and would read past the identifier, so packing
    // has to come before skf_inode_store_sid_tails.
    if (fstat->usid.length > sizeof fstat->usid || fstat->gsid.length > sizeof fstat->gsid)
        return TBS_ST_EINVAL;
    out->ftype = fstat->type;
    out->mode = fstat->mode;
    out->nlink = fstat->nlink;
    out->spare = fstat->reserved;
    // A size of 0x100000005 is stored as low word 5 and high word 1; unpacking joins them to the
    // same signed value.
    uint64_t size = static_cast<uint64_t>(fstat->size);
    out->size_lo = static_cast<uint32_t>(size);
    out->size_hi = static_cast<uint32_t>(size >> 32);
    out->atime_sec = static_cast<uint32_t>(fstat->atime.tv_sec);
    out->atime_usec = static_cast<uint32_t>(fstat->atime.tv_usec);
    out->mtime_sec = static_cast<uint32_t>(fstat->mtime.tv_sec);
    out->mtime_usec = static_cast<uint32_t>(fstat->mtime.tv_usec);
    out->ctime_sec = static_cast<uint32_t>(fstat->ctime.tv_sec);
    out->ctime_usec = static_cast<uint32_t>(fstat->ctime.tv_usec);
    out->xtime_sec = static_cast<uint32_t>(fstat->xtime.tv_sec);
    out->xtime_usec = static_cast<uint32_t>(fstat->xtime.tv_usec);
    out->usid_len = fstat->usid.length;
    out->gsid_len = fstat->gsid.length;
    memcpy(out->usid, &fstat->usid,
           std::min(static_cast<size_t>(fstat->usid.length), sizeof out->usid));
    memcpy(out->gsid, &fstat->gsid,
           std::min(static_cast<size_t>(fstat->gsid.length), sizeof out->gsid));
    return 0;
}

// Must follow skf_inode_pack_fstat on the same out, since packing clears the chain addresses set
// here. When the second chain fails, the first one is already stored.
tbs_status_t skf_inode_store_sid_tails(db_address dba, const tbs_fstat_db_t *fstat,
                                       db_inode_fstat *out)
{
    tbs_status_t st = store_tail(dba, &fstat->usid, &out->usid_bytes_dba);
    if (st == 0)
        st = store_tail(dba, &fstat->gsid, &out->gsid_bytes_dba);
    return st;
}

tbs_status_t skf_inode_unpack_fstat(db_address dba, const db_inode_fstat *in, tbs_fstat_db_t *fstat)
{
    fstat->type = in->ftype;
    fstat->mode = in->mode;
    fstat->nlink = in->nlink;
    fstat->reserved = in->spare;
    // The high word is widened before the shift, as a 32-bit value cannot be shifted by 32.
    fstat->size = static_cast<int64_t>(static_cast<uint64_t>(in->size_lo) |
                                       (static_cast<uint64_t>(in->size_hi) << 32));
    // The inode number is not part of the packed form; it is derived from the record's own
    // address.
    fstat->ino = skf_db_dbid(dba);
    fstat->atime.tv_sec = static_cast<time_t>(in->atime_sec);
    fstat->atime.tv_usec = static_cast<suseconds_t>(in->atime_usec);
    fstat->mtime.tv_sec = static_cast<time_t>(in->mtime_sec);
    fstat->mtime.tv_usec = static_cast<suseconds_t>(in->mtime_usec);
    fstat->ctime.tv_sec = static_cast<time_t>(in->ctime_sec);
    fstat->ctime.tv_usec = static_cast<suseconds_t>(in->ctime_usec);
    fstat->xtime.tv_sec = static_cast<time_t>(in->xtime_sec);
    fstat->xtime.tv_usec = static_cast<suseconds_t>(in->xtime_usec);
    // The plain fields are already filled here, so a failed chain read leaves fstat partly set.
    tbs_status_t st = unpack_sid(dba, in->usid_len, in->usid, in->usid_bytes_dba, &fstat->usid);
    if (st == 0)
        st = unpack_sid(dba, in->gsid_len, in->gsid, in->gsid_bytes_dba, &fstat->gsid);
    return st;
}
