// The names of the dump files, and the reader of dump lines: keywords, the fields of every line
// kind and the end of each line, each token checked against its form and its field's limit,
// strings read exactly as long as they say and never further than the stream holds.
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "ks/credutl_sid.h"
#include "skfdb/skfdb_dump_format.h"
#include "tbs/oid.h"

std::string skf_db_dump_file_name(uint32_t number)
{
    std::string name = SKF_DB_DUMP_FILE;
    if (number > 0) {
        char suffix[SKF_DB_DUMP_SUFFIX_SIZE];
        snprintf(suffix, sizeof suffix, SKF_DB_DUMP_SUFFIX_FORMAT, (int)number);
        name += suffix;
    }
    return name;
}

namespace {

// The longest token of a number: 64 bits in decimal with a sign, or in hexadecimal with leading
// zeros to spare.
constexpr size_t kNumberTokenMax = 24;
// Bytes of a string field taken from the stream at a time: a length beyond what the stream holds
// costs no more memory than the bytes that are there.
constexpr size_t kStringChunk = 65536;
// Bytes read from the stream at a time for the bytes and tokens of lines.
constexpr size_t kAheadBlock = 65536;
// Decimal digits of a string length: more cannot be a length the reader takes.
constexpr size_t kLengthDigitsMax = 19;

// The blanks of isspace in the C locale: ' ' and '\t' to '\r'; every other byte of a dump line
// lies above ' ' and is told apart in one comparison.
bool is_space(int c)
{
    return c <= ' ' && (c == ' ' || (c >= '\t' && c <= '\r'));
}

// The reader's view of its stream: bytes, white space and tokens, taken from the reader's buffer
// of bytes read ahead. Any stream failure is kept in failed (with its errno) and reads as the end
// of the stream.
class Source {
public:
    explicit Source(skf_dump_reader *reader) : reader_(reader)
    {
        if (reader->ahead_of != reader->in) {
            reader->ahead_of = reader->in;
            reader->ahead_at = reader->ahead_end = 0;
        }
    }

    int get()
    {
        if (reader_->ahead_at < reader_->ahead_end)
            return (unsigned char)reader_->ahead[reader_->ahead_at++];
        return refill();
    }
    // Gives back the byte get returned last.
    void unget(int c)
    {
        if (c != EOF)
            reader_->ahead_at--;
    }
    // Skips white space; the first other byte is left to read (EOF at the end).
    int skip_space()
    {
        int c;
        do {
            c = get();
        } while (c != EOF && is_space(c));
        unget(c);
        return c;
    }
    // A run of non-space bytes after white space, at most max of them: its length, or 0 when
    // there is none or it is longer. A blank that ends it is taken with it (whatever follows a
    // token skips blanks first); any other byte is left to read.
    size_t token(char *out, size_t max)
    {
        // Most tokens lie whole in the buffer with the blank that ends them: found there and
        // copied at once. Any other one is read byte by byte below, from the same place.
        const char *data = reader_->ahead.data();
        const char *p = data + reader_->ahead_at, *end = data + reader_->ahead_end;
        while (p < end && is_space((unsigned char)*p))
            p++;
        const char *start = p;
        const char *last = end - start > (ptrdiff_t)max ? start + max : end;
        while (p < last && !is_space((unsigned char)*p))
            p++;
        if (p < end && p > start && is_space((unsigned char)*p)) {
            size_t n = (size_t)(p - start);
            memcpy(out, start, n);
            out[n] = '\0';
            reader_->ahead_at = (size_t)(p - data) + (*p == ' ' ? 1 : 0);
            return n;
        }
        int c;
        do {
            c = get();
        } while (c != EOF && is_space(c));
        size_t n = 0;
        while (c != EOF && !is_space(c)) {
            if (n == max)
                return 0;
            out[n++] = (char)c;
            c = get();
        }
        if (c != ' ')
            unget(c);
        out[n] = '\0';
        return n;
    }
    // Exactly len bytes appended to out: those read ahead first, the rest from the stream.
    bool bytes(size_t len, std::string *out)
    {
        size_t ahead = reader_->ahead_end - reader_->ahead_at;
        if (ahead > len)
            ahead = len;
        out->append(reader_->ahead.data() + reader_->ahead_at, ahead);
        reader_->ahead_at += ahead;
        len -= ahead;
        while (len > 0) {
            size_t chunk = len < kStringChunk ? len : kStringChunk;
            size_t at = out->size();
            out->resize(at + chunk);
            errno = 0;
            size_t got = fread(&(*out)[at], 1, chunk, reader_->in);
            if (got != chunk) {
                fail();
                return false;
            }
            len -= chunk;
        }
        return true;
    }
    bool failed() const { return failed_; }

private:
    // The next block of the stream into the buffer and its first byte, or EOF.
    int refill()
    {
        if (reader_->ahead.size() < kAheadBlock)
            reader_->ahead.resize(kAheadBlock);
        errno = 0;
        size_t got = fread(reader_->ahead.data(), 1, kAheadBlock, reader_->in);
        reader_->ahead_at = reader_->ahead_end = 0;
        if (got == 0) {
            fail();
            return EOF;
        }
        reader_->ahead_end = got;
        reader_->ahead_at = 1;
        return (unsigned char)reader_->ahead[0];
    }
    void fail()
    {
        if (ferror(reader_->in) && !failed_) {
            failed_ = true;
            reader_->error = errno != 0 ? errno : EIO;
        }
    }

