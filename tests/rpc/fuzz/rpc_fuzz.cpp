// Fuzz target over the record reader and the message decoders. The first byte picks what the
// rest of the input is fed to and how: the blocking record reader (in reads of 1 to 16 bytes),
// the non-blocking record assembly (with a maximum record taken from the input), or the call,
// reply and AUTH_UNIX decoders over a memory stream (with or without inline access), or the
// decoders of rpcbind's replies (address lists, registration lists, address buffers, remote
// call results) with their limits, or the server's AUTH_UNIX decoder (which must decide and
// decode as the codec does, into its own area only). Every
// input must be decoded or refused without a crash or a leak; whatever decodes must encode
// again and decode to the same message.
// Built as a libFuzzer program with clang (tests/rpc/tests.cmake), driven by rpc_fuzz_replay
// otherwise; run: rpc_fuzz -max_total_time=60
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "rpc/ks_rpc_msg.h"
#include "rpc/ks_rpcb.h"
#include "rpc/ks_svc.h"
#include "rpc/ks_xdrrec.h"

namespace {

struct Source {
    const uint8_t *data;
    size_t size;
    size_t pos;
    int chunk;      // bytes per read at most
    bool nonblock;  // the end reads as "nothing now" rather than a failure
};

int read_source(void *h, void *buf, int len)
{
    Source *s = static_cast<Source *>(h);
    size_t left = s->size - s->pos;
    if (left == 0)
        return s->nonblock ? 0 : -1;
    size_t n = (size_t)len < left ? (size_t)len : left;
    if (n > (size_t)s->chunk)
        n = (size_t)s->chunk;
    memcpy(buf, s->data + s->pos, n);
    s->pos += n;
    return (int)n;
}

void check(bool ok)
{
    if (!ok)
        abort();
}

const ks_xdr_ops_t *no_inline(const ks_xdr_ops_t *ops)
{
    static ks_xdr_ops_t copy;
    copy = *ops;
    copy.x_inline = [](XDR *, u_int) -> int32_t * { return nullptr; };
    return &copy;
}

void mem_stream(XDR *x, void *buf, u_int size, enum xdr_op op, bool with_inline)
{
    xdrmem_create(x, static_cast<char *>(buf), size, op);
    if (!with_inline)
        x->x_ops = no_inline(x->x_ops);
}

bool same_auth(const ks_opaque_auth &a, const ks_opaque_auth &b)
{
    return a.oa_flavor == b.oa_flavor && a.oa_length == b.oa_length &&
           (a.oa_length == 0 || memcmp(a.oa_base, b.oa_base, a.oa_length) == 0);
}

// A decoded call encodes again, and its encoding decodes to the same call.
void recheck_call(ks_rpc_msg *m)
{
    std::vector<char> buf(2048);
    XDR e;
    mem_stream(&e, buf.data(), (u_int)buf.size(), XDR_ENCODE, true);
    check(xdr_ks_callmsg(&e, m));
    ks_rpc_msg again{};
    XDR d;
    mem_stream(&d, buf.data(), XDR_GETPOS(&e), XDR_DECODE, false);
    check(xdr_ks_callmsg(&d, &again));
    const ks_call_body &a = m->rm_u.rm_cmb, &b = again.rm_u.rm_cmb;
    check(m->rm_xid == again.rm_xid && a.cb_prog == b.cb_prog && a.cb_vers == b.cb_vers &&
          a.cb_proc == b.cb_proc && same_auth(a.cb_cred, b.cb_cred) &&
          same_auth(a.cb_verf, b.cb_verf));
    check(m->rm_direction == KS_CALL && a.cb_rpcvers == KS_RPC_VERSION);
    check(a.cb_cred.oa_length <= KS_MAX_AUTH_BYTES && a.cb_verf.oa_length <= KS_MAX_AUTH_BYTES);
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_ks_callmsg), reinterpret_cast<char *>(&again));
}

// Decodes one call from the stream, rechecks it and releases it.
void decode_call(XDR *x)
{
    ks_rpc_msg m{};
    if (xdr_ks_callmsg(x, &m))
        recheck_call(&m);
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_ks_callmsg), reinterpret_cast<char *>(&m));
}

