// Journal entries: their checksums, sealing an entry built in place, and reading one entry
// back, strictly or taking a damaged tail as the journal's end.
#include "journal_int.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ct/byteorder.h"
#include "error_int.h"
#include "file_os_int.h"

// Adds the bytes to the seed and keeps the low 16 bits: an empty body gives 0x1EAF, the bytes 01
// 02 give 0x1EB2.
uint16_t tjf_body_sum(const unsigned char *body, size_t n)
{
    uint32_t sum = TJF_SUM_SEED;
    for (size_t i = 0; i < n; i++)
        sum += body[i];
    return static_cast<uint16_t>(sum);
}

// A commit entry of id 5 has length 12, type 4 and the empty body's sum 0x1EAF, which gives
// 0x3D73. Only the low half of the id affects the result.
uint16_t tjf_hdr_sum(uint32_t id, unsigned length, unsigned type, uint16_t body_sum)
{
    return static_cast<uint16_t>(length + type + id + body_sum + TJF_SUM_SEED);
}

uint16_t tcf_name_sum(const char *name)
{
    uint32_t sum = TCF_SUM_SEED;
    // The cast keeps bytes above 0x7F from being added as negative numbers where char is signed.
    // The name "a" gives 0xBEEF + 0x61 = 0xBF50.
    for (const char *p = name; *p != '\0'; p++)
        sum += static_cast<unsigned char>(*p);
    return static_cast<uint16_t>(sum);
}

// The body must be final before the call, length must be at least 12, and the buffer needs room
// for the padded size.
void tjf_seal_entry(unsigned char *entry, uint32_t id, unsigned length, unsigned type)
{
    uint16_t body = tjf_body_sum(entry + TJF_ENTRY_HDR, length - TJF_ENTRY_HDR);
    dt_host_put32(entry, id);
    dt_host_put16(entry + 4, static_cast<uint16_t>(length));
    dt_host_put16(entry + 6, static_cast<uint16_t>(type));
    dt_host_put16(entry + 8, body);
    dt_host_put16(entry + 10, tjf_hdr_sum(id, length, type, body));
    // The pad byte lies outside both length and checksum: an entry of length 21 takes 22 bytes,
    // with entry[21] zero.
    if (length & 1u)
        entry[length] = 0;
}

namespace {

// The end of a damaged or cut journal: said on standard error, and the reading stops.
int junk(off_t left, int *state)
{
    std::fprintf(stderr, "Ignoring remaining bytes (0x%08lX) of TJF\n",
                 static_cast<unsigned long>(left));
    *state = TJF_READ_JUNK;
    return db_status = 0;
}

}  // namespace

// The file position must already equal *pos, since the reads are sequential. *pos moves only past
// a whole, verified entry, and buf must hold at least the 12 header bytes, which are read before
// cap is looked at.
int tjf_read_entry(int fd, unsigned char *buf, size_t cap, bool tolerant, off_t *pos, off_t end,
                   int *state)
{
    off_t at = *pos;
    unsigned long where = static_cast<unsigned long>(at);
    if (at >= end) {
        *state = TJF_READ_END;
        return db_status = 0;
    }
    if (end - at < TJF_ENTRY_HDR) {
        if (tolerant)
            return junk(end - at, state);
        return dberr_code(DT_E_JOURNAL, 248, "Unable to read tjf entry (0x%08lX), junk on end",
                          where);
    }
    // A failed read is an error in tolerant mode too; only bad or missing contents count as a
    // damaged tail.
    if (fos_read(fd, buf, TJF_ENTRY_HDR) != TJF_ENTRY_HDR)
        return dberr_code(DT_E_READ, 249, "TJF entry (0x%08lX) hdr: errno = %d\n", where, errno);
    uint32_t id = dt_host_getu32(buf);
    unsigned length = dt_host_getu16(buf + 4);
    unsigned type = dt_host_getu16(buf + 6);
    uint16_t body_sum = dt_host_getu16(buf + 8);
    // Tested before the length is used for anything. A header of zero bytes fails here as well,
    // because its sum would have to be 0x1EAF.
    if (dt_host_getu16(buf + 10) != tjf_hdr_sum(id, length, type, body_sum)) {
        if (tolerant)
            return junk(end - at, state);
        return dberr_code(DT_E_JOURNAL, 250, "tjf hdr checksum error (0x%08lX)\n", where);
    }
    // The header sum has matched by now, so an impossible id or length is reported even to a
    // tolerant reader instead of ending the journal.
    unsigned padded = tjf_padded(length);
    // A length below the header's own (11 rounds up to 12) would leave no body to sum.
    if (id == 0 || length < TJF_ENTRY_HDR || padded > cap)
        return dberr_code(DT_E_JOURNAL, 251, "Suspicious tjf entry looking for changes (0x%08lX)",
                          where);
    // At 28 with end 48, a length of 21 needs 22 bytes and would reach 50, so the 20 bytes left
    // are junk.
    if (at + static_cast<off_t>(padded) > end) {
        if (tolerant)
            return junk(end - at, state);
        return dberr_code(DT_E_JOURNAL, 252, "Unable to read tjf entry (0x%08lX), junk on end",
                          where);
    }
    size_t rest = padded - TJF_ENTRY_HDR;
    if (fos_read(fd, buf + TJF_ENTRY_HDR, rest) != static_cast<ssize_t>(rest))
        return dberr_code(DT_E_READ, 253, "Unable to read tjf entry (0x%08lX): error = %d", where,
                          errno);
    // Summed over length, not padded, so the value of the pad byte is not checked.
    if (tjf_body_sum(buf + TJF_ENTRY_HDR, length - TJF_ENTRY_HDR) != body_sum) {
        if (tolerant)
            return junk(end - at, state);
        return dberr_code(DT_E_JOURNAL, 254, "tjf entry checksum error (0x%08lX)\n", where);
    }
    *pos = at + static_cast<off_t>(padded);
    *state = TJF_READ_ENTRY;
    return db_status = 0;
}
