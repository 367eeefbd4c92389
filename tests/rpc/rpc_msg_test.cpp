// Call and reply messages: golden bytes of RFC 5531's layout, encoding and decoding with and
// without inline access and over the record stream, refusal of malformed messages, the AUTH_UNIX
// credential's limits, and the call status each reply stands for.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "rpc/ks_rpc_msg.h"
#include "rpc/ks_xdrrec.h"
#include "rpc_test_support.h"

using namespace rpc_test;

namespace {

// Checks the call and reply codecs and the AUTH_UNIX credential against messages written out word
// by word. The helpers carry an object through a codec on a memory stream, with or without inline
// access: encode_mem gives back the bytes, decode_mem also demands that the input is used up, and
// free_with releases what a decoder allocated. The tests build on them in both directions, add
// record streams for calls, and finish with the translation of a decoded reply into an error
// record. Decoded objects start zeroed, so that freeing them is defined even after a decode that
// failed half way.
const uint32_t xid = 0x11223344;

// The AUTH_UNIX body of the golden call: stamp, "host", uid 1000, gid 100, gids {100, 200}.
Bytes unix_body() { return words({0x5F5E1000, 4, 0x686F7374, 1000, 100, 2, 100, 200}); }

// The golden call: program 100003, version 3, procedure 1, AUTH_UNIX credential, AUTH_NONE
// verifier.
Bytes golden_call()
{
    // The words are the id, direction 0 for a call, RPC version 2, program, version and procedure,
    // then credential flavor 1 and its length. That length, 32, is the eight words of unix_body(),
    // which makes the whole call 32 + 32 + 8 = 72 bytes.
    return words({xid, 0, 2, 100003, 3, 1, 1, 32}) + unix_body() + words({0, 0});
}

// Keeps a call together with the credential bytes it points to. msg refers to the storage of cred,
// so the object must outlive each use of msg, and a copy would still point into the original's
// bytes.
struct CallMsg {
    ks_rpc_msg msg{};
    Bytes cred;
    explicit CallMsg(const Bytes &body)
        : cred(body)
    {
        msg.rm_xid = xid;
        msg.rm_direction = KS_CALL;
        ks_call_body &cb = msg.rm_u.rm_cmb;
        cb.cb_rpcvers = 2;
        cb.cb_prog = 100003;
        cb.cb_vers = 3;
        cb.cb_proc = 1;
        cb.cb_cred = {KS_AUTH_UNIX, reinterpret_cast<char *>(cred.data()), (uint32_t)cred.size()};
        cb.cb_verf = _ks_null_auth;
    }
};

// Encodes with fn into a memory stream; empty on failure.
template <typename T>
Bytes encode_mem(bool_t (*fn)(XDR *, T *), T *obj, bool with_inline)
{
    // The buffer is larger than the messages encoded here, so a failure comes from the codec
    // refusing the object and not from lack of room.
    Bytes buf(4096);
    XDR x;
    mem_stream(&x, buf.data(), (u_int)buf.size(), XDR_ENCODE, with_inline);
    if (!fn(&x, obj))
        return {};
    // Cut to the bytes really written, so that comparing with the golden bytes checks the length
    // as well.
    buf.resize(XDR_GETPOS(&x));
    return buf;
}

// Decodes wire with fn from a memory stream (the whole of it must be used up on success).
template <typename T>
bool decode_mem(bool_t (*fn)(XDR *, T *), T *obj, Bytes wire, bool with_inline)
{
    XDR x;
    // wire is taken by value because the stream wants writable memory; the caller's bytes stay as
    // they were.
    mem_stream(&x, wire.data(), (u_int)wire.size(), XDR_DECODE, with_inline);
    // The position check turns leftover bytes into a failure, so a decoder that stops early does
    // not pass.
    return fn(&x, obj) && XDR_GETPOS(&x) == wire.size();
}

template <typename T>
void free_with(bool_t (*fn)(XDR *, T *), T *obj)
{
    // xdr_free runs the same routine in its freeing mode. The casts are needed because it takes
    // the generic procedure type and an untyped object pointer.
    xdr_free(reinterpret_cast<xdrproc_t>(fn), reinterpret_cast<char *>(obj));
}

void expect_call_eq(const ks_rpc_msg &got, const ks_rpc_msg &want, const char *how)
{
    const ks_call_body &g = got.rm_u.rm_cmb, &w = want.rm_u.rm_cmb;
    EXPECT_EQ(got.rm_xid, want.rm_xid) << how;
    EXPECT_EQ(got.rm_direction, KS_CALL) << how;
    EXPECT_EQ(g.cb_rpcvers, 2u) << how;
    EXPECT_EQ(g.cb_prog, w.cb_prog) << how;
    EXPECT_EQ(g.cb_vers, w.cb_vers) << how;
    EXPECT_EQ(g.cb_proc, w.cb_proc) << how;
    // The same checks run on the credential and then on the verifier. ASSERT_EQ on the length
    // leaves this helper before memcmp could read beyond a shorter body; the calling test itself
    // goes on.
    for (auto [ga, wa] : {std::pair{&g.cb_cred, &w.cb_cred}, std::pair{&g.cb_verf, &w.cb_verf}}) {
        EXPECT_EQ(ga->oa_flavor, wa->oa_flavor) << how;
        ASSERT_EQ(ga->oa_length, wa->oa_length) << how;
        if (wa->oa_length != 0) {
            EXPECT_EQ(memcmp(ga->oa_base, wa->oa_base, wa->oa_length), 0) << how;
        }
    }
}

TEST(RpcAuthUnix, CredentialBodyHasTheRfcLayout)
{
    char name[] = "host";
    int32_t gids[] = {100, 200};
    ks_authunix_parms p = {0x5F5E1000, name, 1000, 100, 2, gids};
    EXPECT_EQ(encode_mem(xdr_ks_authunix_parms, &p, true), unix_body());

    Bytes body = unix_body();
    // Replaces only the first word, the stamp, and keeps the rest of the body from byte 4 on. The
    // new value has its top bit set, so a signed reading would show up as negative.
    Bytes late = words({0xFFFFFFF0}) + Bytes(body.begin() + 4, body.end());
    ks_authunix_parms d{};
    ASSERT_TRUE(decode_mem(xdr_ks_authunix_parms, &d, late, true));
    EXPECT_EQ(d.aup_time, 0xFFFFFFF0u) << "the stamp is unsigned";
    EXPECT_STREQ(d.aup_machname, "host");
    EXPECT_EQ(d.aup_uid, 1000);
    EXPECT_EQ(d.aup_gid, 100);
    ASSERT_EQ(d.aup_len, 2u);
    EXPECT_EQ(d.aup_gids[1], 200);
    // Freeing must also clear the two pointers, which the next lines check; a second free of the
    // same object then finds nothing to release.
    free_with(xdr_ks_authunix_parms, &d);
    EXPECT_EQ(d.aup_machname, nullptr);
    EXPECT_EQ(d.aup_gids, nullptr);
}

TEST(RpcAuthUnix, MachineNameAndGroupsAreBounded)
{
    // The pairs sit on both sides of the limits: a name of 255 bytes and 16 groups pass together,
    // while 256 bytes or 17 groups alone are enough for a refusal.
    struct Case {
        size_t name_len;
        uint32_t ngids;
        bool ok;
    } cases[] = {{255, 16, true}, {256, 0, false}, {0, 17, false}, {0, 0, true}};
    for (const Case &c : cases) {
        std::string name(c.name_len, 'm');
        std::vector<int32_t> gids(c.ngids, 7);
        ks_authunix_parms p = {1, name.data(), 1, 2, c.ngids, gids.data()};
        Bytes wire = encode_mem(xdr_ks_authunix_parms, &p, true);
        // An empty result can only mean failure here, since even a credential without name and
        // groups takes five words.
        EXPECT_EQ(!wire.empty(), c.ok) << "encode, name " << c.name_len << ", gids " << c.ngids;
        // The same fields built by hand for the decoder.
        Bytes crafted = words({1, (uint32_t)c.name_len}) + Bytes(name.begin(), name.end()) +
                        Bytes((4 - c.name_len % 4) % 4, 0) + words({1, 2, c.ngids});
        // The name above was padded to a multiple of four, as XDR wants: 255 bytes get one zero
        // byte, 256 get none. Each group then adds one word, so the announced count always matches
        // the data and a refusal is due to the limit alone.
        for (uint32_t i = 0; i < c.ngids; i++)
            crafted = crafted + words({7});
        ks_authunix_parms d{};
        EXPECT_EQ(decode_mem(xdr_ks_authunix_parms, &d, crafted, true), c.ok)
            << "decode, name " << c.name_len << ", gids " << c.ngids;
        // Runs after refused input too, because a decoder may have allocated the name before it
        // turns down the group count.
        free_with(xdr_ks_authunix_parms, &d);
    }
}

TEST(RpcCallMsg, EncodesTheGoldenBytesOnEveryStream)
{
    CallMsg call(unix_body());
    EXPECT_EQ(encode_mem(xdr_ks_callmsg, &call.msg, true), golden_call()) << "inline";
    EXPECT_EQ(encode_mem(xdr_ks_callmsg, &call.msg, false), golden_call()) << "primitives";
    // With 40 bytes of filler the 72-byte call ends at byte 112. That fits a buffer of 4000 but
    // crosses the end of one of 100, so the call has to be right on both paths.
    for (u_int sendsize : {4000u, 100u}) {
        Sink sink;
        XDR x;
        ASSERT_TRUE(ks_xdrrec_create(&x, sendsize, 0, &sink, nullptr, Sink::write_cb));
        x.x_op = XDR_ENCODE;
        u_int filler = 0;
        for (int i = 0; i < 10; i++)  // 40 bytes first, so the call does not fit a 100-byte buffer
            ASSERT_TRUE(xdr_u_int(&x, &filler));
        ASSERT_TRUE(xdr_ks_callmsg(&x, &call.msg));
        // Ends the record and flushes it; before this the sink may lack the bytes still held in
        // the stream's buffer.
        ASSERT_TRUE(ks_xdrrec_endofrecord(&x, TRUE));
        XDR_DESTROY(&x);
        std::vector<Fragment> frags;
        ASSERT_TRUE(parse_fragments(sink.data, &frags));
        Bytes all;
        // A small buffer may split the record into several fragments, so their contents are joined
        // before the 40 filler bytes are skipped.
        for (const Fragment &f : frags)
            all = all + f.data;
        EXPECT_EQ(Bytes(all.begin() + 40, all.end()), golden_call()) << "record stream, " << sendsize;
    }
}

TEST(RpcCallMsg, DecodesTheGoldenBytesOnEveryStream)
{
    CallMsg want(unix_body());
    for (bool with_inline : {true, false}) {
        ks_rpc_msg got{};
        ASSERT_TRUE(decode_mem(xdr_ks_callmsg, &got, golden_call(), with_inline));
        expect_call_eq(got, want.msg, with_inline ? "inline" : "primitives");
        // The credential body, allocated by the decoder, holds the AUTH_UNIX record.
        ks_authunix_parms p{};
        ASSERT_TRUE(decode_mem(xdr_ks_authunix_parms, &p,
                               Bytes(got.rm_u.rm_cmb.cb_cred.oa_base,
                                     got.rm_u.rm_cmb.cb_cred.oa_base + 32),
                               true));
        EXPECT_STREQ(p.aup_machname, "host");
        free_with(xdr_ks_authunix_parms, &p);
        free_with(xdr_ks_callmsg, &got);
        EXPECT_EQ(got.rm_u.rm_cmb.cb_cred.oa_base, nullptr);
    }
    // Over a socket pair in reads of 5 bytes, into bodies the caller provides.
    for (int max_read : {5, 1 << 20}) {
        // Reads of 5 bytes never line up with the 4-byte words for long, so fields arrive in
        // pieces; the second limit is far above the size of the message.
        Reader r(0, -1, max_read);
        ASSERT_TRUE(r.made);
        r.sp.send(0, fragment(golden_call(), true));
        // Moves the stream to the start of the record; decoding begins only after that.
        ASSERT_TRUE(ks_xdrrec_skiprecord(&r.x));
        char cred[KS_MAX_AUTH_BYTES], verf[KS_MAX_AUTH_BYTES];
        ks_rpc_msg got{};
        // A body pointer that is not null tells the decoder to fill the caller's memory. The check
        // after decoding confirms that the pointer was kept, and there is no free_with here
        // because the arrays are on the stack.
        got.rm_u.rm_cmb.cb_cred.oa_base = cred;
        got.rm_u.rm_cmb.cb_verf.oa_base = verf;
        ASSERT_TRUE(xdr_ks_callmsg(&r.x, &got));
        expect_call_eq(got, want.msg, "record stream");
        EXPECT_EQ(got.rm_u.rm_cmb.cb_cred.oa_base, cred);
    }
}

TEST(RpcCallMsg, MalformedCallsDoNotDecode)
{
    // A body of 401 bytes takes 404 on the wire. The padding is supplied in full, so the refusal
    // comes from the length limit and not from missing data. The 400-byte message below is the
    // largest that must pass.
    Bytes long_cred = words({xid, 0, 2, 1, 1, 1, 1, 401}) + Bytes(404, 0) + words({0, 0});
    Bytes long_verf = words({xid, 0, 2, 1, 1, 1, 0, 0, 0, 401}) + Bytes(404, 0);
    Bytes max_cred = words({xid, 0, 2, 1, 1, 1, 1, 400}) + Bytes(400, 0) + words({0, 400}) + Bytes(400, 0);
    struct Case {
        const char *what;
        Bytes wire;
        bool ok;
    } cases[] = {
        {"a reply", words({xid, 1, 2, 1, 1, 1, 0, 0, 0, 0}), false},
        {"RPC version 3", words({xid, 0, 3, 1, 1, 1, 0, 0, 0, 0}), false},
        {"a credential of 401 bytes", long_cred, false},
        {"a verifier of 401 bytes", long_verf, false},
        {"bodies of 400 bytes", max_cred, true},
    };
    for (const Case &c : cases) {
        for (bool with_inline : {true, false}) {
            ks_rpc_msg got{};
            EXPECT_EQ(decode_mem(xdr_ks_callmsg, &got, c.wire, with_inline), c.ok)
                << c.what << (with_inline ? ", inline" : ", primitives");
            free_with(xdr_ks_callmsg, &got);
        }
    }
    // Every cut of a good call fails, and what the decoder allocated is released.
    Bytes call = golden_call();
    // The cuts run from 0 to 71 of the 72 bytes, so the input ends once inside or before each
    // field, including the middle of the credential body.
    for (size_t n = 0; n < call.size(); n++) {
        for (bool with_inline : {true, false}) {
            ks_rpc_msg got{};
            EXPECT_FALSE(decode_mem(xdr_ks_callmsg, &got, Bytes(call.begin(), call.begin() + (long)n),
                                    with_inline))
                << n << " bytes";
            free_with(xdr_ks_callmsg, &got);
        }
    }
}

TEST(RpcCallMsg, EncodingRefusesWhatCannotBeACall)
{
    Bytes big(401, 1);
    struct Case {
        const char *what;
        void (*spoil)(ks_rpc_msg *, Bytes *);
    } cases[] = {
        {"a reply", [](ks_rpc_msg *m, Bytes *) { m->rm_direction = KS_REPLY; }},
        {"RPC version 1", [](ks_rpc_msg *m, Bytes *) { m->rm_u.rm_cmb.cb_rpcvers = 1; }},
        {"a credential of 401 bytes",
         [](ks_rpc_msg *m, Bytes *b) { m->rm_u.rm_cmb.cb_cred = {1, reinterpret_cast<char *>(b->data()), 401}; }},
        {"a verifier of 401 bytes",
         [](ks_rpc_msg *m, Bytes *b) { m->rm_u.rm_cmb.cb_verf = {1, reinterpret_cast<char *>(b->data()), 401}; }},
        {"a body length without a body", [](ks_rpc_msg *m, Bytes *) { m->rm_u.rm_cmb.cb_verf = {1, nullptr, 4}; }},
    };
    for (const Case &c : cases) {
        // A new call for each case keeps one spoiled field from leaking into the next. big is
        // shared, and outlives the messages that point to it.
        CallMsg call(unix_body());
        c.spoil(&call.msg, &big);
        EXPECT_TRUE(encode_mem(xdr_ks_callmsg, &call.msg, true).empty()) << c.what;
        EXPECT_TRUE(encode_mem(xdr_ks_callmsg, &call.msg, false).empty()) << c.what;
    }
}

TEST(RpcCallMsg, CallHeadIsTheFirstFiveWords)
{
    ks_rpc_msg m{};
    m.rm_xid = xid;
    // Direction 7 and version 9 are wrong on purpose: the encoder has to put in KS_CALL and 2 by
    // itself, both on the wire and in the structure.
    m.rm_direction = 7;
    m.rm_u.rm_cmb.cb_rpcvers = 9;
    m.rm_u.rm_cmb.cb_prog = 100000;
    m.rm_u.rm_cmb.cb_vers = 4;
    EXPECT_EQ(encode_mem(xdr_ks_callhdr, &m, true), words({xid, 0, 2, 100000, 4}));
    EXPECT_EQ(m.rm_direction, KS_CALL);
    EXPECT_EQ(m.rm_u.rm_cmb.cb_rpcvers, 2u);
    EXPECT_FALSE(decode_mem(xdr_ks_callhdr, &m, words({xid, 0, 2, 100000, 4}), true)) << "encode only";
}

// A reply as decoded, re-encoded and translated.
TEST(RpcReplyMsg, EveryKindOfReplyRoundTripsAndGivesItsStatus)
{
    const uint32_t A = 0, D = 1;  // accepted, denied
    struct Case {
        const char *what;
        Bytes wire;
        ks_clnt_stat status;
        int32_t d1, d2;  // detail words of the error record
    } cases[] = {
        {"SUCCESS with a result", words({xid, 1, A, 0, 0, 0, 2049}), KS_RPC_SUCCESS, 0, 0},
        {"SUCCESS with a verifier body", words({xid, 1, A, 1, 8, 0x61626364, 0x65666768, 0, 2049}), KS_RPC_SUCCESS, 0, 0},
        {"PROG_UNAVAIL", words({xid, 1, A, 0, 0, 1}), KS_RPC_PROG_UNAVAIL, 0, 0},
        {"PROG_MISMATCH", words({xid, 1, A, 0, 0, 2, 2, 4}), KS_RPC_PROG_VERS_MISMATCH, 2, 4},
        {"PROC_UNAVAIL", words({xid, 1, A, 0, 0, 3}), KS_RPC_PROC_UNAVAIL, 0, 0},
        {"GARBAGE_ARGS", words({xid, 1, A, 0, 0, 4}), KS_RPC_CANT_DECODE_ARGS, 0, 0},
        {"SYSTEM_ERR", words({xid, 1, A, 0, 0, 5}), KS_RPC_SYSTEM_ERROR, 0, 0},
        {"accept status 7", words({xid, 1, A, 0, 0, 7}), KS_RPC_FAILED, 0, 7},
        {"RPC_MISMATCH", words({xid, 1, D, 0, 2, 2}), KS_RPC_VERS_MISMATCH, 2, 2},
        {"AUTH_ERROR", words({xid, 1, D, 1, KS_AUTH_TOOWEAK}), KS_RPC_AUTH_ERROR, KS_AUTH_TOOWEAK, 0},
    };
    for (const Case &c : cases) {
        for (bool with_inline : {true, false}) {
            u_int result = 0;
            ks_rpc_msg m{};
            // The result's address and procedure must be set before decoding, since a SUCCESS
            // reply passes its remaining bytes to them.
            m.rm_u.rm_rmb.rp_u.rp_acpt.ar_u.ar_results.where = &result;
            m.rm_u.rm_rmb.rp_u.rp_acpt.ar_u.ar_results.proc = reinterpret_cast<xdrproc_t>(xdr_u_int);
            ASSERT_TRUE(decode_mem(xdr_ks_replymsg, &m, c.wire, with_inline)) << c.what;
            EXPECT_EQ(m.rm_xid, xid);
            if (c.status == KS_RPC_SUCCESS) {
                EXPECT_EQ(result, 2049u) << c.what;
            }
            // Encoding again comes before the free, while m still holds the verifier body. The
            // result is encoded through the same where and proc that received it.
            EXPECT_EQ(encode_mem(xdr_ks_replymsg, &m, with_inline), c.wire) << c.what;
            ks_rpc_err err;
            // The pattern makes stale memory visible: detail words expected to be 0 match only if
            // _ks_seterr_reply writes them itself.
            memset(&err, 0xAB, sizeof err);
            _ks_seterr_reply(&m, &err);
            EXPECT_EQ(err.re_status, c.status) << c.what;
            EXPECT_EQ(err.ru.re_lb.s1, c.d1) << c.what;
            EXPECT_EQ(err.ru.re_lb.s2, c.d2) << c.what;
            free_with(xdr_ks_replymsg, &m);
            // The verifier belongs to accepted replies only; a denied reply fills rp_rjct instead,
            // so ar_verf has no meaning there.
            if (m.rm_u.rm_rmb.rp_stat == KS_MSG_ACCEPTED) {
                EXPECT_EQ(m.rm_u.rm_rmb.rp_u.rp_acpt.ar_verf.oa_base, nullptr) << c.what;
            }
        }
    }
}

TEST(RpcReplyMsg, MalformedRepliesDoNotDecode)
{
    // The last two cases are cut short rather than wrong: a version range with its low end but no
    // high end, and a SUCCESS whose result word is absent.
    struct Case {
        const char *what;
        Bytes wire;
    } cases[] = {
        {"a call", words({xid, 0, 0, 0, 0, 0})},
        {"reply status 2", words({xid, 1, 2, 0, 0, 0})},
        {"reject status 2", words({xid, 1, 1, 2, 0, 0})},
        {"a verifier of 401 bytes", words({xid, 1, 0, 1, 401}) + Bytes(404, 0) + words({0})},
        {"a truncated version range", words({xid, 1, 0, 0, 0, 2, 2})},
        {"a missing result", words({xid, 1, 0, 0, 0, 0})},
    };
    for (const Case &c : cases) {
        u_int result;
        ks_rpc_msg m{};
        m.rm_u.rm_rmb.rp_u.rp_acpt.ar_u.ar_results.where = &result;
        m.rm_u.rm_rmb.rp_u.rp_acpt.ar_u.ar_results.proc = reinterpret_cast<xdrproc_t>(xdr_u_int);
        EXPECT_FALSE(decode_mem(xdr_ks_replymsg, &m, c.wire, true)) << c.what;
        free_with(xdr_ks_replymsg, &m);
    }
}

TEST(RpcReplyMsg, UndecodableStatusesBecomeAnUnspecifiedFailure)
{
    ks_rpc_msg m{};
    ks_rpc_err err;
    // Such a status is set by hand because the decoder refuses it. An unknown reply status lands
    // in the first detail word; for an unknown reject status the first word holds the reply
    // status, 1, and the second the reject status, 3.
    m.rm_u.rm_rmb.rp_stat = 2;
    _ks_seterr_reply(&m, &err);
    EXPECT_EQ(err.re_status, KS_RPC_FAILED);
    EXPECT_EQ(err.ru.re_lb.s1, 2);
    m.rm_u.rm_rmb.rp_stat = KS_MSG_DENIED;
    m.rm_u.rm_rmb.rp_u.rp_rjct.rj_stat = 3;
    _ks_seterr_reply(&m, &err);
    EXPECT_EQ(err.re_status, KS_RPC_FAILED);
    EXPECT_EQ(err.ru.re_lb.s1, 1);
    EXPECT_EQ(err.ru.re_lb.s2, 3);
}

}  // namespace
