// The record-marking stream: fragments and batching on output, records over a socket pair
// in blocking mode (split across fragments and short reads), assembly in non-blocking mode,
// refusal of hostile framing, and the handle left by a failed creation.
#include <gtest/gtest.h>

#include <random>

#include "rpc/ks_xdrrec.h"
#include "rpc_test_support.h"

using namespace rpc_test;

namespace {

// The generator is seeded by the caller, so the same seed and length give the same bytes on each
// run and a failure can be reproduced. Each byte is the low 8 bits of one draw.
Bytes pattern(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    Bytes b(n);
    for (unsigned char &c : b)
        c = (unsigned char)gen();
    return b;
}

// Drops the headers and last flags, so the result can be compared with the payload whatever the
// split into fragments was.
Bytes joined(const std::vector<Fragment> &frags)
{
    Bytes all;
    for (const Fragment &f : frags)
        all = all + f.data;
    return all;
}

// Owns one XDR handle for a test's scope. Declare it after the Sink or Conn passed as its handle,
// so that it is destroyed first. The constructor leaves x_op unset: set it before encoding or
// decoding.
struct Stream {
    XDR x;
    bool made;
    Stream(u_int sendsize, u_int recvsize, void *handle, ks_xdrrec_io_t readit,
           ks_xdrrec_io_t writeit)
    {
        made = ks_xdrrec_create(&x, sendsize, recvsize, handle, readit, writeit);
    }
    // Runs even when made is false, so a failed creation must still leave a handle that can be
    // destroyed.
    ~Stream() { XDR_DESTROY(&x); }
};

TEST(XdrrecOutput, FragmentsFollowTheRoundedSendSize)
{
    // The send size counts the 4-byte header. 100 leaves 96 data bytes, and 101 is rounded up to
    // 104 and leaves 100. Sizes under 100, here 0 and 99, give way to 4000 and leave 3996.
    struct Case {
        u_int sendsize;
        size_t per_fragment;  // data bytes of every non-final fragment
    } cases[] = {{0, 3996}, {99, 3996}, {100, 96}, {101, 100}};
    // 10000 bytes split as 3996 + 3996 + 2008, as 104 fragments of 96 and one of 16, or as exactly
    // 100 fragments of 100. The exact split is the one that would show a stray empty last
    // fragment.
    Bytes payload = pattern(10000, 1);
    for (const Case &c : cases) {
        Sink sink;
        Stream s(c.sendsize, 0, &sink, nullptr, Sink::write_cb);
        ASSERT_TRUE(s.made);
        s.x.x_op = XDR_ENCODE;
        ASSERT_TRUE(XDR_PUTBYTES(&s.x, reinterpret_cast<const char *>(payload.data()),
                                 (u_int)payload.size()));
        // FALSE asks for batching, but earlier fragments of this record have left, so its tail has
        // to go out now for the sink to hold a whole record.
        ASSERT_TRUE(ks_xdrrec_endofrecord(&s.x, FALSE)) << "a record that already left in part";
        std::vector<Fragment> frags;
        ASSERT_TRUE(parse_fragments(sink.data, &frags));
        // Also protects the loop bound and the back() calls below, which need a fragment to exist.
        ASSERT_GE(frags.size(), 2u) << c.sendsize;
        for (size_t i = 0; i + 1 < frags.size(); i++) {
            EXPECT_FALSE(frags[i].last) << c.sendsize << " fragment " << i;
            EXPECT_EQ(frags[i].data.size(), c.per_fragment) << c.sendsize << " fragment " << i;
        }
        EXPECT_TRUE(frags.back().last);
        EXPECT_GT(frags.back().data.size(), 0u) << "a full buffer is not followed by an empty fragment";
        EXPECT_LE(frags.back().data.size(), c.per_fragment);
        EXPECT_EQ(joined(frags), payload);
        EXPECT_EQ(sink.writes.size(), frags.size()) << "one write per fragment";
    }
}

TEST(XdrrecOutput, ShortRecordsWaitInTheBufferUntilOneIsSent)
{
    Sink sink;
    Stream s(1000, 0, &sink, nullptr, Sink::write_cb);
    ASSERT_TRUE(s.made);
    s.x.x_op = XDR_ENCODE;
    u_int one = 1, two = 2, three = 3;
    // Each record takes 8 bytes, header and word, so all three fit in the 1000-byte buffer and
    // nothing forces a write before the TRUE below.
    ASSERT_TRUE(xdr_u_int(&s.x, &one) && ks_xdrrec_endofrecord(&s.x, FALSE));
    ASSERT_TRUE(xdr_u_int(&s.x, &two) && ks_xdrrec_endofrecord(&s.x, FALSE));
    EXPECT_TRUE(sink.writes.empty());
    ASSERT_TRUE(xdr_u_int(&s.x, &three) && ks_xdrrec_endofrecord(&s.x, TRUE));
    ASSERT_EQ(sink.writes.size(), 1u) << "three records in one write";
    std::vector<Fragment> frags;
    ASSERT_TRUE(parse_fragments(sink.data, &frags));
    ASSERT_EQ(frags.size(), 3u);
    for (u_int i = 0; i < 3; i++) {
        EXPECT_TRUE(frags[i].last);
        EXPECT_EQ(frags[i].data, words({i + 1}));
    }

    // A record whose first fragment left goes out at once, sendnow or not; the next short
    // record is batched again.
    sink = Sink();
    // 1500 bytes exceed the 996 data bytes of one buffer: the put sends 996, and ending the record
    // sends the other 504, which makes two writes. The sink was reset by assignment, so the
    // address the stream holds stays valid.
    Bytes big = pattern(1500, 2);
    ASSERT_TRUE(XDR_PUTBYTES(&s.x, reinterpret_cast<const char *>(big.data()), (u_int)big.size()));
    ASSERT_TRUE(ks_xdrrec_endofrecord(&s.x, FALSE));
    EXPECT_EQ(sink.writes.size(), 2u);
    // The count stays at 2 because the rule that a partly sent record leaves at once ended with
    // that record and must not carry over to this one.
    ASSERT_TRUE(xdr_u_int(&s.x, &one) && ks_xdrrec_endofrecord(&s.x, FALSE));
    EXPECT_EQ(sink.writes.size(), 2u);
}

TEST(XdrrecOutput, AShortWriteFailsTheOperationThatFlushed)
{
    Sink sink;
    sink.accept = 4;  // fewer bytes than any write offers
    Stream s(100, 0, &sink, nullptr, Sink::write_cb);
    ASSERT_TRUE(s.made);
    s.x.x_op = XDR_ENCODE;
    Bytes big = pattern(200, 3);
    // 200 bytes do not fit in the 96 of one fragment, so the put itself has to flush, and the sink
    // takes only 4 bytes of that write.
    EXPECT_FALSE(XDR_PUTBYTES(&s.x, reinterpret_cast<const char *>(big.data()), (u_int)big.size()));
    u_int v = 7;
    // Storing a word needs no write, so it succeeds even after the failed flush. The error comes
    // back only when the record is sent.
    ASSERT_TRUE(xdr_u_int(&s.x, &v));
    EXPECT_FALSE(ks_xdrrec_endofrecord(&s.x, TRUE));
}

// Writes records of the given payloads (none: an empty record) through one stream, reads
// them back through another, blocking.
TEST(XdrrecBlocking, RecordsCrossASocketPairWhateverTheFragmentsAndReads)
{
    // max_read caps what one read returns, so headers and words arrive in pieces. 1 << 30 is in
    // effect no cap, and 1 delivers every byte by itself.
    struct Case {
        u_int sendsize, recvsize;
        int max_read;
    } cases[] = {{100, 100, 1 << 30}, {100, 100, 7}, {4000, 100, 3}, {100, 4000, 5}, {0, 0, 1}};
    // xdr_bytes adds a length word and pads to 4, so 95 and 96 both make 100-byte records and 97
    // makes 104, all just over the 96 data bytes of a small fragment. Size 0 still carries its
    // length word, unlike -1, which carries nothing.
    const int sizes[] = {1, -1, 3, 4, 95, 96, 97, -1, 500, 0, 3000, 2};  // -1: empty record
    for (const Case &c : cases) {
        SocketPair sp;
        ASSERT_GE(sp.fd[0], 0);
        Conn wconn, rconn;
        wconn.fd = sp.fd[0];
        rconn.fd = sp.fd[1];
        rconn.max_read = c.max_read;
        Stream w(c.sendsize, c.recvsize, &wconn, Conn::read_cb, Conn::write_cb);
        Stream r(c.sendsize, c.recvsize, &rconn, Conn::read_cb, Conn::write_cb);
        ASSERT_TRUE(w.made && r.made);
        w.x.x_op = XDR_ENCODE;
        r.x.x_op = XDR_DECODE;
        std::vector<Bytes> sent;
        for (size_t i = 0; i < std::size(sizes); i++) {
            if (sizes[i] >= 0) {
                sent.push_back(pattern((size_t)sizes[i], (unsigned)i));
                char *p = reinterpret_cast<char *>(sent.back().data());
                u_int n = (u_int)sent.back().size();
                ASSERT_TRUE(xdr_bytes(&w.x, &p, &n, 1u << 20));
            }
            // Sends after every third record, so some records share a write. The last record must
            // be sent as well, or the blocking reader would wait for it. Everything is written
            // before the first read, on this one thread, so the total, under 5 KB, has to fit in
            // the socket's buffer.
            ASSERT_TRUE(ks_xdrrec_endofrecord(&w.x, i % 3 == 2 || i + 1 == std::size(sizes)));
        }
        // Indexes sent, which has no entry for the empty records, so it falls behind i.
        size_t next = 0;
        for (size_t i = 0; i < std::size(sizes); i++) {
            // Needed before every record, the first included: gets never cross into the next
            // record by themselves.
            ASSERT_TRUE(ks_xdrrec_skiprecord(&r.x)) << "record " << i;
            if (sizes[i] < 0) {
                int32_t v;
                EXPECT_FALSE(ks_xdrrec_getint32(&r.x, &v)) << "an empty record holds nothing";
                continue;
            }
            // A null pointer makes xdr_bytes allocate the buffer, which this loop then has to
            // free.
            char *p = nullptr;
            u_int n = 0;
            ASSERT_TRUE(xdr_bytes(&r.x, &p, &n, 1u << 20))
                << "sendsize " << c.sendsize << " recvsize " << c.recvsize << " reads of "
                << c.max_read << ", record " << i;
            EXPECT_EQ(Bytes(p, p + n), sent[next++]);
            free(p);
            int32_t v;
            EXPECT_FALSE(ks_xdrrec_getint32(&r.x, &v)) << "gets stop at the end of the record";
        }
        EXPECT_TRUE(ks_xdrrec_eof(&r.x));
        // Nearly 4 KB arrive one byte at a time, so a count over 1000 proves that the cap was
        // really in force.
        if (c.max_read == 1) {
            EXPECT_GT(rconn.reads, 1000);
        }
    }
}

// Raw framing written to a socket whose writer then closes; the reader decodes one word.
TEST(XdrrecBlocking, FramingIsCheckedAsItIsRead)
{
    // ok tells whether one word can be decoded, and value is that word in big-endian order: "ab"
    // and "cd" join to 0x61626364. The top bit of a header marks the last fragment and the rest is
    // its length, so 0x80000400 promises 1024 bytes, of which 10 come.
    struct Case {
        const char *what;
        Bytes wire;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"a word split over two fragments", fragment(text_bytes("ab"), false) + fragment(text_bytes("cd"), true), true, 0x61626364},
        {"an empty last fragment ends a record", fragment(text_bytes("abcd"), false) + words({0x80000000}), true, 0x61626364},
        {"a header word of 0", words({0}) + words({1}), false, 0},
        {"a truncated header", Bytes{0x80, 0x00}, false, 0},
        {"a fragment that never ends", words({0x80000400}) + text_bytes("0123456789"), false, 0},
        {"an empty last fragment alone", words({0x80000000}) + fragment(words({5}), true), false, 0},
    };
    for (const Case &c : cases) {
        Reader r(100);
        ASSERT_TRUE(r.made);
        r.sp.send(0, c.wire);
        // With the writer closed, a read past the wire bytes reports the end of the stream instead
        // of waiting for more.
        r.sp.close_end(0);
        // Succeeds for the malformed wires too: on a fresh stream the framing error shows only in
        // the get that follows.
        ASSERT_TRUE(ks_xdrrec_skiprecord(&r.x));
        int32_t v = 0;
        if (c.ok) {
            ASSERT_TRUE(ks_xdrrec_getint32(&r.x, &v)) << c.what;
            EXPECT_EQ((uint32_t)v, c.value) << c.what;
            EXPECT_FALSE(ks_xdrrec_getint32(&r.x, &v)) << c.what << ": the record ended";
        } else {
            // As large as the 1024 bytes promised by the fragment that never ends, so that case
            // fails for lack of data and not because too much was asked.
            char buf[1024];
            EXPECT_FALSE(ks_xdrrec_getbytes(&r.x, buf, sizeof buf)) << c.what;
        }
    }
}

