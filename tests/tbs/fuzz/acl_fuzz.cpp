// Fuzz target over the ACL text readers and the XDR decoders of ACLs. The first byte picks
// what the rest of the input is fed to: the ACL, SID ACL or role-map file reader, a run of SID
// ACL fragments (each decoded with the number of entries held so far), or the handle and
// stored-form decoders. Every input must be read or refused without a crash or a leak; what
// is read must print (or encode) and read back to an equal ACL.
// Built as a libFuzzer program with clang (tests/tbs/tests.cmake), driven by acl_fuzz_replay
// otherwise; run: acl_fuzz -max_total_time=60
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "acl_int.h"
#include "ez/xdrstg.h"
#include "ks/imsg.h"
#include "ks/stg.h"
#include "tbs/acl.h"
#include "tbs/acl_rolemap.h"
#include "tbs/acl_text.h"
#include "tbs/acl_xdr.h"

namespace {

// A caller's table naming every specific right, and a generic map over some of them.
const strutl_flag_name_t kNames[] = {
    {"r0", 1u << 0},   {"r1", 1u << 1},   {"r2", 1u << 2},   {"r3", 1u << 3},
    {"r4", 1u << 4},   {"r5", 1u << 5},   {"r6", 1u << 6},   {"r7", 1u << 7},
    {"r8", 1u << 8},   {"r9", 1u << 9},   {"r10", 1u << 10}, {"r11", 1u << 11},
    {"r12", 1u << 12}, {"r13", 1u << 13}, {"r14", 1u << 14}, {"r15", 1u << 15},
};
const int kNameCount = 16;
const tbs_acl_generic_map_t kMap = {0x0003, 0x0030, 0x0100, 0x0FFF};

// The input being run, shown when a check fails.
const uint8_t *g_input;
size_t g_input_size;

void check_at(bool ok, int line)
{
    if (ok)
        return;
    fprintf(stderr, "acl_fuzz: check failed at line %d on the input:\n", line);
    for (size_t i = 0; i < g_input_size; i++) {
        uint8_t c = g_input[i];
        if (c >= 0x20 && c < 0x7f && c != '\\')
            fputc(c, stderr);
        else
            fprintf(stderr, "\\x%02x", c);
    }
    fputc('\n', stderr);
    abort();
}
#define check(ok) check_at((ok), __LINE__)

FILE *stream_of(const uint8_t *data, size_t size)
{
    // A stream over a copy, so the reader may take it as text of any length (0 included).
    return fmemopen(size > 0 ? const_cast<uint8_t *>(data) : nullptr, size > 0 ? size : 1, "r");
}

// Whether every line of a printed text fits the readers (a printed line may be longer than
// the line it was read from: account names, permission names).
bool lines_fit(const char *text)
{
    size_t run = 0;
    for (const char *p = text; *p != '\0'; p++) {
        run = *p == '\n' ? 0 : run + 1;
        if (run > TBS_ACL_MAX_LINE)
            return false;
    }
    return true;
}

// Prints a name ACL in its file form into a heap text (caller frees).
char *print_name_acl(tbs_acl_h_t acl)
{
    char *text = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&text, &len);
    check(out != nullptr);
    char id[TBS_ACL_ID_TEXT_SIZE];
    for (uint64_t i = 0; i < tbs_acl_num_entries(acl); i++) {
        check(tbs_acl_utl_id_to_str(&acl->entries[i].id, sizeof id, id) == 0);
        fprintf(out, "%s %s\n", id,
                tbs_acl_utl_perm_set_to_str(acl->entries[i].perms, kNames, kNameCount, &kMap));
    }
    fclose(out);
    return text;
}

tbs_acl_h_t read_name_text(const char *text)
{
    FILE *f = fmemopen(const_cast<char *>(text), strlen(text) + 1, "r");
    check(f != nullptr);
    tbs_acl_h_t acl = nullptr;
    check(tbs_acl_parse_stream(f, "printed", kNames, kNameCount, &kMap, &acl) == 0);
    fclose(f);
    return acl;
}

