// XDR forms of file-status records and time values. A time outside the wire's signed 32-bit
// range fails to encode, on the word-by-word and the inline path alike.
#include <arpa/inet.h>
#include <string.h>

#include "tbs/fstat.h"
#include "tbs/xdr_tbs.h"

namespace {

// Moves time values and file-status records between memory and an XDR stream, one function serving
// both directions according to x_op. xdr_tbs_fstat_db_t goes field by field, while xdr_tbs_fstat_t
// first tries to move its 17 words as one block and falls back to single words when the stream
// offers none. Both ways must keep the same field order, since a reader cannot tell which of them
// wrote the data.
bool fits_int32(long v) { return v >= INT32_MIN && v <= INT32_MAX; }

bool time_fits(const struct timeval &tv) { return fits_int32(tv.tv_sec) && fits_int32(tv.tv_usec); }

}  // namespace

int xdr_timeval(XDR *xdrs, struct timeval *tv, long)
{
    // Works on copies, so a decode that fails halfway leaves *tv as it was.
    long sec = tv->tv_sec, usec = tv->tv_usec;
    if (!quarrow_xdr_long(xdrs, &sec) || !quarrow_xdr_long(xdrs, &usec))
        return 0;
    if (xdrs->x_op == XDR_DECODE) {
        tv->tv_sec = sec;
        tv->tv_usec = usec;
    }
    return 1;
}

int xdr_tbs_fstat_db_t(XDR *xdrs, tbs_fstat_db_t *rec, long user)
{
    if (!xdr_u_int(xdrs, &rec->type) || !xdr_u_int(xdrs, &rec->mode) ||
        !xdr_u_int(xdrs, &rec->nlink) || !xdr_u_int(xdrs, &rec->reserved) ||
        !xdr_credutl_sid_t(xdrs, &rec->usid, user) || !xdr_credutl_sid_t(xdrs, &rec->gsid, user))
        return 0;
    // The 64-bit size travels as two words, low half first: 4294967298 goes out as 2, then 1.
    uint64_t bits = static_cast<uint64_t>(rec->size);
    u_int low = static_cast<u_int>(bits);
    int high = static_cast<int>(static_cast<int32_t>(bits >> 32));
    if (!xdr_u_int(xdrs, &low) || !xdr_int(xdrs, &high))
        return 0;
    if (xdrs->x_op == XDR_DECODE)
        rec->size = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
    return xdr_u_int(xdrs, &rec->ino) && xdr_timeval(xdrs, &rec->xtime, user) &&
                   xdr_timeval(xdrs, &rec->atime, user) && xdr_timeval(xdrs, &rec->mtime, user) &&
                   xdr_timeval(xdrs, &rec->ctime, user)
               ? 1
               : 0;
}

int xdr_tbs_fstat_t(XDR *xdrs, tbs_fstat_t *f, long user)
{
    // Must leave here, because the block branch below treats any operation other than encode as a
    // decode.
    if (xdrs->x_op == XDR_FREE)
        return 1;
    uint32_t *words[11] = {&f->type, &f->mode, &f->nlink, &f->uid,  &f->gid, &f->size,
                           &f->blsz, &f->rdev, &f->blks,  &f->fsid, &f->ino};
    struct timeval *times[3] = {&f->atime, &f->mtime, &f->ctime};
    // Checked before any word is written; the block branch would otherwise cut a large time to 32
    // bits silently.
    if (xdrs->x_op == XDR_ENCODE)
        for (struct timeval *tv : times)
            if (!time_fits(*tv))
                return 0;
    // 11 words plus 3 times of 2 words make 17 words, or 68 bytes.
    char *p = reinterpret_cast<char *>(XDR_INLINE(xdrs, 68));
    if (p != nullptr) {
        uint32_t net[17];
        if (xdrs->x_op == XDR_ENCODE) {
            for (int i = 0; i < 11; i++)
                net[i] = htonl(*words[i]);
            for (int i = 0; i < 3; i++) {
                net[11 + 2 * i] = htonl(static_cast<uint32_t>(times[i]->tv_sec));
                net[12 + 2 * i] = htonl(static_cast<uint32_t>(times[i]->tv_usec));
            }
            memcpy(p, net, sizeof net);
        } else {
            memcpy(net, p, sizeof net);
            for (int i = 0; i < 11; i++)
                *words[i] = ntohl(net[i]);
            for (int i = 0; i < 3; i++) {
                // The signed cast restores times before the epoch: 0xFFFFFFFF becomes -1, not
                // 4294967295.
                times[i]->tv_sec = static_cast<int32_t>(ntohl(net[11 + 2 * i]));
                times[i]->tv_usec = static_cast<int32_t>(ntohl(net[12 + 2 * i]));
            }
        }
        return 1;
    }
    for (uint32_t *w : words)
        if (!xdr_u_int(xdrs, w))
            return 0;
    for (struct timeval *tv : times)
        if (!xdr_timeval(xdrs, tv, user))
            return 0;
    return 1;
}
