// Helpers of the RPC runtime tests: record-stream callbacks over a socket with bounded reads,
// a writer that keeps every write, fragment parsing, and XDR memory streams with and without
// inline access.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <rpc/types.h>
#include <rpc/xdr.h>

#include "rpc/ks_xdrrec.h"

namespace rpc_test {

using Bytes = std::vector<unsigned char>;

// One end of a connection as the stream's callbacks see it: reads bounded to max_read bytes
// (short reads), a read that would block returns 0, writes go out whole.
struct Conn {
    int fd = -1;
    int max_read = 1 << 30;
    int reads = 0;
    std::vector<int> writes;  // length of each write

    static int read_cb(void *h, void *buf, int len)
    {
        Conn *c = static_cast<Conn *>(h);
        c->reads++;
        int n = len < c->max_read ? len : c->max_read;
        ssize_t r = read(c->fd, buf, (size_t)n);
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        return (int)r;
    }
    static int write_cb(void *h, void *buf, int len)
    {
        Conn *c = static_cast<Conn *>(h);
        c->writes.push_back(len);
        const char *p = static_cast<const char *>(buf);
        int done = 0;
        while (done < len) {
            ssize_t w = write(c->fd, p + done, (size_t)(len - done));
            if (w <= 0)
                return -1;
            done += (int)w;
        }
        return len;
    }
};

// A writer that keeps everything written, or accepts only `accept` bytes of each write.
struct Sink {
    Bytes data;
    std::vector<int> writes;
    int accept = -1;  // -1: all

    static int write_cb(void *h, void *buf, int len)
    {
        Sink *s = static_cast<Sink *>(h);
        s->writes.push_back(len);
        int n = s->accept < 0 || s->accept > len ? len : s->accept;
        const unsigned char *p = static_cast<const unsigned char *>(buf);
        s->data.insert(s->data.end(), p, p + n);
        return n;
    }
};

struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair()
    {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0)
            fd[0] = fd[1] = -1;
    }
    ~SocketPair()
    {
        close_end(0);
        close_end(1);
    }
    void close_end(int i)
    {
        if (fd[i] >= 0)
            close(fd[i]);
        fd[i] = -1;
    }
    void nonblocking(int i) { fcntl(fd[i], F_SETFL, fcntl(fd[i], F_GETFL) | O_NONBLOCK); }
    void send(int i, const Bytes &b) const
    {
        if (!b.empty() && write(fd[i], b.data(), b.size()) != (ssize_t)b.size())
            abort();
    }
};

// The reading end of a socket pair with a decoding record stream over it, non-blocking with
// maxrec as the maximum record when maxrec >= 0. Tests write raw bytes through end 0.
struct Reader {
    SocketPair sp;
    Conn conn;
    XDR x;
    bool made;
    explicit Reader(u_int recvsize, int maxrec = -1, int max_read = 1 << 30)
    {
        conn.fd = sp.fd[1];
        conn.max_read = max_read;
        made = sp.fd[1] >= 0 && ks_xdrrec_create(&x, 0, recvsize, &conn, Conn::read_cb, nullptr);
        x.x_op = XDR_DECODE;
        if (made && maxrec >= 0) {
            sp.nonblocking(1);
            made = __ks_xdrrec_setnonblock(&x, maxrec);
        }
    }
    ~Reader()
    {
        if (made)
            XDR_DESTROY(&x);
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
};

inline void put32(Bytes &b, uint32_t v)
{
    b.push_back((unsigned char)(v >> 24));
    b.push_back((unsigned char)(v >> 16));
    b.push_back((unsigned char)(v >> 8));
    b.push_back((unsigned char)v);
}

inline Bytes words(std::initializer_list<uint32_t> ws)
{
    Bytes b;
    for (uint32_t w : ws)
        put32(b, w);
    return b;
}

inline Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes text_bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A fragment as framed on the wire.
inline Bytes fragment(const Bytes &data, bool last)
{
    Bytes b;
    put32(b, (uint32_t)data.size() | (last ? 0x80000000u : 0));
    return b + data;
}

struct Fragment {
    bool last;
    Bytes data;
};

// Splits framed bytes into fragments; false when the bytes do not end on a fragment.
inline bool parse_fragments(const Bytes &wire, std::vector<Fragment> *out)
{
    size_t i = 0;
    while (i < wire.size()) {
        if (wire.size() - i < 4)
            return false;
        uint32_t h = (uint32_t)wire[i] << 24 | (uint32_t)wire[i + 1] << 16 |
                     (uint32_t)wire[i + 2] << 8 | wire[i + 3];
        size_t len = h & 0x7FFFFFFFu;
        i += 4;
        if (wire.size() - i < len)
            return false;
        out->push_back({(h & 0x80000000u) != 0, Bytes(wire.begin() + (long)i,
                                                      wire.begin() + (long)(i + len))});
        i += len;
    }
    return true;
}

// The memory stream's operations with inline access refused, so that codecs take their
// primitive-by-primitive path.
inline const ks_xdr_ops_t *no_inline_ops(const ks_xdr_ops_t *mem_ops)
{
    static ks_xdr_ops_t ops;
    ops = *mem_ops;
    ops.x_inline = [](XDR *, u_int) -> int32_t * { return nullptr; };
    return &ops;
}

// A memory stream over buf, optionally without inline access.
inline void mem_stream(XDR *x, void *buf, u_int size, enum xdr_op op, bool with_inline = true)
{
    xdrmem_create(x, static_cast<char *>(buf), size, op);
    if (!with_inline)
        x->x_ops = no_inline_ops(x->x_ops);
}

// An environment variable set (or, with a null value, removed) for a scope.
struct EnvVar {
    std::string name;
    std::string old;
    bool had;
    EnvVar(const char *n, const char *value)
        : name(n)
    {
        const char *o = getenv(n);
        had = o != nullptr;
        if (had)
            old = o;
        if (value != nullptr)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~EnvVar()
    {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

}  // namespace rpc_test