TEST(XdrrecBlocking, SkipRecordPassesAnEmptyRecordAndEofSeesWhatIsBuffered)
{
    // The receive buffer is far larger than the 24 bytes sent, so all three records can be
    // buffered by one read, which the first eof check relies on.
    Reader r(4000);
    ASSERT_TRUE(r.made);
    r.sp.send(0, words({0x80000000}) + fragment(words({5}), true) + fragment(words({6, 7}), true));
    int32_t v = 0;
    ASSERT_TRUE(ks_xdrrec_skiprecord(&r.x));
    EXPECT_FALSE(ks_xdrrec_getint32(&r.x, &v));
    ASSERT_TRUE(ks_xdrrec_skiprecord(&r.x));
    ASSERT_TRUE(ks_xdrrec_getint32(&r.x, &v));
    EXPECT_EQ(v, 5);
    EXPECT_FALSE(ks_xdrrec_eof(&r.x)) << "the next record is already buffered";
    ASSERT_TRUE(ks_xdrrec_skiprecord(&r.x));
    ASSERT_TRUE(ks_xdrrec_getint32(&r.x, &v));
    EXPECT_EQ(v, 6);
    // eof is not a pure query: it moves past the unread 7 to the end of the record before it
    // answers.
    EXPECT_TRUE(ks_xdrrec_eof(&r.x)) << "the rest of the record is consumed, nothing follows";
    EXPECT_FALSE(ks_xdrrec_getint32(&r.x, &v)) << "7 was skipped by eof";
}