// A printed and re-read ACL may differ from what was read first: it may name wider groups of
// rights, and a domain that ends in blanks loses them (identities are stripped). Read once
// more, it stays the same.
void name_text(const uint8_t *data, size_t size)
{
    FILE *f = stream_of(data, size);
    if (f == nullptr)
        return;
    tbs_acl_h_t acl = nullptr;
    tbs_status_t status = tbs_acl_parse_stream(f, "input", kNames, kNameCount, &kMap, &acl);
    fclose(f);
    if (status != 0) {
        check(acl == nullptr);
        return;
    }
    char *t1 = print_name_acl(acl);
    tbs_acl_h_t again = lines_fit(t1) ? read_name_text(t1) : nullptr;
    char *t2 = again != nullptr ? print_name_acl(again) : nullptr;
    tbs_acl_h_t third = t2 != nullptr && lines_fit(t2) ? read_name_text(t2) : nullptr;
    if (third == nullptr) {
        free(t1);
        free(t2);
        tbs_acl_free(&acl);
        tbs_acl_free(&again);
        return;
    }
    check(tbs_acl_cmp_acl(&again, &third) == 1 && tbs_acl_cmp_acl(&third, &again) == 1);
    free(t1);
    free(t2);
    tbs_acl_free(&acl);
    tbs_acl_free(&again);
    tbs_acl_free(&third);
}

// Writes with the given writer into a heap text and reads it back with the given reader; null
// when the text has a line too long to read.
template <typename H, typename W, typename R>
H rewrite(H value, W write, R read)
{
    if (value == nullptr)
        return nullptr;
    char *text = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&text, &len);
    check(out != nullptr && write(out, value) == 0);
    fclose(out);
    if (!lines_fit(text)) {
        free(text);
        return nullptr;
    }
    FILE *in = fmemopen(text, len + 1, "r");
    check(in != nullptr);
    H back = nullptr;
    check(read(in, &back) == 0);
    fclose(in);
    free(text);
    return back;
}

void sid_text(const uint8_t *data, size_t size)
{
    FILE *f = stream_of(data, size);
    if (f == nullptr)
        return;
    tbs_sid_acl_h_t acl = nullptr;
    tbs_status_t status = tbs_sid_acl_parse_stream(f, "input", kNames, kNameCount, &kMap, &acl);
    fclose(f);
    if (status != 0) {
        check(acl == nullptr);
        return;
    }
    auto write = [](FILE *out, tbs_sid_acl_h_t a) {
        return tbs_sid_acl_utl_output(out, a, kNames, kNameCount, &kMap);
    };
    auto read = [](FILE *in, tbs_sid_acl_h_t *a) {
        return tbs_sid_acl_parse_stream(in, "printed", kNames, kNameCount, &kMap, a);
    };
    tbs_sid_acl_h_t again = rewrite(acl, write, read);
    tbs_sid_acl_h_t third = rewrite(again, write, read);
    if (third != nullptr)
        check(tbs_sid_acl_cmp_acl(&again, &third) == 1 && tbs_sid_acl_cmp_acl(&third, &again) == 1);
    tbs_sid_acl_free(&acl);
    tbs_sid_acl_free(&again);
    tbs_sid_acl_free(&third);
}

void rolemap_text(const uint8_t *data, size_t size)
{
    FILE *f = stream_of(data, size);
    if (f == nullptr)
        return;
    tbs_rolemap_acl_h_t map = nullptr;
    tbs_status_t status = tbs_rolemap_acl_parse_stream(f, "input", &map);
    fclose(f);
    if (status != 0) {
        check(map == nullptr);
        return;
    }
    tbs_rolemap_acl_h_t again = rewrite(
        map, tbs_rolemap_acl_utl_output,
        [](FILE *in, tbs_rolemap_acl_h_t *m) { return tbs_rolemap_acl_parse_stream(in, "printed", m); });
    check(again == nullptr ||
          (tbs_rolemap_acl_cmp(&map, &again) == 1 && tbs_rolemap_acl_cmp(&again, &map) == 1));
    tbs_rolemap_acl_free(&map);
    tbs_rolemap_acl_free(&again);
}

