// Drives the ACL fuzz target without libFuzzer (tests/support/fuzz_replay.h) over well-formed
// seeds: ACL, SID ACL and role-map files; fragments of a long SID ACL; the handle and stored
// forms of ACLs and role maps.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "ez/xdrstg.h"
#include "fuzz_replay.h"
#include "ks/stg.h"
#include "tbs/acl.h"
#include "tbs/acl_rolemap.h"
#include "tbs/acl_xdr.h"

// Builds inputs in the layout the fuzz target expects: one leading byte that selects a reader,
// then a payload in the form that reader takes. Text payloads are literals, while the binary ones
// come from the library's own encoders run over small sample ACLs and a role map. seeds() creates
// those samples, copies their encoded bytes into vectors and frees them before it returns, so no
// seed refers to library memory. main hands the vectors, the target and the mutation settings to
// the shared replay driver.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

using Bytes = tarn_test::FuzzBytes;

// The target takes the mode byte modulo 5: 0 reads a name ACL, 1 a SID ACL, 2 a role map. No
// terminating NUL is appended.
Bytes text_seed(uint8_t mode, const std::string &text)
{
    Bytes b = {mode};
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

// Sets users + 2 entries, so 3 gives 5 and 118 gives 120. The caller frees the ACL.
tbs_sid_acl_h_t sample_sid_acl(uint32_t users)
{
    tbs_sid_acl_h_t acl = nullptr;
    tbs_sid_acl_create(&acl);
    char empty[] = "", corp[] = "corp", dev[] = "dev";
    for (uint32_t i = 0; i < users; i++) {
        // A user is told apart by its SID alone, so both strings stay empty and the next call
        // fills the SID. For i = 2 that is uid 1002 with rights 3.
        tbs_sid_acl_id_t u = {TBS_ACL_ID_KIND_USER, empty, empty, {}};
        credutl_unix_uid_to_sid(1000 + i, &u.sid);
        tbs_sid_acl_set_entry(acl, &u, 1 + i);
    }
    // Domain and role entries are the reverse: the name tells them apart and the SID is just the
    // nobody SID.
    tbs_sid_acl_id_t d = {TBS_ACL_ID_KIND_DOMAIN, corp, empty, CREDUTL_SID_NOBODY};
    tbs_sid_acl_id_t r = {TBS_ACL_ID_KIND_ROLE, empty, dev, CREDUTL_SID_NOBODY};
    tbs_sid_acl_set_entry(acl, &d, 0x10000);
    tbs_sid_acl_set_entry(acl, &r, 0x20000);
    return acl;
}

// The fragments that carry acl, one after the other.
Bytes fragments_of(tbs_sid_acl_h_t acl)
{
    XDR x;
    xdrstg_create(&x, 0, XDR_ENCODE);
    uint32_t cursor = 0;
    // Zero is both the starting cursor and the sign that the last fragment is written, so the test
    // has to follow the call; testing first would encode nothing.
    do {
        xdr_tbs_sid_acl_fragment_t(&x, &cursor, &acl);
    } while (cursor != 0);
    Bytes b = {3};
    const uint8_t *p = reinterpret_cast<const uint8_t *>(x.x_base);
    // p points into the stream's own buffer, so the bytes are copied before the stream is
    // destroyed.
    b.insert(b.end(), p, p + xdrstg_getpos(&x));
    xdrstg_destroy(&x);
    return b;
}

// Mode 4 runs two handle decoders and two stored-form decoders over the same bytes, so one seed
// exercises all four.
template <typename H, int (*C)(XDR *, H *, long)>
Bytes handle_seed(H h)
{
    XDR x;
    xdrstg_create(&x, 0, XDR_ENCODE);
    C(&x, &h, 0);
    Bytes b = {4};
    const uint8_t *p = reinterpret_cast<const uint8_t *>(x.x_base);
    b.insert(b.end(), p, p + xdrstg_getpos(&x));
    xdrstg_destroy(&x);
    return b;
}

std::vector<Bytes> seeds()
{
    std::vector<Bytes> out;
    out.push_back(text_seed(0, "# comment\n"
                               "User:dom/ann r0,Delete\n"
                               "  Everyone   Read\n"
                               "Group:dom\\staff Change,AclRead\n"
                               "Role:dev/x Full\n"
                               "Domain:corp r3,StandardOther\n"
                               "Owner-Group GenericOther\n"));
    out.push_back(text_seed(1, "   # comment\n"
                               "User:0 r1\n"
                               "Group:0 r2,Execute\n"
                               "User:4711 Change\n"
                               "user:UNIX:UID-7 Delete\n"
                               "Role:dev r0\n"
                               "Everyone Read\n"
                               "Owner-User r5\n"));
    out.push_back(text_seed(2, "# bindings\n"
                               "Role:dev --> User:0\n"
                               "Role:ops --> Role:dev\n"
                               "Role:dev-->Group:0\n"
                               "Role:qa --> Everyone\n"));
    tbs_sid_acl_h_t small = sample_sid_acl(3), large = sample_sid_acl(118);
    out.push_back(fragments_of(small));
    out.push_back(fragments_of(large));
    out.push_back(handle_seed<tbs_sid_acl_h_t, xdr_tbs_sid_acl_h_t>(small));

    tbs_acl_h_t acl = nullptr;
    tbs_acl_create(&acl);
    char dom[] = "dom", ann[] = "ann", empty[] = "", dev[] = "dev";
    tbs_acl_id_t ids[] = {{TBS_ACL_ID_KIND_USER, dom, ann}, {TBS_ACL_ID_KIND_ROLE, empty, dev},
                          {TBS_ACL_ID_KIND_EVERYONE, empty, empty}};
    for (tbs_acl_id_t &i : ids)
        tbs_acl_set_entry(acl, &i, 0x3);
    out.push_back(handle_seed<tbs_acl_h_t, xdr_tbs_acl_h_t>(acl));
    uint64_t length = 0;
    char *buffer = nullptr;
    if (tbs_acl_encode(acl, &length, &buffer) == 0) {
        // Stored forms share mode 4 with the handles. The encoder's buffer is ours to release once
        // copied.
        Bytes b = {4};
        b.insert(b.end(), buffer, buffer + length);
        out.push_back(b);
        stg_free(buffer);
    }
    if (tbs_sid_acl_encode(small, &length, &buffer) == 0) {
        Bytes b = {4};
        b.insert(b.end(), buffer, buffer + length);
        out.push_back(b);
        stg_free(buffer);
    }

    tbs_rolemap_acl_h_t map = nullptr;
    tbs_rolemap_acl_create(&map);
    tbs_sid_acl_id_t r1 = {TBS_ACL_ID_KIND_ROLE, empty, dev, CREDUTL_SID_NOBODY};
    char ops[] = "ops";
    tbs_sid_acl_id_t r2 = {TBS_ACL_ID_KIND_ROLE, empty, ops, CREDUTL_SID_NOBODY};
    tbs_sid_acl_id_t u = {TBS_ACL_ID_KIND_USER, empty, empty, {}};
    credutl_unix_uid_to_sid(5, &u.sid);
    // r1 is the role here and the member in the next binding, which gives a chain: ops holds dev,
    // and dev holds uid 5.
    tbs_rolemap_acl_add_role_binding(map, &r1, &u);
    tbs_rolemap_acl_add_role_binding(map, &r2, &r1);
    out.push_back(handle_seed<tbs_rolemap_acl_h_t, xdr_tbs_rolemap_acl_h_t>(map));

    tbs_rolemap_acl_free(&map);
    tbs_acl_free(&acl);
    tbs_sid_acl_free(&small);
    tbs_sid_acl_free(&large);
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    // Text seeds also get the bytes that matter to the readers.
    tarn_test::FuzzMutation how = {1, {'\n', ' ', '\t', ':', '/', '\\', ',', '#', '-', '>', 0, 0xFF,
                                       0x7F, 0x80, 'A'}};
    return tarn_test::fuzz_replay_main(argc, argv, LLVMFuzzerTestOneInput, seeds(), 10000, how);
}