// A non-blocking reader: bytes arrive piece by piece and the record is assembled across calls.
TEST(XdrrecNonBlocking, ARecordIsAssembledAcrossCallsAndReads)
{
    Reader r(100, 1000);
    ASSERT_TRUE(r.made);
    SocketPair &sp = r.sp;
    Bytes a = pattern(300, 4), b = pattern(300, 5);
    Bytes wire = fragment(a, false) + fragment(b, true);
    // At 4 the header is whole and the body not there yet: the peer is only slow.
    const size_t cuts[] = {2, 4, 4 + 100, 4 + 300, 4 + 300 + 4, 4 + 300 + 4 + 150, wire.size()};
    size_t sent = 0;
    ks_xprt_stat status;
    for (size_t cut : cuts) {
        sp.send(0, Bytes(wire.begin() + (long)sent, wire.begin() + (long)cut));
        sent = cut;
        // TRUE says that readiness was reported. The status stays KS_XPRT_MOREREQS for a partial
        // record and a complete one alike, so only the return value tells them apart.
        bool_t done = __ks_xdrrec_getrec(&r.x, &status, TRUE);
        EXPECT_EQ(status, KS_XPRT_MOREREQS) << "after " << cut << " bytes";
        EXPECT_EQ(done, cut == wire.size() ? TRUE : FALSE) << "after " << cut << " bytes";
    }
    // 300 + 300 bytes from two fragments, against a receive size of 100 and a maximum of 1000.
    Bytes got(600);
    ASSERT_TRUE(ks_xdrrec_getbytes(&r.x, reinterpret_cast<char *>(got.data()), 600));
    EXPECT_EQ(got, a + b) << "the buffer grew past the receive size to hold the record";
    int32_t v;
    EXPECT_FALSE(ks_xdrrec_getint32(&r.x, &v)) << "nothing is read past the record";

    // The same silence is judged by the last argument: FALSE gives an idle connection, TRUE a dead
    // one. The call that kills the connection comes last.
    EXPECT_FALSE(__ks_xdrrec_getrec(&r.x, &status, FALSE));
    EXPECT_EQ(status, KS_XPRT_IDLE) << "no bytes while none were expected";
    EXPECT_FALSE(__ks_xdrrec_getrec(&r.x, &status, TRUE));
    EXPECT_EQ(status, KS_XPRT_DIED) << "no bytes although readiness was reported";
}

