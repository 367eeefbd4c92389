// Codecs of the portmapper and rpcbind records: RFC 1833's layouts as golden bytes, lists
// round trip and free, decoding limits at their boundaries, address buffers kept to the
// caller's room, and remote-call arguments with the same bytes over memory and record streams.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "rpc/ks_rpcb.h"
#include "rpc/ks_xdrrec.h"
#include "rpc_test_server.h"

using namespace rpc_test;

namespace {

char *c(const char *s) { return const_cast<char *>(s); }

// The expected bytes are built from separate words and text rather than by another encoder, so a
// mistake made alike in encoding and decoding would still show here.
TEST(RpcbXdr, RecordsInTheirWireLayout)
{
    ks_pmap pm = {100003, 3, 6, 2049};
    EXPECT_EQ(encode(xdr_ks_pmap, &pm), words({100003, 3, 6, 2049}));

    ks_rpcb rb = {100003, 4, c("tcp"), c("10.1.2.3.8.1"), c("me")};
    // XDR pads text with zero bytes to a multiple of four: "tcp" has length 3 and takes one, the
    // 12-character address takes none, and "me" takes two.
    Bytes want = words({100003, 4, 3}) + text_bytes("tcp") + Bytes(1, 0) + words({12}) +
                 text_bytes("10.1.2.3.8.1") + words({2}) + text_bytes("me") + Bytes(2, 0);
    Bytes got = encode(xdr_ks_rpcb, &rb);
    EXPECT_EQ(got, want);
    // Zeroed pointers make the decoder allocate the three strings, which xdr_free releases below;
    // leftover values would be taken for buffers to fill.
    ks_rpcb back{};
    ASSERT_TRUE(decode(got, xdr_ks_rpcb, &back));
    EXPECT_EQ(back.r_prog, 100003u);
    EXPECT_STREQ(back.r_netid, "tcp");
    EXPECT_STREQ(back.r_addr, "10.1.2.3.8.1");
    EXPECT_STREQ(back.r_owner, "me");
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_ks_rpcb), &back);

    struct sockaddr_in sin{};
    sin.sin_family = AF_INET;
    ks_netbuf nb = netbuf_of(&sin);
    Bytes wire = encode(xdr_ks_netbuf, &nb);
    // Two words come first, the maximum and the byte count, then the address itself. Its 16 bytes
    // are already a multiple of four, so the total is 24 with no padding.
    ASSERT_EQ(wire.size(), 4 + 4 + sizeof sin);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 8), words({16, 16}));
}

TEST(RpcbXdr, ListsRoundTripAndFree)
{
    std::vector<ks_rpcb_entry_list> nodes(3);
    const char *addrs[] = {"127.0.0.1.8.1", "::1.8.1", ""};
    for (size_t i = 0; i < nodes.size(); i++) {
        // The addresses differ from node to node, so the comparison below also proves the order,
        // and the last one covers an empty string inside a list.
        nodes[i].rpcb_entry_map = {c(addrs[i]), c(i == 1 ? "tcp6" : "tcp"), 3, c("inet"), c("tcp")};
        nodes[i].rpcb_entry_next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
    }
    ks_rpcb_entry_list *head = &nodes[0];
    Bytes wire = encode(xdr_ks_rpcb_entry_list_ptr, &head);
    ks_rpcb_entry_list *back = nullptr;
    ASSERT_TRUE(decode(wire, xdr_ks_rpcb_entry_list_ptr, &back));
    size_t i = 0;
    for (ks_rpcb_entry_list *p = back; p != nullptr; p = p->rpcb_entry_next, i++) {
        // Stops the walk before addrs is indexed past its end if decoding yields too many nodes.
        ASSERT_LT(i, nodes.size());
        EXPECT_STREQ(p->rpcb_entry_map.r_maddr, addrs[i]);
        EXPECT_EQ(p->rpcb_entry_map.r_nc_semantics, 3u);
    }
    EXPECT_EQ(i, 3u);
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_ks_rpcb_entry_list_ptr), &back);
    EXPECT_EQ(back, nullptr);

    // An empty list is one FALSE word.
    ks_rpcblist *none = nullptr;
    EXPECT_EQ(encode(xdr_ks_rpcblist, &none), words({0}));

    // A list cut short decodes to nothing usable, and what was made is freed.
    ks_rpcblist one = {{7, 1, c("udp"), c("a"), c("b")}, nullptr};
    ks_rpcblist *p = &one;
    Bytes cut = encode(xdr_ks_rpcblist_ptr, &p);
    // The last eight bytes are the padded text "b" and the closing FALSE word, so the owner's
    // length of 1 is still there but its character is not.
    cut.resize(cut.size() - 8);
    ks_rpcblist *partial = nullptr;
    EXPECT_FALSE(decode(cut, xdr_ks_rpcblist_ptr, &partial));
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_ks_rpcblist_ptr), &partial);
}