// The kinds, SIDs and rights of two SID ACLs match entry for entry.
bool same_entries(tbs_sid_acl_h_t a, tbs_sid_acl_h_t b)
{
    uint64_t n = tbs_sid_acl_num_entries(a);
    if (n != tbs_sid_acl_num_entries(b))
        return false;
    for (uint64_t i = 0; i < n; i++) {
        const tbs_acl_cooked_ent_t &x = a->cooked->entries[i], &y = b->cooked->entries[i];
        if (x.id.kind != y.id.kind || x.perms != y.perms || !credutl_sid_eq(&x.id.sid, &y.id.sid))
            return false;
    }
    return true;
}

// Re-sends an ACL in fragments and checks that the receiver assembles the same entries.
void refragment(tbs_sid_acl_h_t acl)
{
    XDR enc;
    check(xdrstg_create(&enc, 0, XDR_ENCODE) == 0);
    uint32_t cursor = 0;
    int fragments = 0;
    do {
        check(xdr_tbs_sid_acl_fragment_t(&enc, &cursor, &acl) == 1);
        fragments++;
    } while (cursor != 0);
    uint32_t length = xdrstg_getpos(&enc);
    XDR dec;
    xdrstg_create_decode_buf(&dec, enc.x_base, length);
    tbs_sid_acl_h_t back = nullptr;
    for (int i = 0; i < fragments; i++) {
        uint32_t held = static_cast<uint32_t>(tbs_sid_acl_num_entries(back));
        check(xdr_tbs_sid_acl_fragment_t(&dec, &held, &back) == 1);
    }
    check(xdrstg_getpos(&dec) == length);
    check(same_entries(acl, back));
    tbs_sid_acl_free(&back);
    xdrstg_destroy(&enc);
}

void fragments(const uint8_t *data, size_t size)
{
    XDR x;
    xdrstg_create_decode_buf(&x, data, static_cast<uint32_t>(size));
    tbs_sid_acl_h_t acl = nullptr;
    for (int i = 0; i < 8; i++) {
        uint32_t held = static_cast<uint32_t>(tbs_sid_acl_num_entries(acl));
        bool continuing = held > 0;
        if (!xdr_tbs_sid_acl_fragment_t(&x, &held, &acl)) {
            check(!continuing || acl == nullptr);  // a refused continuation lets the ACL go
            break;
        }
    }
    if (acl != nullptr)
        refragment(acl);
    tbs_sid_acl_free(&acl);
}

template <typename H, int (*C)(XDR *, H *, long), void (*Free)(H *)>
H decode_handle(const uint8_t *data, size_t size)
{
    XDR x;
    xdrstg_create_decode_buf(&x, data, static_cast<uint32_t>(size));
    H h = nullptr;
    if (!C(&x, &h, 0))
        check(h == nullptr);
    return h;
}

template <typename H, int (*C)(XDR *, H *, long)>
H reencode(H h)
{
    XDR enc;
    check(xdrstg_create(&enc, 0, XDR_ENCODE) == 0);
    check(C(&enc, &h, 0) == 1);
    XDR dec;
    xdrstg_create_decode_buf(&dec, enc.x_base, xdrstg_getpos(&enc));
    H back = nullptr;
    check(C(&dec, &back, 0) == 1);
    xdrstg_destroy(&enc);
    return back;
}