TEST(XdrrecNonBlocking, HostileFramingMarksTheConnectionDead)
{
    // maxrec limits the sum of a record's fragments: 600 + 400 = 1000 passes, while 600 + 401 is
    // refused on the second header, before any of its body arrives. A maxrec of 0 falls back to
    // the receive size, so 101 bytes are too many for 100.
    struct Case {
        const char *what;
        Bytes wire;
        int maxrec;
        bool complete;   // a record came out (else the connection ended up dead)
        size_t length;   // of that record
    } cases[] = {
        {"a fragment of length 0", words({0}), 1000, false, 0},
        {"a fragment above the maximum", words({0x80000000 | 1001}), 1000, false, 0},
        {"fragments together above the maximum", fragment(pattern(600, 6), false) + words({0x80000000 | 401}), 1000, false, 0},
        {"fragments together at the maximum", fragment(pattern(600, 6), false) + fragment(pattern(400, 7), true), 1000, true, 1000},
        {"an empty last fragment after data", fragment(pattern(8, 8), false) + words({0x80000000}), 1000, true, 8},
        {"an empty last fragment alone", words({0x80000000}), 1000, true, 0},
        {"a truncated header", Bytes{0x80, 0x00}, 1000, false, 0},
        {"a fragment that never ends", words({0x80000000 | 900}) + pattern(100, 9), 1000, false, 0},
        {"the receive size is the maximum by default", fragment(pattern(101, 10), true), 0, false, 0},
    };
    for (const Case &c : cases) {
        Reader r(100, c.maxrec);
        ASSERT_TRUE(r.made);
        r.sp.send(0, c.wire);
        r.sp.close_end(0);
        ks_xprt_stat status = KS_XPRT_MOREREQS;
        bool_t done = FALSE;
        // One call may take in only part of the wire, so it is repeated while the connection is
        // alive and no record is out. The bound of 20 turns a stream that never settles into a
        // failure instead of a hang.
        for (int i = 0; i < 20 && !done && status == KS_XPRT_MOREREQS; i++)
            done = __ks_xdrrec_getrec(&r.x, &status, TRUE);
        EXPECT_EQ(done != FALSE, c.complete) << c.what;
        if (!c.complete) {
            EXPECT_EQ(status, KS_XPRT_DIED) << c.what;
            continue;
        }
        // The extra byte gives the one-byte read below a place to write, and keeps data() usable
        // when the length is 0.
        Bytes got(c.length + 1);
        EXPECT_TRUE(ks_xdrrec_getbytes(&r.x, reinterpret_cast<char *>(got.data()), (u_int)c.length)) << c.what;
        EXPECT_FALSE(ks_xdrrec_getbytes(&r.x, reinterpret_cast<char *>(got.data()), 1)) << c.what;
    }
}

