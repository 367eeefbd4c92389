// Invariants of the journal's append buffer, checked in debug and sanitizer builds before
// every flush: the pending bytes are whole entries of one journal transaction, each with its
// checksums right and its pad byte zero.
#include "journal_int.h"

#include "ct/byteorder.h"
#include "invariant_int.h"
#include "task_int.h"

void tjf_check_pending()
{
    if (!CT_INVARIANTS_ON)
        return;
    const unsigned char *buf = reinterpret_cast<const unsigned char *>(db_global.tjf_buf);
    unsigned end = static_cast<unsigned>(db_global.tjf_buf_end);
    CT_INVARIANT(buf != nullptr && end <= static_cast<unsigned>(db_global.tjf_buf_size));
    uint32_t first = end >= TJF_ENTRY_HDR ? dt_host_getu32(buf) : 0;
    for (unsigned at = 0; at < end;) {
        CT_INVARIANT(end - at >= TJF_ENTRY_HDR);
        const unsigned char *e = buf + at;
        uint32_t id = dt_host_getu32(e);
        unsigned length = dt_host_getu16(e + 4);
        unsigned type = dt_host_getu16(e + 6);
        uint16_t body = dt_host_getu16(e + 8);
        CT_INVARIANT(id != 0 && id == first);
        CT_INVARIANT(type >= TJF_START && type <= TJF_ENTRY_ABORT);
        CT_INVARIANT(length >= TJF_ENTRY_HDR && at + tjf_padded(length) <= end);
        CT_INVARIANT(body == tjf_body_sum(e + TJF_ENTRY_HDR, length - TJF_ENTRY_HDR));
        CT_INVARIANT(dt_host_getu16(e + 10) == tjf_hdr_sum(id, length, type, body));
        CT_INVARIANT((length & 1u) == 0 || e[length] == 0);
        at += tjf_padded(length);
    }
}
