// The lines of the dump as text: the keyword table and one formatter per line kind, each
// building the whole line from its values so that the writer can put it out in one piece. The
// line is the caller's and is overwritten, so that one buffer serves every line of a dump.
#include <string.h>

#include <string>

#include "skfdb/skfdb_dump.h"

const char *const skf_db_dump_keywords[SKF_DUMP_KINDS] = {
    "Ver",      "Vob",         "Inode",        "Name",        "Cr",        "Setwork", "Vns-View",
    "Lr-Scope", "Vns-Element", "Vns-Root-Dir", "Vns-Version", "Vns-Slink", "Eof",
};

int skf_db_dump_kind_of(const char *keyword)
{
    for (int kind = 0; kind < SKF_DUMP_KINDS; kind++)
        if (strcmp(keyword, skf_db_dump_keywords[kind]) == 0)
            return kind;
    return -1;
}

namespace {

// The fields are written straight into the line through a cursor: each formatter first makes
// room for the longest text its values can give (bound), then writes, then cuts the line to
// what was written. Numbers are converted through tables, never through a format string; the
// texts are exactly those of the format strings named at each writer.
constexpr char kDigits[] = "0123456789abcdef";

// The two hexadecimal digits of every byte value.
struct hex_pairs {
    char text[256][2];
    constexpr hex_pairs() : text()
    {
        for (int i = 0; i < 256; i++) {
            text[i][0] = kDigits[i >> 4];
            text[i][1] = kDigits[i & 15];
        }
    }
};
constexpr hex_pairs kPairs;

// Longest texts of the fields, each with its leading blank.
enum : size_t {
    HEX_MAX = 1 + 8,
    HEX64_MAX = 1 + 16,
    ID_MAX = TBS_UUID_STR_SIZE,          // blank and the 40 characters of the dotted form
    SID_MAX = CREDUTL_SID_STR_SIZE,      // blank and the longest raw form
    STR_HEAD_MAX = 1 + 20 + 1,           // " %ld:" before the bytes
    TIME_MAX = HEX64_MAX + HEX_MAX,
    FSTAT_MAX = 3 * HEX_MAX + 4 * TIME_MAX,
    KEYWORD_MAX = 16,
};

// The line cleared and made room for bound bytes; the cursor at its start.
char *begin(std::string *line, size_t bound)
{
    line->resize(bound);
    return &(*line)[0];
}

// The line cut at the cursor, then its end.
void finish(std::string *line, char *at)
{
    *at++ = '\n';
    line->resize(static_cast<size_t>(at - line->data()));
}

char *keyword(char *at, int kind)
{
    for (const char *k = skf_db_dump_keywords[kind]; *k != '\0'; k++)
        *at++ = *k;
    return at;
}

char *pair(char *at, uint8_t value)
{
    at[0] = kPairs.text[value][0];
    at[1] = kPairs.text[value][1];
    return at + 2;
}

// " %x" and " %lx": the digits without leading zeros.
char *hex(char *at, uint64_t value)
{
    int digits = value == 0 ? 1 : (67 - __builtin_clzll(value)) / 4;
    *at++ = ' ';
    int i = digits;
    for (; i >= 2; i -= 2, value >>= 8) {
        at[i - 2] = kPairs.text[value & 0xff][0];
        at[i - 1] = kPairs.text[value & 0xff][1];
    }
    if (i == 1)
        at[0] = kDigits[value & 15];
    return at + digits;
}

char *hex32(char *at, uint32_t value)
{
    return hex(at, value);
}

// " %lx" of a 64-bit value.
char *hex64(char *at, uint64_t value)
{
    return hex(at, value);
}

// The dotted form "%08x.%04hx%04hx.%02x%02x.%02x:%02x:%02x:%02x:%02x:%02x" of a uuid or an
// oid (the two share their layout), after a blank.
template <typename Id>
char *id(char *at, const Id *value)
{
    *at++ = ' ';
    at = pair(at, (uint8_t)(value->time_low >> 24));
    at = pair(at, (uint8_t)(value->time_low >> 16));
    at = pair(at, (uint8_t)(value->time_low >> 8));
    at = pair(at, (uint8_t)value->time_low);
    *at++ = '.';
    at = pair(at, (uint8_t)(value->time_mid >> 8));
    at = pair(at, (uint8_t)value->time_mid);
    at = pair(at, (uint8_t)(value->time_hi_and_version >> 8));
    at = pair(at, (uint8_t)value->time_hi_and_version);
    *at++ = '.';
    at = pair(at, value->clock_seq_hi_and_variant);
    at = pair(at, value->clock_seq_low);
    *at++ = '.';
    for (int i = 0; i < 6; i++) {
        if (i > 0)
            *at++ = ':';
        at = pair(at, value->node[i]);
    }
    return at;
}

// An id with its text, for ids that come again and again: the uuid of the VOB in almost every
// line, the oid of a directory in the lines of its entries, the null oid of fields left empty.
template <typename Id>
struct id_memo {
    static_assert(sizeof(Id) == 16, "ids are 16 bytes");
    unsigned char raw[sizeof(Id)] = {};
    char text[ID_MAX] = {};
    bool valid = false;
};

// id(), the text taken from the memo when the value is the one written last through it.
template <typename Id>
char *id_again(char *at, const Id *value, id_memo<Id> *memo)
{
    if (!memo->valid || memcmp(memo->raw, value, sizeof(Id)) != 0) {
        id(memo->text, value);   // the dotted form has a fixed length
        memcpy(memo->raw, value, sizeof(Id));
        memo->valid = true;
    }
    memcpy(at, memo->text, ID_MAX);
    return at + ID_MAX;
}

char *uuid(char *at, const tbs_uuid_t *value)
{
    static thread_local id_memo<tbs_uuid_t> memo;
    return id_again(at, value, &memo);
}

char *oid(char *at, const tbs_oid_t *value)
{
    return id(at, value);
}

// The memos of the oid fields whose value the line before has most often: a directory's oid in
// the lines of its entries, the scope and hijack oids, mostly null.
enum { MEMO_DIR, MEMO_SCOPE, MEMO_HIJACK1, MEMO_HIJACK2, MEMOS };
char *oid(char *at, const tbs_oid_t *value, int field)
{
    static thread_local id_memo<tbs_oid_t> memos[MEMOS];
    return id_again(at, value, &memos[field]);
}

// " %d" of a small signed number.
char *decimal(char *at, long value)
{
    char text[24];
    int n = 0;
    unsigned long magnitude = value < 0 ? 0ul - (unsigned long)value : (unsigned long)value;
    do {
        text[n++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *at++ = '-';
    while (n > 0)
        *at++ = text[--n];
    return at;
}

// The raw form "SID:<type>.<hex pairs>" after a blank: the type as a signed 8-bit number, then
// the payload of a well-formed length (none for a malformed one).
char *sid(char *at, const credutl_sid_t *value)
{
    *at++ = ' ';
    for (const char *p = "SID:"; *p != '\0'; p++)
        *at++ = *p;
    at = decimal(at, (int8_t)value->type);
    *at++ = '.';
    bool valid = value->length >= CREDUTL_SID_MIN_LEN && value->length <= CREDUTL_SID_MAX_LEN;
    int count = valid ? value->length - CREDUTL_SID_MIN_LEN : 0;
    for (int i = 0; i < count; i++)
        at = pair(at, value->payload[i]);
    return at;
}

// A string field: SKF_DB_DUMP_STRING_FORMAT (" %ld:") and the bytes.
char *str(char *at, skf_dump_str value)
{
    *at++ = ' ';
    at = decimal(at, (long)value.len);
    *at++ = ':';
    if (value.len > 0)
        memcpy(at, value.bytes, value.len);
    return at + value.len;
}

// Seconds "%lx" and microseconds "%x" of a time value.
char *timeval_fields(char *at, const struct timeval *time)
{
    at = hex64(at, (uint64_t)(int64_t)time->tv_sec);
    return hex32(at, (uint32_t)time->tv_usec);
}

// FS: type, mode, inode number, then access, modification, change and creation time.
char *fstat_fields(char *at, const tbs_fstat_db_t *fs)
{
    at = hex32(at, fs->type);
    at = hex32(at, fs->mode);
    at = hex32(at, fs->ino);
    at = timeval_fields(at, &fs->atime);
    at = timeval_fields(at, &fs->mtime);
    at = timeval_fields(at, &fs->ctime);
    return timeval_fields(at, &fs->xtime);
}

size_t str_max(skf_dump_str value)
{
    return STR_HEAD_MAX + value.len;
}

}  // namespace

void skf_db_dump_fmt_str(std::string *line, skf_dump_str value)
{
    size_t old = line->size();
    line->resize(old + str_max(value));
    char *at = str(&(*line)[old], value);
    line->resize(static_cast<size_t>(at - line->data()));
}

void skf_db_dump_fmt_vob(std::string *line, const skf_dump_vob *vob)
{
    char *at = begin(line, KEYWORD_MAX + ID_MAX + str_max(vob->name) + 2 * HEX_MAX);
    at = keyword(at, SKF_DUMP_VOB);
    at = uuid(at, &vob->replica_uuid);
    at = str(at, vob->name);
    at = hex32(at, vob->setwork);
    at = hex32(at, vob->hlink);
    finish(line, at);
}

void skf_db_dump_fmt_inode(std::string *line, const skf_dump_inode *inode)
{
    char *at = begin(line, KEYWORD_MAX + 2 * ID_MAX + 2 * SID_MAX + 11 * HEX_MAX + HEX64_MAX +
                               str_max(inode->text));
    at = keyword(at, SKF_DUMP_INODE);
    at = uuid(at, &inode->vob_uuid);
    at = oid(at, &inode->oid);
    at = hex32(at, inode->mtype);
    at = hex32(at, inode->type);
    at = hex32(at, inode->mode);
    at = sid(at, &inode->usid);
    at = sid(at, &inode->gsid);
    at = hex64(at, inode->size);
    at = hex32(at, inode->atime_sec);
    at = hex32(at, inode->atime_usec);
    at = hex32(at, inode->mtime_sec);
    at = hex32(at, inode->mtime_usec);
    at = hex32(at, inode->ctime_sec);
    at = hex32(at, inode->ctime_usec);
    at = hex32(at, inode->xtime_sec);
    at = hex32(at, inode->xtime_usec);
    at = str(at, inode->text);
    finish(line, at);
}

void skf_db_dump_fmt_name(std::string *line, const skf_dump_name *name)
{
    char *at = begin(line, KEYWORD_MAX + 5 * ID_MAX + str_max(name->name) + 3 * HEX_MAX);
    at = keyword(at, SKF_DUMP_NAME);
    at = uuid(at, &name->vob_uuid);
    at = oid(at, &name->dir_oid, MEMO_DIR);
    at = str(at, name->name);
    at = oid(at, &name->target_oid);
    for (uint32_t bit : name->state)
        at = hex32(at, bit);
    at = oid(at, &name->hijack_oid1, MEMO_HIJACK1);
    at = oid(at, &name->hijack_oid2, MEMO_HIJACK2);
    finish(line, at);
}

void skf_db_dump_fmt_cr(std::string *line, const skf_dump_cr *cr)
{
    size_t ids = 2 * (size_t)cr->do_count + cr->sub_do_count + cr->unelevated_count;
    char *at = begin(line, KEYWORD_MAX + 4 * HEX_MAX + str_max(cr->blob) + ids * ID_MAX);
    at = keyword(at, SKF_DUMP_CR);
    at = hex32(at, (uint32_t)cr->format_version);
    at = str(at, cr->blob);
    at = hex32(at, cr->do_count);
    for (uint32_t i = 0; i < cr->do_count; i++) {
        at = uuid(at, &cr->do_vob_uuids[i]);
        at = oid(at, &cr->do_oids[i]);
    }
    at = hex32(at, cr->sub_do_count);
    for (uint32_t i = 0; i < cr->sub_do_count; i++)
        at = oid(at, &cr->sub_do_oids[i]);
    at = hex32(at, cr->unelevated_count);
    for (uint32_t i = 0; i < cr->unelevated_count; i++)
        at = uuid(at, &cr->unelevated_uuids[i]);
    finish(line, at);
}

void skf_db_dump_fmt_vns_view(std::string *line, const skf_dump_vns_view *view)
{
    char *at = begin(line, KEYWORD_MAX + ID_MAX + 2 * HEX_MAX);
    at = keyword(at, SKF_DUMP_VNS_VIEW);
    at = uuid(at, &view->uuid);
    at = hex32(at, view->gn);
    at = hex32(at, view->create_gn);
    finish(line, at);
}

void skf_db_dump_fmt_lr_scope(std::string *line, const skf_dump_lr_scope *scope)
{
    char *at = begin(line, KEYWORD_MAX + ID_MAX + 4 * HEX_MAX + str_max(scope->name));
    at = keyword(at, SKF_DUMP_LR_SCOPE);
    at = oid(at, &scope->oid);
    at = hex32(at, scope->gn);
    at = hex32(at, scope->done_gn);
    at = hex32(at, scope->spare);
    at = hex32(at, scope->state);
    at = str(at, scope->name);
    finish(line, at);
}

void skf_db_dump_fmt_vns_element(std::string *line, const skf_dump_vns_element *elem)
{
    char *at = begin(line, KEYWORD_MAX + 3 * ID_MAX + 2 * HEX_MAX + TIME_MAX + FSTAT_MAX);
    at = keyword(at, SKF_DUMP_VNS_ELEMENT);
    at = uuid(at, &elem->vob_uuid);
    at = oid(at, &elem->elem_oid);
    at = oid(at, &elem->co_ver_oid);
    at = hex32(at, elem->mtype);
    at = timeval_fields(at, &elem->time);
    at = hex32(at, (uint32_t)elem->checked_out);
    at = fstat_fields(at, &elem->fstat);
    finish(line, at);
}

void skf_db_dump_fmt_vns_root_dir(std::string *line, const skf_dump_vns_root_dir *root)
{
    char *at = begin(line, KEYWORD_MAX + 4 * ID_MAX + 5 * HEX_MAX + TIME_MAX + FSTAT_MAX);
    at = keyword(at, SKF_DUMP_VNS_ROOT_DIR);
    at = uuid(at, &root->vob_uuid);
    at = oid(at, &root->elem_oid);
    at = oid(at, &root->ver_oid);
    at = oid(at, &root->scope_oid);
    at = hex32(at, root->scope_gn);
    at = timeval_fields(at, &root->time);
    at = hex32(at, root->valid);
    at = hex32(at, root->rddir_done);
    at = hex32(at, root->stale);
    at = hex32(at, root->saved);
    at = fstat_fields(at, &root->fstat);
    finish(line, at);
}

void skf_db_dump_fmt_vns_version(std::string *line, const skf_dump_vns_version *ver)
{
    char *at = begin(line, KEYWORD_MAX + 5 * ID_MAX + 6 * HEX_MAX + TIME_MAX + HEX64_MAX +
                               FSTAT_MAX + 1 + str_max(ver->name));
    at = keyword(at, SKF_DUMP_VNS_VERSION);
    at = uuid(at, &ver->vob_uuid);
    at = oid(at, &ver->parent_oid, MEMO_DIR);
    at = oid(at, &ver->elem_oid);
    at = oid(at, &ver->ver_oid);
    at = oid(at, &ver->scope_oid, MEMO_SCOPE);
    at = hex32(at, ver->scope_gn);
    at = hex32(at, ver->mtype);
    at = timeval_fields(at, &ver->time);
    at = hex32(at, ver->valid);
    at = hex32(at, ver->rddir_done);
    at = hex32(at, ver->stale);
    at = hex32(at, ver->saved);
    at = hex64(at, (uint64_t)ver->size);
    at = fstat_fields(at, &ver->fstat);
    *at++ = ' ';   // the name stands after two blanks
    at = str(at, ver->name);
    finish(line, at);
}

void skf_db_dump_fmt_vns_slink(std::string *line, const skf_dump_vns_slink *slink)
{
    char *at = begin(line, KEYWORD_MAX + 4 * ID_MAX + 2 * HEX_MAX + TIME_MAX + FSTAT_MAX + 1 +
                               str_max(slink->name) + str_max(slink->text));
    at = keyword(at, SKF_DUMP_VNS_SLINK);
    at = uuid(at, &slink->vob_uuid);
    at = oid(at, &slink->parent_oid);
    at = oid(at, &slink->link_oid);
    at = oid(at, &slink->scope_oid);
    at = hex32(at, slink->scope_gn);
    at = timeval_fields(at, &slink->time);
    at = hex32(at, slink->valid);
    at = fstat_fields(at, &slink->fstat);
    *at++ = ' ';   // the name stands after two blanks
    at = str(at, slink->name);
    at = str(at, slink->text);
    finish(line, at);
}