TEST(XdrrecNonBlocking, SkipAndEofStayInsideTheAssembledRecord)
{
    Reader r(100, 0);
    ASSERT_TRUE(r.made);
    SocketPair &sp = r.sp;
    sp.send(0, fragment(words({1, 2}), true));
    ks_xprt_stat status;
    ASSERT_TRUE(__ks_xdrrec_getrec(&r.x, &status, TRUE));
    int32_t v;
    ASSERT_TRUE(ks_xdrrec_getint32(&r.x, &v));
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(ks_xdrrec_eof(&r.x)) << "the rest of the record is passed, nothing is read";
    EXPECT_FALSE(ks_xdrrec_getint32(&r.x, &v));

    EXPECT_FALSE(ks_xdrrec_skiprecord(&r.x)) << "no next record and the connection is idle";
    // Half of a header. The skip consumes these two bytes and must keep them: if they were lost,
    // the next four, 00 04 00 00, would be taken for a header announcing 262144 bytes.
    sp.send(0, Bytes{0x80, 0x00});
    EXPECT_TRUE(ks_xdrrec_skiprecord(&r.x)) << "at the end of the record with more to come";
    sp.send(0, Bytes{0x00, 0x04} + words({9}));
    ASSERT_TRUE(__ks_xdrrec_getrec(&r.x, &status, TRUE)) << "the header begun during the skip";
    ASSERT_TRUE(ks_xdrrec_getint32(&r.x, &v));
    EXPECT_EQ(v, 9);
}