    skf_dump_reader *reader_;
    bool failed_ = false;
};

// ---- Numbers ----
// The value of every byte as a hexadecimal digit; kNotHex for the bytes that are none.
constexpr uint8_t kNotHex = 0x80;
struct Hex_Table {
    uint8_t value[256];
    constexpr Hex_Table() : value()
    {
        for (int c = 0; c < 256; c++)
            value[c] = c >= '0' && c <= '9'   ? (uint8_t)(c - '0')
                       : c >= 'a' && c <= 'f' ? (uint8_t)(c - 'a' + 10)
                       : c >= 'A' && c <= 'F' ? (uint8_t)(c - 'A' + 10)
                                              : kNotHex;
    }
};
constexpr Hex_Table kHex;

int hex_digit(char c)
{
    uint8_t digit = kHex.value[(unsigned char)c];
    return digit == kNotHex ? -1 : digit;
}

// Hexadecimal digits only (no sign, no prefix), at most max.
bool parse_hex(const char *text, uint64_t max, uint64_t *out)
{
    uint64_t value = 0;
    if (*text == '\0')
        return false;
    for (const char *p = text; *p != '\0'; p++) {
        int digit = hex_digit(*p);
        if (digit < 0 || value > (max - (uint64_t)digit) / 16)
            return false;
        value = value * 16 + (uint64_t)digit;
    }
    *out = value;
    return true;
}

bool read_hex(Source *in, uint64_t max, uint64_t *out)
{
    char text[kNumberTokenMax + 1];
    return in->token(text, kNumberTokenMax) > 0 && parse_hex(text, max, out);
}

// "%x": a 32-bit field.
bool read_x(Source *in, uint32_t *out)
{
    uint64_t value = 0;
    if (!read_hex(in, UINT32_MAX, &value))
        return false;
    *out = (uint32_t)value;
    return true;
}

// "%x" of a signed field: its two's complement.
bool read_x_signed(Source *in, int32_t *out)
{
    uint32_t value = 0;
    if (!read_x(in, &value))
        return false;
    *out = (int32_t)value;
    return true;
}

// "%x" of a 16-bit field.
bool read_x16(Source *in, uint16_t *out)
{
    uint64_t value = 0;
    if (!read_hex(in, UINT16_MAX, &value))
        return false;
    *out = (uint16_t)value;
    return true;
}

// "%lx": a 64-bit field.
bool read_lx(Source *in, uint64_t *out)
{
    return read_hex(in, UINT64_MAX, out);
}

// "%d": an optional minus sign and decimal digits, within 32 bits.
bool read_d(Source *in, int32_t *out)
{
    char text[kNumberTokenMax + 1];
    if (in->token(text, kNumberTokenMax) == 0)
        return false;
    const char *p = text;
    bool negative = *p == '-';
    if (negative)
        p++;
    if (*p == '\0')
        return false;
    int64_t value = 0;
    for (; *p != '\0'; p++) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + (*p - '0');
        if (value > (int64_t)INT32_MAX + 1)
            return false;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return false;
    *out = (int32_t)value;
    return true;
}

// Seconds "%lx" and microseconds "%x" of a time value.
bool read_timeval(Source *in, struct timeval *out)
{
    uint64_t seconds = 0;
    uint32_t micros = 0;
    if (!read_lx(in, &seconds) || !read_x(in, &micros))
        return false;
    out->tv_sec = (time_t)(int64_t)seconds;
    out->tv_usec = (suseconds_t)micros;
    return true;
}

// Seconds and microseconds of an inode time: both kept in 32 bits.
bool read_time32(Source *in, uint32_t *seconds, uint32_t *micros)
{
    uint64_t value = 0;
    if (!read_hex(in, UINT32_MAX, &value) || !read_x(in, micros))
        return false;
    *seconds = (uint32_t)value;
    return true;
}

// ---- Identifiers ----
// The dotted form that the dump writes, "%08x.%04x%04x.%02x%02x.%02x:%02x:%02x:%02x:%02x:%02x":
// a digit at every place but the separators.
constexpr char kDottedForm[] = "xxxxxxxx.xxxxxxxx.xxxx.xx:xx:xx:xx:xx:xx";
constexpr size_t kDottedLength = sizeof kDottedForm - 1;
constexpr size_t kDottedSeparators[] = {8, 17, 22, 25, 28, 31, 34, 37};
static_assert(sizeof(tbs_uuid_t) == 16, "an identifier has no padding to copy");

// The value of count digits at text; kNotHex is set in *bad when one of them is none.
uint32_t hex_value(const char *text, int count, uint8_t *bad)
{
    uint32_t value = 0;
    for (int i = 0; i < count; i++) {
        uint8_t digit = kHex.value[(unsigned char)text[i]];
        *bad |= digit;
        value = value << 4 | (digit & 15u);
    }
    return value;
}

// An identifier: the dotted form read here, as the identifier parser reads it; any other text
// (the compact form, or what the parser takes or refuses beyond the two forms) by the parser.
bool parse_id(const char *text, size_t length, tbs_uuid_t *out)
{
    bool dotted = length == kDottedLength;
    for (size_t i = 0; dotted && i < sizeof kDottedSeparators / sizeof kDottedSeparators[0]; i++)
        dotted = text[kDottedSeparators[i]] == kDottedForm[kDottedSeparators[i]];
    if (dotted) {
        uint8_t bad = 0;
        tbs_uuid_t id;
        id.time_low = hex_value(text, 8, &bad);
        id.time_mid = (uint16_t)hex_value(text + 9, 4, &bad);
        id.time_hi_and_version = (uint16_t)hex_value(text + 13, 4, &bad);
        id.clock_seq_hi_and_variant = (uint8_t)hex_value(text + 18, 2, &bad);
        id.clock_seq_low = (uint8_t)hex_value(text + 20, 2, &bad);
        for (int i = 0; i < 6; i++)
            id.node[i] = (uint8_t)hex_value(text + 23 + 3 * i, 2, &bad);
        if ((bad & kNotHex) == 0) {
            *out = id;
            return true;
        }
    }
    return tbs_str_to_uuid(text, out) == 0;
}

bool read_uuid(Source *in, tbs_uuid_t *out)
{
    char text[SKF_DB_DUMP_ID_TOKEN_MAX + 1];
    size_t length = in->token(text, SKF_DB_DUMP_ID_TOKEN_MAX);
    return length > 0 && parse_id(text, length, out);
}

bool read_oid(Source *in, tbs_oid_t *out)
{
    static_assert(sizeof(tbs_oid_t) == sizeof(tbs_uuid_t), "one layout");
    tbs_uuid_t id;
    if (!read_uuid(in, &id))
        return false;
    memcpy(out, &id, sizeof id);
    return true;
}

// The security identifiers read last by this thread, with their texts: a dump names few owners
// and groups, and the identifier of a text is the same every time it is parsed, so a text read
// again is not parsed again. Two of them: an inode names its owner and then its group.
struct Sid_Memo {
    size_t length[2];
    char text[2][SKF_DB_DUMP_SID_TOKEN_MAX + 1];
    credutl_sid_t sid[2];
    int next;
};
thread_local Sid_Memo sid_memo;

bool read_sid(Source *in, credutl_sid_t *out)
{
    char text[SKF_DB_DUMP_SID_TOKEN_MAX + 1];
    size_t length = in->token(text, SKF_DB_DUMP_SID_TOKEN_MAX);
    if (length == 0)
        return false;
    Sid_Memo &memo = sid_memo;
    for (int i = 0; i < 2; i++)
        if (memo.length[i] == length && memcmp(memo.text[i], text, length) == 0) {
            *out = memo.sid[i];
            return true;
        }
    credutl_sid_t sid;
    memset(&sid, 0, sizeof sid);
    if (credutl_str_to_sid(text, &sid) != 0)
        return false;
    int slot = memo.next;
    memo.next = 1 - slot;
    memo.length[slot] = length;
    memcpy(memo.text[slot], text, length);
    memo.sid[slot] = sid;
    *out = sid;
    return true;
}

// ---- Strings ----
// The string field: decimal length, ":", that many bytes. A length above max is refused before a
// byte of it is read; a name or text (not binary) may not hold a NUL byte, which no stored value
// holds and which would cut it short.
bool read_string_buf(Source *in, size_t max, bool binary, std::string *storage, skf_dump_str *out)
{
    if (in->skip_space() == EOF)
        return false;
    uint64_t length = 0;
    size_t digits = 0;
    int c;
    while ((c = in->get()) >= '0' && c <= '9') {
        if (++digits > kLengthDigitsMax)
            return false;
        length = length * 10 + (uint64_t)(c - '0');
    }
    if (digits == 0 || c != ':' || length > max)
        return false;
    storage->clear();
    if (!in->bytes((size_t)length, storage))
        return false;
    if (!binary && memchr(storage->data(), '\0', storage->size()) != nullptr)
        return false;
    out->bytes = storage->data();
    out->len = storage->size();
    return true;
}

// After the last field: blanks, then the line's newline or the end of the stream.
bool read_line_end(Source *in)
{
    int c;
    do {
        c = in->get();
    } while (c == ' ' || c == '\t' || c == '\r');
    return c == '\n' || (c == EOF && !in->failed());
}

// FS: the file status cleared, then its eleven fields.
bool read_fstat(Source *in, tbs_fstat_db_t *fs)
{
    memset(fs, 0, sizeof *fs);
    return read_x(in, &fs->type) && read_x(in, &fs->mode) && read_x(in, &fs->ino) &&
           read_timeval(in, &fs->atime) && read_timeval(in, &fs->mtime) &&
           read_timeval(in, &fs->ctime) && read_timeval(in, &fs->xtime);
}

// A count of a list and the list, each entry read by one call of read_one.
template <typename T, typename F>
bool read_list(Source *in, std::vector<T> *list, uint32_t *count, F read_one)
{
    list->clear();
    if (!read_x(in, count) || *count > (uint32_t)INT32_MAX)
        return false;
    for (uint32_t i = 0; i < *count; i++) {
        T value;
        if (!read_one(in, &value))
            return false;
        list->push_back(value);
    }
    return true;
}

// ---- One reader per line kind ----
bool read_ver(Source *in, skf_dump_reader *, skf_dump_line *line)
{
    skf_dump_ver *v = &line->ver;
    return read_d(in, &v->format) && read_d(in, &v->number) && read_x(in, &v->stamp);
}

bool read_vob(Source *in, skf_dump_reader *r, skf_dump_line *line)
{
    skf_dump_vob *v = &line->vob;
    return read_uuid(in, &v->replica_uuid) &&
           read_string_buf(in, SKF_DB_DUMP_VOB_NAME_MAX, false, &r->strings[0], &v->name) &&
           read_x(in, &v->setwork) && read_x(in, &v->hlink);
}

bool read_inode(Source *in, skf_dump_reader *r, skf_dump_line *line)
{
    skf_dump_inode *v = &line->inode;
    return read_uuid(in, &v->vob_uuid) && read_oid(in, &v->oid) && read_x(in, &v->mtype) &&
           read_x(in, &v->type) && read_x(in, &v->mode) && read_sid(in, &v->usid) &&
           read_sid(in, &v->gsid) && read_lx(in, &v->size) &&
           read_time32(in, &v->atime_sec, &v->atime_usec) &&
           read_time32(in, &v->mtime_sec, &v->mtime_usec) &&
           read_time32(in, &v->ctime_sec, &v->ctime_usec) &&
           read_time32(in, &v->xtime_sec, &v->xtime_usec) &&
           read_string_buf(in, SKF_DB_DUMP_INODE_TEXT_MAX, false, &r->strings[0], &v->text);
}

bool read_name(Source *in, skf_dump_reader *r, skf_dump_line *line)
{
    skf_dump_name *v = &line->name;
    return read_uuid(in, &v->vob_uuid) && read_oid(in, &v->dir_oid) &&
           read_string_buf(in, SKF_DB_DUMP_NAME_MAX, false, &r->strings[0], &v->name) &&
           read_oid(in, &v->target_oid) && read_x(in, &v->state[0]) && read_x(in, &v->state[1]) &&
           read_x(in, &v->state[2]) && read_oid(in, &v->hijack_oid1) &&
           read_oid(in, &v->hijack_oid2);
}

bool read_cr(Source *in, skf_dump_reader *r, skf_dump_line *line)
{
    skf_dump_cr *v = &line->cr;
    if (!read_x_signed(in, &v->format_version) ||
        !read_string_buf(in, SIZE_MAX, true, &r->strings[0], &v->blob))
        return false;
    // The derived objects come in pairs: the VOB uuid, then the oid.
    std::vector<tbs_uuid_t> *do_vobs = &r->uuids[0];
    do_vobs->clear();
    auto pair = [do_vobs](Source *s, tbs_oid_t *oid) {
        tbs_uuid_t uuid;
        if (!read_uuid(s, &uuid) || !read_oid(s, oid))
            return false;
        do_vobs->push_back(uuid);
        return true;
    };
    if (!read_list(in, &r->oids[0], &v->do_count, pair) ||
        !read_list(in, &r->oids[1], &v->sub_do_count, read_oid) ||
        !read_list(in, &r->uuids[1], &v->unelevated_count, read_uuid))
        return false;
    v->do_vob_uuids = r->uuids[0].data();
    v->do_oids = r->oids[0].data();
    v->sub_do_oids = r->oids[1].data();
    v->unelevated_uuids = r->uuids[1].data();
    return true;
}

bool read_setwork(Source *in, skf_dump_reader *r, skf_dump_line *line)
{
    skf_dump_setwork *v = &line->setwork;
    if (!read_list(in, &r->uuids[0], &v->count, read_uuid))
        return false;
    v->uuids = r->uuids[0].data();
    return true;
}

bool read_vns_view(Source *in, skf_dump_reader *, skf_dump_line *line)
{
    skf_dump_vns_view *v = &line->vns_view;
    return read_uuid(in, &v->uuid) && read_x(in, &v->gn) && read_x(in, &v->create_gn);
}

bool read_lr_scope(Source *in, skf_dump_reader *r, skf_dump_line *line)
{
    skf_dump_lr_scope *v = &line->lr_scope;
    return read_oid(in, &v->oid) && read_x(in, &v->gn) && read_x(in, &v->done_gn) &&
           read_x16(in, &v->spare) && read_x16(in, &v->state) &&
           read_string_buf(in, SKF_DB_DUMP_SCOPE_NAME_MAX, false, &r->strings[0], &v->name);
}

bool read_vns_element(Source *in, skf_dump_reader *, skf_dump_line *line)
{
    skf_dump_vns_element *v = &line->vns_element;
    return read_uuid(in, &v->vob_uuid) && read_oid(in, &v->elem_oid) &&
           read_oid(in, &v->co_ver_oid) && read_x(in, &v->mtype) && read_timeval(in, &v->time) &&
           read_x_signed(in, &v->checked_out) && read_fstat(in, &v->fstat);
}

bool read_vns_root_dir(Source *in, skf_dump_reader *, skf_dump_line *line)
{
    skf_dump_vns_root_dir *v = &line->vns_root_dir;
    return read_uuid(in, &v->vob_uuid) && read_oid(in, &v->elem_oid) && read_oid(in, &v->ver_oid) &&
           read_oid(in, &v->scope_oid) && read_x(in, &v->scope_gn) && read_timeval(in, &v->time) &&
           read_x(in, &v->valid) && read_x(in, &v->rddir_done) && read_x(in, &v->stale) &&
           read_x(in, &v->saved) && read_fstat(in, &v->fstat);
}

bool read_vns_version(Source *in, skf_dump_reader *r, skf_dump_line *line)
{
    skf_dump_vns_version *v = &line->vns_version;
    uint64_t size = 0;
    if (!(read_uuid(in, &v->vob_uuid) && read_oid(in, &v->parent_oid) &&
          read_oid(in, &v->elem_oid) && read_oid(in, &v->ver_oid) && read_oid(in, &v->scope_oid) &&
          read_x(in, &v->scope_gn) && read_x(in, &v->mtype) && read_timeval(in, &v->time) &&
          read_x(in, &v->valid) && read_x(in, &v->rddir_done) && read_x(in, &v->stale) &&
          read_x(in, &v->saved) && read_lx(in, &size) && read_fstat(in, &v->fstat)))
        return false;
    v->size = (int64_t)size;
    return read_string_buf(in, SKF_DB_DUMP_VER_NAME_MAX, false, &r->strings[0], &v->name);
}

bool read_vns_slink(Source *in, skf_dump_reader *r, skf_dump_line *line)
{
    skf_dump_vns_slink *v = &line->vns_slink;
    return read_uuid(in, &v->vob_uuid) && read_oid(in, &v->parent_oid) &&
           read_oid(in, &v->link_oid) && read_oid(in, &v->scope_oid) && read_x(in, &v->scope_gn) &&
           read_timeval(in, &v->time) && read_x(in, &v->valid) && read_fstat(in, &v->fstat) &&
           read_string_buf(in, SKF_DB_DUMP_SLINK_NAME_MAX, false, &r->strings[0], &v->name) &&
           read_string_buf(in, SKF_DB_DUMP_SLINK_TEXT_MAX, false, &r->strings[1], &v->text);
}

bool read_eof(Source *, skf_dump_reader *, skf_dump_line *)
{
    return true;
}

using Field_Reader = bool (*)(Source *, skf_dump_reader *, skf_dump_line *);

// Indexed by skf_dump_kind.
const Field_Reader field_readers[] = {
    read_ver,         read_vob,       read_inode,    read_name,        read_cr,
    read_setwork,     read_vns_view,  read_lr_scope, read_vns_element, read_vns_root_dir,
    read_vns_version, read_vns_slink, read_eof,
};
static_assert(sizeof field_readers / sizeof field_readers[0] == SKF_DUMP_KINDS, "one per kind");

skf_dump_read_result outcome(const Source &in, bool read)
{
    if (in.failed())
        return SKF_DUMP_READ_FAILED;
    return read ? SKF_DUMP_READ_OK : SKF_DUMP_READ_BAD;
}

}  // namespace

