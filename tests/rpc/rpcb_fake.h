// A fake rpcbind of our own for the look-up tests: the test responder answering program
// 100000 (portmapper version 2 and rpcbind versions 3 and 4) from a table of registrations,
// with the versions it accepts, the portmapper switched on or off, and the test's own answers
// for hostile replies. While it lives, the runtime reaches rpcbind at its port (the test seam
// of the rpcbind clients) and the address cache starts empty.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <time.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../lib/rpc/rpcb_int.h"
#include "rpc/ks_rpcb.h"
#include "rpc_test_server.h"

namespace rpc_test {

inline std::string uaddr_of(const char *host, uint16_t port)
{
    return std::string(host) + "." + std::to_string(port >> 8) + "." + std::to_string(port & 0xFF);
}

// The address cache's host and netid pairs, newest first.
inline std::vector<std::pair<std::string, std::string>> rpcb_cache_contents()
{
    std::vector<std::pair<std::string, std::string>> v;
    ks_rpcb_cache_walk(
        [](const char *host, const char *netid, void *arg) {
            static_cast<std::vector<std::pair<std::string, std::string>> *>(arg)->push_back(
                {host, netid});
        },
        &v);
    return v;
}

class FakeRpcbind {
public:
    struct Entry {
        uint32_t prog, vers;
        std::string netid, uaddr;
    };
    using Override = std::function<std::optional<Reply>(const Call &)>;

    bool portmapper = true;      // answers version 2
    uint32_t low = 3, high = 4;  // rpcbind versions answered; others get a version mismatch
    Override override_answer;    // asked first
    uint32_t time_answer = 0;

    struct Registration {  // a SET or UNSET received
        uint32_t proc, prog, vers;
        std::string netid, addr, owner;
    };
    std::vector<Registration> registrations()
    {
        std::lock_guard<std::mutex> g(mutex_);
        return registrations_;
    }

    explicit FakeRpcbind(TestServer::Options options = {}, bool take_seam = true)
        : server_([this](const Call &c) { return answer(c); }, std::move(options))
    {
        if (server_.ok() && take_seam) {
            ks_rpcb_test_set_port(server_.port());
            owns_seam_ = true;
        }
    }
    ~FakeRpcbind()
    {
        server_.stop();
        if (owns_seam_)
            ks_rpcb_test_set_port(0);
    }
    // Going away leaves the seam and the cache as they are.
    void release_seam() { owns_seam_ = false; }
    // rpcbind moves here; the cache keeps what it holds.
    void take_seam_keeping_cache()
    {
        ks_rpcb_test_move_port(server_.port());
        owns_seam_ = true;
    }

    bool ok() const { return server_.ok(); }
    TestServer &server() { return server_; }

    void add(uint32_t prog, uint32_t vers, const std::string &netid, const std::string &uaddr)
    {
        std::lock_guard<std::mutex> g(mutex_);
        entries_.push_back({prog, vers, netid, uaddr});
    }
    // Registers every netid of a responder for versions 1 to 5 of prog.
    void add_server(uint32_t prog, const TestServer &s)
    {
        for (uint32_t v = 1; v <= 5; v++) {
            add(prog, v, "udp", uaddr_of("127.0.0.1", s.port()));
            add(prog, v, "tcp", uaddr_of("127.0.0.1", s.port()));
            if (s.has_v6()) {
                add(prog, v, "udp6", uaddr_of("::1", s.port()));
                add(prog, v, "tcp6", uaddr_of("::1", s.port()));
            }
        }
    }

    // The (version, procedure) of the calls received, in order.
    std::vector<std::pair<uint32_t, uint32_t>> seen() const
    {
        std::vector<std::pair<uint32_t, uint32_t>> v;
        for (const Call &c : server_.calls())
            v.push_back({c.vers, c.proc});
        return v;
    }

private:
    std::optional<std::string> find(uint32_t prog, uint32_t vers, const std::string &netid)
    {
        std::lock_guard<std::mutex> g(mutex_);
        for (const Entry &e : entries_)
            if (e.prog == prog && e.vers == vers && e.netid == netid)
                return e.uaddr;
        return std::nullopt;
    }

    static uint16_t port_of_uaddr(const std::string &ua)
    {
        size_t b = ua.rfind('.'), a = ua.rfind('.', b - 1);
        return (uint16_t)(std::stoi(ua.substr(a + 1, b - a - 1)) * 256 + std::stoi(ua.substr(b + 1)));
    }

    Reply answer(const Call &c)
    {
        if (override_answer)
            if (std::optional<Reply> r = override_answer(c))
                return *r;
        Reply r;
        if (c.prog != KS_RPCB_PROG) {
            r.kind = Reply::prog_unavail;
            return r;
        }
        if (c.vers == KS_PMAP_VERS) {
            if (!portmapper || c.proc != KS_PMAPPROC_GETPORT) {
                r.kind = portmapper ? Reply::proc_unavail : Reply::prog_unavail;
                return r;
            }
            ks_pmap pm{};
            decode(c.args, xdr_ks_pmap, &pm);
            std::optional<std::string> ua = find((uint32_t)pm.pm_prog, (uint32_t)pm.pm_vers,
                                                 pm.pm_prot == IPPROTO_TCP ? "tcp" : "udp");
            r.results = u32_result(ua ? port_of_uaddr(*ua) : 0);
            return r;
        }
        if (c.vers < low || c.vers > high) {
            r.kind = Reply::prog_mismatch;
            r.low = low;
            r.high = high;
            return r;
        }
        switch (c.proc) {
        case KS_RPCBPROC_GETADDR: {
            ks_rpcb q{};
            decode(c.args, xdr_ks_rpcb, &q);
            std::optional<std::string> ua = find(q.r_prog, q.r_vers, q.r_netid ? q.r_netid : "");
            xdr_free(reinterpret_cast<xdrproc_t>(xdr_ks_rpcb), &q);
            r.results = text_result(ua ? *ua : "");
            return r;
        }
        case KS_RPCBPROC_SET:
        case KS_RPCBPROC_UNSET: {
            ks_rpcb q{};
            decode(c.args, xdr_ks_rpcb, &q);
            {
                std::lock_guard<std::mutex> g(mutex_);
                registrations_.push_back({c.proc, q.r_prog, q.r_vers, q.r_netid ? q.r_netid : "",
                                          q.r_addr ? q.r_addr : "", q.r_owner ? q.r_owner : ""});
            }
            xdr_free(reinterpret_cast<xdrproc_t>(xdr_ks_rpcb), &q);
            r.results = u32_result(TRUE);
            return r;
        }
        case KS_RPCBPROC_GETTIME:
            r.results = u32_result(time_answer);
            return r;
        default:
            r.kind = Reply::proc_unavail;
            return r;
        }
    }

    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<Registration> registrations_;
    bool owns_seam_ = false;
    TestServer server_;  // last: its thread uses the members above
};

}  // namespace rpc_test