TEST(XdrrecCreate, SizesThatCannotBeHeldLeaveAnUnusableHandle)
{
    // Each pair has one impossible size and one ordinary one, so both buffers are tested alone.
    // Rounding up to a multiple of 4 wraps 0xFFFFFFFF round to 0 in 32 bits and takes 0x7FFFFFFD
    // to 0x80000000, beyond a signed int.
    const u_int sizes[][2] = {{0xFFFFFFFFu, 100}, {100, 0x7FFFFFFDu}};
    for (const auto &sz : sizes) {
        Sink sink;
        XDR x;
        testing::internal::CaptureStderr();
        bool_t made = ks_xdrrec_create(&x, sz[0], sz[1], &sink, nullptr, Sink::write_cb);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "ks_xdrrec_create: out of memory\n");
        EXPECT_FALSE(made);
        // The operations must be callable after the failure, so a caller that ignored the result
        // gets errors and not a jump through unset pointers. Both directions are tried.
        x.x_op = XDR_ENCODE;
        long l = 1;
        EXPECT_FALSE(XDR_PUTLONG(&x, &l));
        EXPECT_EQ(XDR_INLINE(&x, 4), nullptr);
        EXPECT_FALSE(ks_xdrrec_endofrecord(&x, TRUE));
        x.x_op = XDR_DECODE;
        EXPECT_FALSE(XDR_GETLONG(&x, &l));
        EXPECT_FALSE(ks_xdrrec_skiprecord(&x));
        EXPECT_TRUE(ks_xdrrec_eof(&x));
        // Starts as KS_XPRT_IDLE so that the change to KS_XPRT_DIED is seen. A call that expects
        // no data would otherwise report idle.
        ks_xprt_stat status = KS_XPRT_IDLE;
        EXPECT_FALSE(__ks_xdrrec_getrec(&x, &status, FALSE));
        EXPECT_EQ(status, KS_XPRT_DIED);
        XDR_DESTROY(&x);
        EXPECT_TRUE(sink.writes.empty());
    }
}

TEST(XdrrecCreate, PositionsAreUnknownAndInlineNeedsAlignedBufferedBytes)
{
    Sink sink;
    Stream s(100, 100, &sink, nullptr, Sink::write_cb);
    ASSERT_TRUE(s.made);
    EXPECT_EQ(XDR_GETPOS(&s.x), (u_int)-1);
    EXPECT_FALSE(XDR_SETPOS(&s.x, 0));
    s.x.x_op = XDR_FREE;
    EXPECT_EQ(XDR_INLINE(&s.x, 4), nullptr);
    s.x.x_op = XDR_ENCODE;
    EXPECT_EQ(XDR_INLINE(&s.x, 97), nullptr) << "96 bytes of room";
    // Takes exactly the room left beside the 4-byte header, so the buffer is now full.
    ASSERT_NE(XDR_INLINE(&s.x, 96), nullptr);
    char odd = 'x';
    // The full buffer has to leave as a fragment first. The byte then lands right after the new
    // header, at offset 5, which is not a multiple of 4.
    ASSERT_TRUE(XDR_PUTBYTES(&s.x, &odd, 1));
    EXPECT_EQ(XDR_INLINE(&s.x, 0), nullptr) << "the fill position is not aligned";
    // The stream has no read callback, so the request must be answered from the buffer alone,
    // without trying to fill it.
    s.x.x_op = XDR_DECODE;
    EXPECT_EQ(XDR_INLINE(&s.x, 4), nullptr) << "nothing buffered";
}

}  // namespace