skf_dump_read_result skf_db_dump_read_keyword(skf_dump_reader *reader,
                                              char keyword[SKF_DB_DUMP_KEYWORD_MAX + 1])
{
    Source in(reader);
    keyword[0] = '\0';
    if (in.skip_space() == EOF)
        return in.failed() ? SKF_DUMP_READ_FAILED : SKF_DUMP_READ_END;
    return outcome(in, in.token(keyword, SKF_DB_DUMP_KEYWORD_MAX) > 0);
}

skf_dump_read_result skf_db_dump_read_fields(skf_dump_reader *reader, int kind, skf_dump_line *line)
{
    Source in(reader);
    memset(line, 0, sizeof *line);
    line->kind = kind;
    if (kind < 0 || kind >= SKF_DUMP_KINDS)
        return SKF_DUMP_READ_BAD;
    bool read = field_readers[kind](&in, reader, line) && read_line_end(&in);
    return outcome(in, read);
}

skf_dump_read_result skf_db_dump_read_line(skf_dump_reader *reader, skf_dump_line *line)
{
    char keyword[SKF_DB_DUMP_KEYWORD_MAX + 1];
    skf_dump_read_result result = skf_db_dump_read_keyword(reader, keyword);
    if (result != SKF_DUMP_READ_OK) {
        memset(line, 0, sizeof *line);
        line->kind = -1;
        return result;
    }
    return skf_db_dump_read_fields(reader, skf_db_dump_kind_of(keyword), line);
}