TEST(RpcbXdr, DecodingLimits)
{
    auto text_decodes = [](size_t n) {
        ks_rpcb rb{};
        // Only the first string varies in length; the other two are empty, so the result depends
        // on that one limit.
        Bytes wire = words({1, 1}) + text_result(std::string(n, 'x')) + text_result("") +
                     text_result("");
        bool ok = decode(wire, xdr_ks_rpcb, &rb);
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_ks_rpcb), &rb);
        return ok;
    };
    EXPECT_TRUE(text_decodes(KS_RPCB_MAX_TEXT));
    EXPECT_FALSE(text_decodes(KS_RPCB_MAX_TEXT + 1));

    // Each node is a TRUE word, program and version 0, and three empty strings, 24 bytes in all;
    // the final FALSE word ends the list. The limit itself must pass and one node more must fail.
    auto list_decodes = [](size_t n) {
        Bytes wire;
        for (size_t i = 0; i < n; i++)
            wire = wire + words({1, 0, 0, 0, 0, 0});
        wire = wire + words({0});
        ks_rpcblist *list = nullptr;
        bool ok = decode(wire, xdr_ks_rpcblist_ptr, &list);
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_ks_rpcblist_ptr), &list);
        return ok;
    };
    EXPECT_TRUE(list_decodes(KS_RPCB_MAX_LIST));
    EXPECT_FALSE(list_decodes(KS_RPCB_MAX_LIST + 1));

    // Exactly 16 data bytes follow in each row, so only the two leading words decide. A maximum
    // above the limit is refused even though the data is small, and a length of 16 above a maximum
    // of 8 is refused too.
    struct Row {
        uint32_t maxlen, len;
        bool ok;
    } rows[] = {{16, 16, true}, {KS_RPCB_MAX_NETBUF, 16, true}, {KS_RPCB_MAX_NETBUF + 1, 16, false},
                {0xFFFFFFFFu, 16, false}, {8, 16, false}};
    for (const Row &r : rows) {
        Bytes wire = words({r.maxlen, r.len}) + Bytes(r.len, 1);
        ks_netbuf nb{};
        EXPECT_EQ(decode(wire, xdr_ks_netbuf, &nb), r.ok) << r.maxlen;
        if (r.ok) {
            // The resulting maxlen follows the data received, not the sender's claim: the second
            // row announces KS_RPCB_MAX_NETBUF and still ends with 16.
            EXPECT_EQ(nb.maxlen, r.len);
        }
        free(nb.buf);
    }
    // Into a caller's buffer: no more than its room, whatever the sender's maximum.
    unsigned char room[8];
    // A buffer set beforehand is filled in place, and maxlen states its room. Sixteen bytes fit
    // the sender's 64 but not these 8, so they are refused; eight fit exactly, and buf and maxlen
    // stay as they were.
    ks_netbuf mine = {sizeof room, 0, room};
    EXPECT_FALSE(decode(words({64, 16}) + Bytes(16, 1), xdr_ks_netbuf, &mine));
    EXPECT_EQ(mine.maxlen, sizeof room);
    EXPECT_TRUE(decode(words({64, 8}) + Bytes(8, 1), xdr_ks_netbuf, &mine));
    EXPECT_EQ(mine.buf, (void *)room);
    EXPECT_EQ(mine.len, 8u);
    EXPECT_EQ(mine.maxlen, sizeof room);
}

struct Text {
    char *s;
};
// Has the shape of an XDR routine, stream and object, so it can be cast to xdrproc_t and handed
// over as the argument codec.
bool_t xdr_text(XDR *x, Text *t) { return xdr_string(x, &t->s, 1024); }

TEST(RpcbXdr, RemoteCallArgumentsCarryTheirLengthOverBothStreams)
{
    Text arg{c("hello")};
    // The length starts at 0 and is worked out by the encoder: 4 bytes of string length, 5 of
    // "hello" and 3 of padding make the 12 in the expected words.
    ks_rpcb_rmtcallargs a = {100003, 3, 9, 0, &arg, reinterpret_cast<xdrproc_t>(xdr_text)};
    Bytes want = words({100003, 3, 9, 12, 5}) + text_bytes("hello") + Bytes(3, 0);

    // A memory stream: the length is written back in place.
    EXPECT_EQ(encode(xdr_ks_rpcb_rmtcallargs, &a), want);

    // A record stream has no positions: the arguments are encoded apart first.
    Sink sink;
    XDR x;
    // No read callback is given, since this stream only encodes.
    ASSERT_TRUE(ks_xdrrec_create(&x, 0, 0, &sink, nullptr, Sink::write_cb));
    x.x_op = XDR_ENCODE;
    ASSERT_TRUE(xdr_ks_rpcb_rmtcallargs(&x, &a));
    // Ends the record and sends it out at once, so the sink holds all of it before the stream is
    // destroyed and the fragments are parsed.
    ASSERT_TRUE(ks_xdrrec_endofrecord(&x, TRUE));
    XDR_DESTROY(&x);
    std::vector<Fragment> frags;
    ASSERT_TRUE(parse_fragments(sink.data, &frags));
    ASSERT_EQ(frags.size(), 1u);
    EXPECT_EQ(frags[0].data, want);
    EXPECT_EQ(a.arglen, 12u);

    // Decoding gives the fields and the arguments back.
    Text in{nullptr};
    // The wire does not say what type the arguments have, so the caller supplies both the place
    // for them and their routine before decoding.
    ks_rpcb_rmtcallargs d = {0, 0, 0, 0, &in, reinterpret_cast<xdrproc_t>(xdr_text)};
    ASSERT_TRUE(decode(want, xdr_ks_rpcb_rmtcallargs, &d));
    EXPECT_EQ(d.prog, 100003u);
    EXPECT_EQ(d.proc, 9u);
    EXPECT_EQ(d.arglen, 12u);
    EXPECT_STREQ(in.s, "hello");
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_ks_rpcb_rmtcallargs), &d);
}

}  // namespace
