// I/O errors at each kind of call site of the engine, through its I/O seam: one system call
// on a named file fails with EIO, and the engine call that made it returns the engine's error
// for that place and prints its numbered line. (The crash tests' IoFaults sweep fails every
// call of a workload in turn; these name the place.)
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdio>
#include <ostream>
#include <string>
#include <unistd.h>

#include "crash_workload.h"
#include "ct/dio.h"
#include "ct/io_seam.h"
#include "ct/open.h"
#include "ct/record.h"
#include "ct/set.h"
#include "dio_int.h"
#include "fd_capture.h"
#include "message_line.h"
#include "trans_fixture.h"
#include "case_name.h"

namespace {

using transtest::tx_db;

// Base name of the file a descriptor or path is on.
std::string base_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string file_of(const dt_io_call *call)
{
    if (call->path != nullptr)
        return base_of(call->path);
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", call->fd);
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? base_of(std::string(target, static_cast<size_t>(n))) : "";
}

// The nth call of a kind on a file (at an offset, unless any) fails once.
enum { ANY = -1 };
struct fault {
    dt_io_kind kind;
    const char *file;
    off_t offset;
    int nth;
    int seen = 0;
    bool fired = false;
};

int fail_one(dt_io_call *call, void *arg)
{
    fault *f = static_cast<fault *>(arg);
    if (f->fired || call->kind != f->kind || file_of(call) != f->file ||
        (f->offset != ANY && call->offset != f->offset) || ++f->seen < f->nth)
        return 0;
    f->fired = true;
    return EIO;
}

// The engine calls under test, each after its clean preparation.
enum step {
    OPEN,        // the open
    COMMIT,      // open; a transaction of creations, committed
    SCAN,        // a committed transaction, closed; open and read everything back
    STORE,       // a committed transaction; a creation outside a transaction, then a sync
    SYNC,        // a committed transaction; dt_syncfiles
    INITIALIZE,  // a committed transaction (the files are open); dt_initialize
    LOCK_BIT,    // a committed transaction; the record-lock bit of slot 2 set on disk
    READ_LOCK,   // a committed transaction; the lock word of slot 2 read from disk
    COUNTRY,     // a country table beside the database; the open
    FILE_STATS,  // open; the usage of the data file
};

int commit_one()
{
    crashtest::model m;
    return crashtest::run(crashtest::plan(m, 7, 0), 0);
}

// Runs the preparation of a step clean; an empty string or what failed.
std::string prepare(step s, tx_db *db)
{
    if (s == COUNTRY) {
        transtest::spit(db->path("nemba.ctb"), "a,A,1,a\nb,B,2,b\n");
        std::string dir = db->dir.path() + "/";
        if (dt_ctbpath(dir.c_str(), &db->task) != 0)
            return "country table path";
    }
    if (s == OPEN || s == COUNTRY)
        return "";
    if (db->open() != 0)
        return "open";
    if (s == COMMIT || s == FILE_STATS)
        return "";
    if (commit_one() != 0)
        return "commit";
    if (s == SCAN && dt_close(&db->task) != 0)
        return "close";
    return "";
}

int act(step s, tx_db *db)
{
    switch (s) {
    case OPEN:
    case COUNTRY:
        return db->open();
    case COMMIT:
        return commit_one();
    case SCAN: {
        if (db->open() != 0)
            return db_status;
        crashtest::model m;
        return crashtest::read_back(&m).empty() ? 0 : db_status;
    }
    case STORE: {
        char data[256] = {};
        int32_t id = 999;
        std::memcpy(data, &id, sizeof id);
        if (dt_fillnew(crashtest::kItem, data, nullptr, 0) != 0)
            return db_status;
        return dt_syncfiles(nullptr);
    }
    case SYNC:
        return dt_syncfiles(nullptr);
    case INITIALIZE:
        return dt_initialize(nullptr, 0);
    case LOCK_BIT:
        return dio_wrlb(2, DIO_LOCK_BIT);
    case READ_LOCK: {
        char word[2];
        return dio_rrlb(2, word);
    }
    case FILE_STATS: {
        dt_filestats st;
        return dt_getdbfilestats("tx.dat", &st, nullptr, 0);
    }
    }
    return 0;
}

struct site {
    const char *name;
    step at;
    int options;       // added to the defaults
    dt_io_kind kind;
    const char *file;
    off_t offset;      // ANY or the offset of the call
    int nth;
    int code;          // what the step returns
    int msgno;         // and the line it prints
};

// A case prints as its name, in test names and messages.
std::ostream &operator<<(std::ostream &os, const site &c)
{
    return os << c.name;
}

class IoErrorSites : public ::testing::TestWithParam<site> {};

TEST_P(IoErrorSites, TheFailedCallGivesThePlacesError)
{
    const site c = GetParam();
    tx_db db;
    ASSERT_EQ(db.create(), "");
    if (c.options != 0)
        dt_on_opt(c.options, &db.task);
    ASSERT_EQ(prepare(c.at, &db), "");
    fault f{c.kind, c.file, c.offset, c.nth};
    tarn_test::FdCapture err(2);
    dt_set_io_hook(fail_one, &f);
    int status = act(c.at, &db);
    dt_set_io_hook(nullptr, nullptr);
    std::string text = err.finish();
    ASSERT_TRUE(f.fired) << "no such call";
    EXPECT_EQ(status, c.code);
    EXPECT_EQ(db_status, c.code);
    char line[96];
    std::snprintf(line, sizeof line, "KQDBM%04dE *** db_NEMBA database error %d - ", c.msgno,
                  c.code);
    EXPECT_NE(text.find(line), std::string::npos) << "wanted " << line << " in:\n" << text;
}

const off_t PAGE = 512;  // the test database's page size: page 1 starts there

INSTANTIATE_TEST_SUITE_P(
    Sites, IoErrorSites,
    ::testing::Values(
        site{"DictionaryOpen", OPEN, 0, DT_IO_OPEN, "tx.dbd", ANY, 1, DT_E_BAD_DATABASE, 456},
        site{"DictionaryRead", OPEN, 0, DT_IO_READ, "tx.dbd", ANY, 1, DT_E_READ, 461},
        site{"DictionarySeek", OPEN, 0, DT_IO_SEEK, "tx.dbd", ANY, 1, DT_E_SEEK, 459},
        site{"ActivityFileCreate", OPEN, 0, DT_IO_WRITE, "nemba.taf", ANY, 1, DT_E_TAF_FILE, 278},
        site{"ActivityFileRead", COMMIT, 0, DT_IO_READ, "nemba.taf", ANY, 1, DT_E_TAF_FILE, 283},
        site{"CountryTableRead", COUNTRY, 0, DT_IO_READ, "nemba.ctb", ANY, 1, DT_E_READ, 329},
        site{"LogOpen", COMMIT, 0, DT_IO_OPEN, "nemba.log", ANY, 1, DT_E_TAF_FILE, 354},
        site{"LogHeaderWrite", COMMIT, 0, DT_IO_WRITE, "nemba.log", 0, 1, DT_E_FILE_FULL, 356},
        site{"LogNumberWrite", COMMIT, 0, DT_IO_WRITE, "nemba.log", 2, 1, DT_E_FILE_FULL, 368},
        site{"LogSync", COMMIT, DT_OPT_SYNC, DT_IO_SYNC, "nemba.log", ANY, 1, DT_E_WRITE, 383},
        site{"DataFileOpen", SCAN, 0, DT_IO_OPEN, "tx.dat", ANY, 1, DT_E_OPEN_FILE, 8},
        site{"PageZeroRead", SCAN, 0, DT_IO_READ, "tx.dat", 0, 1, DT_E_READ, 66},
        site{"PageRead", SCAN, 0, DT_IO_READ, "tx.key", PAGE, 1, DT_E_SYSTEM, 61},
        site{"PageWrite", STORE, 0, DT_IO_WRITE, "tx.key", PAGE, 1, DT_E_WRITE, 50},
        site{"PageZeroWrite", STORE, 0, DT_IO_WRITE, "tx.dat", 0, 1, DT_E_WRITE, 63},
        site{"SyncAfterFlush", STORE, DT_OPT_SYNC, DT_IO_SYNC, "tx.dat", ANY, 1, DT_E_WRITE, 383},
        site{"FileSync", SYNC, 0, DT_IO_SYNC, "tx.dat", ANY, 1, DT_E_WRITE, 384},
        site{"FileCloseBeforeInit", INITIALIZE, 0, DT_IO_CLOSE, "tx.dat", ANY, 1, DT_E_WRITE, 9},
        site{"InitWrite", INITIALIZE, 0, DT_IO_WRITE, "tx.dat", ANY, 1, DT_E_WRITE, 463},
        site{"InitClose", INITIALIZE, 0, DT_IO_CLOSE, "tx.dat", ANY, 2, DT_E_WRITE, 471},
        site{"LockWordRead", LOCK_BIT, 0, DT_IO_READ, "tx.dat", ANY, 1, DT_E_READ, 39},
        site{"LockWordWrite", LOCK_BIT, 0, DT_IO_WRITE, "tx.dat", ANY, 1, DT_E_WRITE, 41},
        site{"LockWordReadOnly", READ_LOCK, 0, DT_IO_READ, "tx.dat", ANY, 1, DT_E_READ, 34},
        site{"FileStatus", FILE_STATS, 0, DT_IO_STAT, "tx.dat", ANY, 1, DT_E_TAF_FILE, 159}),
    tarn_test::CaseName());

// The dictionary writer reports a failed write as its own error, and leaves no success behind.
TEST(IoErrorDictionary, AFailedWriteOfTheDictionaryIsAnError)
{
    tarn_test::TempDir dir("ioerr");
    std::string path = dir.file("x.dbd");
    fault f{DT_IO_WRITE, "x.dbd", ANY, 1};
    char err[256] = "";
    dt_set_io_hook(fail_one, &f);
    int status = dt_dict_write_schema(path.c_str(), crashtest::schema(), err, sizeof err);
    dt_set_io_hook(nullptr, nullptr);
    EXPECT_TRUE(f.fired);
    EXPECT_EQ(status, -1);
    EXPECT_NE(std::string(err).find("cannot write"), std::string::npos) << err;
}

}  // namespace