// Identities of no kind never equal anything, themselves included: maps holding them are not
// compared.
bool comparable(tbs_rolemap_acl_h_t map)
{
    for (uint64_t b = 0; b < tbs_rolemap_acl_num_role_bindings(map); b++)
        for (uint64_t m = 0; m < map->bindings[b].member_count; m++) {
            tbs_acl_id_kind_t k = map->bindings[b].members[m].kind;
            if (k < TBS_ACL_ID_KIND_USER || k > TBS_ACL_ID_KIND_MAX)
                return false;
        }
    return true;
}

void handles(const uint8_t *data, size_t size)
{
    tbs_acl_h_t acl = decode_handle<tbs_acl_h_t, xdr_tbs_acl_h_t, tbs_acl_free>(data, size);
    if (acl != nullptr) {
        tbs_acl_h_t back = reencode<tbs_acl_h_t, xdr_tbs_acl_h_t>(acl);
        check(tbs_acl_cmp_acl(&acl, &back) == 1 && tbs_acl_cmp_acl(&back, &acl) == 1);
        tbs_acl_free(&back);
        tbs_acl_free(&acl);
    }
    tbs_rolemap_acl_h_t map =
        decode_handle<tbs_rolemap_acl_h_t, xdr_tbs_rolemap_acl_h_t, tbs_rolemap_acl_free>(data,
                                                                                        size);
    if (map != nullptr) {
        tbs_rolemap_acl_h_t back = reencode<tbs_rolemap_acl_h_t, xdr_tbs_rolemap_acl_h_t>(map);
        check(!comparable(map) ||
              (tbs_rolemap_acl_cmp(&map, &back) == 1 && tbs_rolemap_acl_cmp(&back, &map) == 1));
        tbs_rolemap_acl_free(&back);
        tbs_rolemap_acl_free(&map);
    }
    // The stored forms, over the same bytes.
    tbs_acl_h_t stored = nullptr;
    if (tbs_acl_decode(static_cast<uint32_t>(size), reinterpret_cast<const char *>(data),
                       &stored) == 0) {
        uint64_t length;
        char *buffer;
        check(tbs_acl_encode(stored, &length, &buffer) == 0);
        tbs_acl_h_t back = nullptr;
        check(tbs_acl_decode(static_cast<uint32_t>(length), buffer, &back) == 0);
        check(tbs_acl_cmp_acl(&stored, &back) == 1 && tbs_acl_cmp_acl(&back, &stored) == 1);
        stg_free(buffer);
        tbs_acl_free(&back);
    }
    check(stored == nullptr || tbs_acl_num_entries(stored) <= size);
    tbs_acl_free(&stored);
    tbs_sid_acl_h_t sid_stored = nullptr;
    if (tbs_sid_acl_decode(static_cast<uint32_t>(size), reinterpret_cast<const char *>(data),
                           &sid_stored) == 0) {
        uint64_t length;
        char *buffer;
        check(tbs_sid_acl_encode(sid_stored, &length, &buffer) == 0);
        tbs_sid_acl_h_t back = nullptr;
        check(tbs_sid_acl_decode(static_cast<uint32_t>(length), buffer, &back) == 0);
        check(same_entries(sid_stored, back));
        stg_free(buffer);
        tbs_sid_acl_free(&back);
    }
    tbs_sid_acl_free(&sid_stored);
}

bool quiet = false;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!quiet) {
        imsg_redirect_output(imsg_append_proc_suppress, nullptr, imsg_append_proc_suppress,
                             nullptr);
        quiet = true;
    }
    g_input = data;
    g_input_size = size;
    if (size == 0)
        return 0;
    const uint8_t *rest = data + 1;
    size_t n = size - 1;
    switch (data[0] % 5) {
    case 0:
        name_text(rest, n);
        break;
    case 1:
        sid_text(rest, n);
        break;
    case 2:
        rolemap_text(rest, n);
        break;
    case 3:
        fragments(rest, n);
        break;
    default:
        handles(rest, n);
        break;
    }
    return 0;
}