void decode_reply(XDR *x)
{
    u_int result = 0;
    ks_rpc_msg m{};
    m.rm_u.rm_rmb.rp_u.rp_acpt.ar_u.ar_results.where = &result;
    m.rm_u.rm_rmb.rp_u.rp_acpt.ar_u.ar_results.proc = reinterpret_cast<xdrproc_t>(xdr_u_int);
    if (xdr_ks_replymsg(x, &m)) {
        ks_rpc_err err;
        _ks_seterr_reply(&m, &err);
        check(err.re_status <= KS_RPC_FAILED);
        std::vector<char> buf(1024);
        XDR e;
        mem_stream(&e, buf.data(), (u_int)buf.size(), XDR_ENCODE, true);
        check(xdr_ks_replymsg(&e, &m));
    }
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_ks_replymsg), reinterpret_cast<char *>(&m));
}

void decode_authunix(XDR *x)
{
    ks_authunix_parms p{};
    if (xdr_ks_authunix_parms(x, &p))
        check(p.aup_len <= KS_AUTHUNIX_MAX_GROUPS && strlen(p.aup_machname) <= KS_AUTHUNIX_MAX_MACHNAME);
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_ks_authunix_parms), reinterpret_cast<char *>(&p));
}

bool text_ok(const char *t) { return t == nullptr || strlen(t) <= KS_RPCB_MAX_TEXT; }

// Encodes a decoded record again (it must go) and releases it.
template <typename T>
void reencode_and_free(bool_t (*codec)(XDR *, T *), T *obj)
{
    // A decoded record never encodes longer than the input it came from (at most 64 KiB).
    static std::vector<char> buf(1 << 17);
    XDR e;
    mem_stream(&e, buf.data(), (u_int)buf.size(), XDR_ENCODE, true);
    check(codec(&e, obj));
    xdr_free(reinterpret_cast<xdrproc_t>(codec), reinterpret_cast<char *>(obj));
}

// One of rpcbind's replies, picked by arg, within the decoding limits.
void decode_rpcb(XDR *x, uint8_t arg)
{
    switch (arg % 4) {
    case 0: {
        ks_rpcb_entry_list *list = nullptr;
        if (xdr_ks_rpcb_entry_list_ptr(x, &list)) {
            size_t n = 0;
            for (ks_rpcb_entry_list *p = list; p != nullptr; p = p->rpcb_entry_next, n++) {
                const ks_rpcb_entry &e = p->rpcb_entry_map;
                check(text_ok(e.r_maddr) && text_ok(e.r_nc_netid) && text_ok(e.r_nc_protofmly) &&
                      text_ok(e.r_nc_proto));
            }
            check(n <= KS_RPCB_MAX_LIST);
            reencode_and_free(xdr_ks_rpcb_entry_list_ptr, &list);
        }
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_ks_rpcb_entry_list_ptr), reinterpret_cast<char *>(&list));
        break;
    }
    case 1: {
        ks_rpcblist *list = nullptr;
        if (xdr_ks_rpcblist_ptr(x, &list)) {
            size_t n = 0;
            for (ks_rpcblist *p = list; p != nullptr; p = p->rpcb_next, n++)
                check(text_ok(p->rpcb_map.r_netid) && text_ok(p->rpcb_map.r_addr) &&
                      text_ok(p->rpcb_map.r_owner));
            check(n <= KS_RPCB_MAX_LIST);
            reencode_and_free(xdr_ks_rpcblist_ptr, &list);
        }
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_ks_rpcblist_ptr), reinterpret_cast<char *>(&list));
        break;
    }
    case 2: {
        ks_netbuf nb{};
        if (xdr_ks_netbuf(x, &nb)) {
            check(nb.maxlen == nb.len && nb.len <= KS_RPCB_MAX_NETBUF);
            reencode_and_free(xdr_ks_netbuf, &nb);
        }
        free(nb.buf);
        break;
    }
    case 3: {
        u_int result = 0;
        ks_rpcb_rmtcallres r = {nullptr, 0, &result, reinterpret_cast<xdrproc_t>(xdr_u_int)};
        if (xdr_ks_rpcb_rmtcallres(x, &r)) {
            check(text_ok(r.addr));
            reencode_and_free(xdr_ks_rpcb_rmtcallres, &r);
        }
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_ks_rpcb_rmtcallres), reinterpret_cast<char *>(&r));
        break;
    }
    }
}

// The server's decoder of a credential body, checked against the codec over the same bytes.
void server_authunix(const uint8_t *data, size_t size)
{
    if (size > KS_MAX_AUTH_BYTES)
        size = KS_MAX_AUTH_BYTES;  // the call decoder refuses longer bodies
    std::vector<char> body(data, data + size);
    ks_svc_xprt xprt{};
    xprt.xp_verf = {KS_AUTH_UNIX, nullptr, 4};
    alignas(8) char area[KS_SVC_CLNTCRED_SIZE];
    ks_svc_req req{};
    req.rq_xprt = &xprt;
    req.rq_clntcred = area;
    ks_rpc_msg msg{};
    msg.rm_u.rm_cmb.cb_cred = {KS_AUTH_UNIX, size > 0 ? body.data() : nullptr, (uint32_t)size};
    const bool accepted = _ks_svcauth_unix(&req, &msg) == KS_AUTH_OK;

    ks_authunix_parms ref{};
    XDR x;
    xdrmem_create(&x, body.data(), (u_int)size, XDR_DECODE);
    const bool decoded = xdr_ks_authunix_parms(&x, &ref);
    check(accepted == decoded);
    if (accepted) {
        const ks_authunix_parms *p = reinterpret_cast<const ks_authunix_parms *>(area);
        const char *end = area + sizeof area;
        check(p->aup_machname > area && p->aup_machname < end);
        check(reinterpret_cast<const char *>(p->aup_gids) > area &&
              reinterpret_cast<const char *>(p->aup_gids + p->aup_len) <= end);
        check(strcmp(p->aup_machname, ref.aup_machname) == 0 && p->aup_time == ref.aup_time &&
              p->aup_uid == ref.aup_uid && p->aup_gid == ref.aup_gid && p->aup_len == ref.aup_len &&
              (p->aup_len == 0 || memcmp(p->aup_gids, ref.aup_gids, 4 * p->aup_len) == 0));
        check(xprt.xp_verf.oa_flavor == KS_AUTH_NONE && xprt.xp_verf.oa_length == 0);
    }
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_ks_authunix_parms), reinterpret_cast<char *>(&ref));
}

void blocking_records(Source *src, u_int recvsize)
{
    XDR x;
    check(ks_xdrrec_create(&x, 0, recvsize, src, read_source, nullptr));
    x.x_op = XDR_DECODE;
    for (int i = 0; i < 64 && ks_xdrrec_skiprecord(&x); i++) {
        decode_call(&x);
        if (ks_xdrrec_eof(&x))
            break;
    }
    XDR_DESTROY(&x);
}

void nonblocking_records(Source *src, int maxrec)
{
    XDR x;
    check(ks_xdrrec_create(&x, 0, 100, src, read_source, nullptr));
    check(__ks_xdrrec_setnonblock(&x, maxrec));
    x.x_op = XDR_DECODE;
    int limit = maxrec != 0 ? maxrec : 100;
    ks_xprt_stat status = KS_XPRT_MOREREQS;
    for (size_t i = 0; i < src->size + 8 && status == KS_XPRT_MOREREQS; i++) {
        if (!__ks_xdrrec_getrec(&x, &status, TRUE))
            continue;
        check(status == KS_XPRT_MOREREQS);
        // The record is whole and within the maximum: its bytes can be taken, one more cannot.
        std::vector<char> all((size_t)limit + 1);
        u_int n = 0;
        while (n <= (u_int)limit && ks_xdrrec_getbytes(&x, all.data() + n, 1))
            n++;
        check(n <= (u_int)limit);
        XDR d;
        mem_stream(&d, all.data(), n, XDR_DECODE, true);
        decode_call(&d);
    }
    XDR_DESTROY(&x);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 65536)
        return 0;
    uint8_t mode = data[0], arg = data[1];
    Source src = {data + 2, size - 2, 0, (arg & 15) + 1, false};
    std::vector<uint8_t> body(src.data, src.data + src.size);
    XDR x;
    switch (mode % 8) {
    case 0:
        blocking_records(&src, arg & 0x80 ? 100 : 0);
        break;
    case 1:
        src.nonblock = true;
        nonblocking_records(&src, (arg >> 4) * 64);
        break;
    case 2:
    case 3:
        mem_stream(&x, body.data(), (u_int)body.size(), XDR_DECODE, mode % 8 == 2);
        decode_call(&x);
        break;
    case 4:
        mem_stream(&x, body.data(), (u_int)body.size(), XDR_DECODE, arg & 1);
        decode_reply(&x);
        break;
    case 5:
        mem_stream(&x, body.data(), (u_int)body.size(), XDR_DECODE, true);
        decode_authunix(&x);
        break;
    case 6:
        mem_stream(&x, body.data(), (u_int)body.size(), XDR_DECODE, arg & 0x80);
        decode_rpcb(&x, arg);
        break;
    case 7:
        server_authunix(body.data(), body.size());
        break;
    }
    return 0;
}
