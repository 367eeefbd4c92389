// Settings from the environment and the API with their limits, and the path routines:
// path-list elements, file paths, the working directory and database names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ct/dt.h"
#include "dict_int.h"
#include "dict_support.h"
#include "env_int.h"
#include "path_int.h"
#include "task_int.h"
#include "test_env.h"

namespace {

// The variables the settings tests depend on. A variable the engine newly reads should be added
// here, or a value from the developer's shell could change the results.
const char *const engine_vars[] = {"DBDPATH", "DBFPATH", "DBWDIR", "CTBPATH",
                                   "DBUSERID", "DBLOG", "DBTAF", "LOCKMGR"};

// Clears the environment and the engine before and after each test, because both belong to the
// process and outlive a test. clear is static so that run_initenv, which is no member, can call it
// between the cases of a table.
struct Settings : ::testing::Test {
    tarn_test::TempDir dir{"ct-env"};
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        for (const char *v : engine_vars) {
            unsetenv(v);
        }
        ct_test::reset_engine();
    }
};

std::string chars(size_t n, char c = 'a')
{
    return std::string(n, c);
}

// Runs initenv with one variable set; returns the status and the stderr text.
int run_initenv(const char *var, const std::string *value, int lockmgr, std::string *err)
{
    // Each run starts from nothing, so a value accepted in one case cannot be taken for the result
    // of the next. A null value leaves the variable unset, which differs from setting it to an
    // empty string.
    Settings::clear();
    if (value != nullptr) {
        setenv(var, value->c_str(), 1);
    }
    db_enter(DT_DB_TASK, nullptr);
    // Must come after clear, which resets the engine. It decides whether a missing user id is
    // replaced by a default or refused.
    db_global.lockmgr_used = lockmgr;
    testing::internal::CaptureStderr();
    int status = initenv();
    *err = testing::internal::GetCapturedStderr();
    return status;
}

TEST_F(Settings, EnvironmentValuesAndTheirLimits)
{
    const std::string taf_dir = dir.path() + "/";
    struct Case {
        const char *var;
        std::string value;
        bool unset;
        int lockmgr;
        int status;
        const char *msg;  // message number of the refusal, "" when accepted
        const char *field;
        std::string want;  // field value when accepted
    };
    // The rows come in pairs around each limit. A closing slash counts: CTBPATH takes 1022
    // characters plus the slash, given or added, and refuses 1023 without one. A DBTAF directory
    // of 1016 characters is refused because "nemba.taf" would make it 1025. A DBTAF ending in a
    // slash names a directory to put the file in; without the slash it is the file itself, so an
    // existing directory is refused. No user id is an error only when the lock manager is used.
    const Case cases[] = {
        {"DBDPATH", chars(2045), false, 0, 0, "", "dict_path", chars(2045)},
        {"DBDPATH", chars(2046), false, 0, -35, "0472", "", ""},
        {"DBFPATH", chars(2048), false, 0, 0, "", "file_path", chars(2048)},
        {"DBFPATH", chars(2049), false, 0, -35, "0473", "", ""},
        {"DBWDIR", "db", false, 0, 0, "", "work_dir", "db/"},
        {"DBWDIR", "db/", false, 0, 0, "", "work_dir", "db/"},
        {"DBWDIR", chars(1023), false, 0, 0, "", "work_dir", chars(1023) + "/"},
        {"DBWDIR", chars(1024), false, 0, -35, "0474", "", ""},
        {"CTBPATH", "ctb", false, 0, 0, "", "ctb_dir", "ctb/"},
        {"CTBPATH", "c:", false, 0, 0, "", "ctb_dir", "c:"},
        {"CTBPATH", chars(1022), false, 0, 0, "", "ctb_dir", chars(1022) + "/"},
        {"CTBPATH", chars(1022) + "/", false, 0, 0, "", "ctb_dir", chars(1022) + "/"},
        {"CTBPATH", chars(1023), false, 0, -35, "0475", "ctb_dir", ""},
        {"DBUSERID", "", true, 0, 0, "", "user_id", "nemba"},
        {"DBUSERID", "", true, 1, -34, "0476", "user_id", ""},
        {"DBUSERID", "User_01", false, 1, 0, "", "user_id", "User_01"},
        {"DBUSERID", "us-er", false, 0, -42, "0477", "user_id", ""},
        {"DBUSERID", "us er", false, 0, -42, "0477", "user_id", ""},
        {"DBUSERID", "us\xc3\xa9r", false, 0, -42, "0478", "user_id", ""},
        {"DBUSERID", chars(1024), false, 0, 0, "", "user_id", chars(1024)},
        {"DBUSERID", chars(1025), false, 0, -35, "0700", "user_id", ""},
        {"DBLOG", "/var/tmp/logs", false, 0, 0, "", "overflow_dir", "/var/tmp/logs"},
        {"DBLOG", chars(1025), false, 0, -35, "0703", "", ""},
        {"DBTAF", "", true, 0, 0, "", "taf_name", "nemba.taf"},
        {"DBTAF", taf_dir, false, 0, 0, "", "taf_name", taf_dir + "nemba.taf"},
        {"DBTAF", dir.path(), false, 0, -907, "0702", "taf_name", ""},
        {"DBTAF", dir.path() + "/missing/", false, 0, -907, "0702", "taf_name", ""},
        {"DBTAF", "/" + chars(1014) + "/", false, 0, -35, "0701", "taf_name", ""},
        {"LOCKMGR", "", true, 0, 0, "", "lockmgr_name", "lockmgr"},
        {"LOCKMGR", chars(1023), false, 0, 0, "", "lockmgr_name", chars(1023)},
        {"LOCKMGR", chars(1024), false, 0, -35, "0479", "", ""},
    };
    for (const Case &c : cases) {
        std::string err;
        int status = run_initenv(c.var, c.unset ? nullptr : &c.value, c.lockmgr, &err);
        SCOPED_TRACE(std::string(c.var) + "=" + c.value.substr(0, 40) + " (" +
                     std::to_string(c.value.size()) + ")");
        EXPECT_EQ(status, c.status);
        if (c.status != 0) {
            // Ten characters cover "KQDBM", the four-digit message number and "E", so the check
            // depends on which message it is and not on its wording.
            EXPECT_EQ(err.substr(0, 10), std::string("KQDBM") + c.msg + "E");
        } else {
            EXPECT_EQ(err, "");
        }
        // The table names the field as text, because the fields are arrays of different sizes
        // inside db_global. An empty name means that the case checks only status and message.
        std::string field;
        std::string name = c.field;
        if (name == "dict_path") field = db_global.dict_path;
        if (name == "file_path") field = db_global.file_path;
        if (name == "work_dir") field = db_global.work_dir;
        if (name == "ctb_dir") field = db_global.ctb_dir;
        if (name == "user_id") field = db_global.user_id;
        if (name == "overflow_dir") field = db_global.overflow_dir;
        if (name == "taf_name") field = db_global.taf_name;
        if (name == "lockmgr_name") field = db_global.lockmgr_name;
        if (!name.empty()) {
            EXPECT_EQ(field, c.want) << "refused values are not stored";
        }
    }
    // The journal files live beside the activity file.
    std::string err;
    // Only the directory part of DBTAF is reused; the two other names get their own endings.
    ASSERT_EQ(run_initenv("DBTAF", &taf_dir, 0, &err), 0);
    EXPECT_EQ(std::string(db_global.tcf_name), taf_dir + "nemba.tcf");
    EXPECT_EQ(std::string(db_global.tjf_name), taf_dir + "nemba.tjf");
}

// The setters must run before initenv, which then fills in only what is still empty. The user id
// was set by neither side, so it shows that the defaults still apply in the same call.
TEST_F(Settings, ValuesSetThroughTheApiWinOverTheEnvironment)
{
    setenv("DBWDIR", "/from/env", 1);
    setenv("DBDPATH", "env1;env2", 1);
    setenv("CTBPATH", "/env/ctb", 1);
    ASSERT_EQ(dt_dbwdir("api", nullptr), 0);
    ASSERT_EQ(dt_dbdpath("api1;api2", nullptr), 0);
    ASSERT_EQ(dt_ctbpath("/api/ctb", nullptr), 0);
    db_global.lockmgr_used = 0;
    ASSERT_EQ(initenv(), 0);
    EXPECT_STREQ(db_global.work_dir, "api/");
    EXPECT_STREQ(db_global.dict_path, "api1;api2");
    EXPECT_STREQ(db_global.ctb_dir, "/api/ctb/");
    EXPECT_STREQ(db_global.user_id, "nemba");
}

TEST_F(Settings, SettersAndTheirLimits)
{
    // The three setters have the same signature, so one table can drive them, and the function
    // pointer later tells which field to read.
    typedef int (*setter)(const char *, dt_task *);
    struct Case {
        setter call;
        const char *name;
        std::string value;
        int status;
        const char *msg;
        std::string want;
    };
    // The limits differ from those of the environment: dt_dbdpath stops at 1020 characters where
    // DBDPATH takes 2045, and dt_ctbpath takes 1023 characters plus the slash, one more than
    // CTBPATH. An empty working directory stays empty and gets no slash, which would turn it into
    // the root.
    const Case cases[] = {
        {dt_dbwdir, "dt_dbwdir", "", 0, "", ""},
        {dt_dbwdir, "dt_dbwdir", "db", 0, "", "db/"},
        {dt_dbwdir, "dt_dbwdir", chars(1023), 0, "", chars(1023) + "/"},
        {dt_dbwdir, "dt_dbwdir", chars(1024), -35, "0166", ""},
        {dt_dbdpath, "dt_dbdpath", chars(1020), 0, "", chars(1020)},
        {dt_dbdpath, "dt_dbdpath", chars(1021), -35, "0164", ""},
        {dt_ctbpath, "dt_ctbpath", "ctb", 0, "", "ctb/"},
        {dt_ctbpath, "dt_ctbpath", chars(1023), 0, "", chars(1023) + "/"},
        {dt_ctbpath, "dt_ctbpath", chars(1023) + "/", 0, "", chars(1023) + "/"},
        {dt_ctbpath, "dt_ctbpath", chars(1024), -35, "0353", ""},
        {dt_ctbpath, "dt_ctbpath", chars(1025), -35, "0353", ""},
    };
    for (const Case &c : cases) {
        clear();
        SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.value.size()));
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.call(c.value.c_str(), nullptr), c.status);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.substr(0, err.empty() ? 0 : 10), c.status ? std::string("KQDBM") + c.msg + "E" : "");
        // Chooses the field the called setter writes. A new setter in the table needs its own
        // branch here, or it would be compared with ctb_dir.
        std::string got = c.call == dt_dbwdir    ? db_global.work_dir
                          : c.call == dt_dbdpath ? db_global.dict_path
                                                 : db_global.ctb_dir;
        EXPECT_EQ(got, c.want);
    }

    // While a database is open every setter is refused with -1.
    clear();
    dt_schema schema = ct_test::sample_schema("one");
    // write_dictionary returns its error text, so an empty string means success and a failure
    // prints its reason.
    ASSERT_EQ(ct_test::write_dictionary(dir.file("one.dbd"), schema), "");
    ASSERT_EQ(dt_dbwdir(dir.path().c_str(), nullptr), 0);
    ASSERT_EQ(ct_test::load("one"), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(dt_dbwdir("x", nullptr), DT_E_NOT_OPEN);
    EXPECT_EQ(dt_dbdpath("x", nullptr), DT_E_NOT_OPEN);
    EXPECT_EQ(dt_ctbpath("x", nullptr), DT_E_NOT_OPEN);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KQDBM0165E *** db_NEMBA database error -1 - database not opened\n"
              "KQDBM0163E *** db_NEMBA database error -1 - database not opened\n"
              "KQDBM0352E *** db_NEMBA database error -1 - database not opened\n");
    // Refusal must also leave the stored value alone, as the open database was found through it.
    EXPECT_EQ(std::string(db_global.work_dir), dir.path() + "/");
}

TEST(Paths, ElementsOfAPathList)
{
    struct Case {
        const char *list;
        int index;
        const char *want;  // null = none
    };
    // An index past the end gives the last element, so one directory can serve all databases:
    // "d1;d2" at 9 is still "d2/". An empty element gives null, and as "d1;" ends with one, index
    // 1 and those after it give null. A slash is added only where it is missing.
    const Case cases[] = {
        {nullptr, 0, nullptr}, {"", 0, nullptr},     {"d1;d2", 0, "d1/"},  {"d1;d2", 1, "d2/"},
        {"d1;d2", 2, "d2/"},   {"d1;d2", 9, "d2/"},  {"d1;", 0, "d1/"},    {"d1;", 1, nullptr},
        {"d1;", 2, nullptr},   {"d1/;d2", 0, "d1/"}, {";d2", 0, nullptr},  {";d2", 1, "d2/"},
        {"only", 3, "only/"},
    };
    for (const Case &c : cases) {
        const char *got = get_element(c.list, c.index);
        SCOPED_TRACE(std::string(c.list ? c.list : "(null)") + " #" + std::to_string(c.index));
        if (c.want == nullptr) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.want);
        }
    }
}

TEST(Paths, FilePathsFromNameDatabaseDirectoryPathListAndWorkingDirectory)
{
    struct Case {
        const char *wdir;
        const char *file;
        const char *base;
        const char *dir;
        int status;
        const char *want;
    };
    // The table keeps only the pointer from c_str(), so this string must be a variable that lives
    // as long as the cases.
    const std::string too_long(1025, 'f');
    // The result is working directory, path-list directory, directory part of the database name,
    // then file name: "w/", "p/", "sub/db" and "f.dat" give "w/p/sub/f.dat". An absolute file name
    // is used alone. An absolute database directory drops only the path-list part, so the working
    // directory still goes in front and gives "w//abs/f.dat". The directory is joined as it
    // stands, without adding a slash, as "p;" shows.
    const Case cases[] = {
        {"", "/abs/f.dat", "x/db", "p/", 0, "/abs/f.dat"},
        {"w/", "/abs/f.dat", "x/db", "p/", 0, "/abs/f.dat"},
        {"", "f.dat", "db", nullptr, 0, "f.dat"},
        {"", "f.dat", "sub/db", nullptr, 0, "sub/f.dat"},
        {"", "f.dat", "db", "p/", 0, "p/f.dat"},
        {"", "f.dat", "sub/db", "p/", 0, "p/sub/f.dat"},
        {"w/", "f.dat", "sub/db", "p/", 0, "w/p/sub/f.dat"},
        {"w/", "f.dat", "/abs/db", "p/", 0, "w//abs/f.dat"},
        {"", "f.dat", "db", "p;", 0, "p;f.dat"},
        {"", too_long.c_str(), "db", nullptr, -35, ""},
    };
    for (const Case &c : cases) {
        ct_test::reset_engine();
        // Written straight into the field, so no slash is added and the table has to spell it out.
        vpathcpy(db_global.work_dir, c.wdir, sizeof db_global.work_dir);
        char out[DT_PATH_MAX + 1] = "";
        SCOPED_TRACE(std::string(c.file).substr(0, 20) + " in " + c.base);
        EXPECT_EQ(con_dbf(out, c.file, c.base, c.dir), c.status);
        if (c.status == 0) {
            EXPECT_STREQ(out, c.want);
        }
    }
    ct_test::reset_engine();
}

TEST(Paths, WorkingDirectoryInFrontAndTakenOff)
{
    ct_test::reset_engine();
    ASSERT_EQ(dt_dbwdir("w", nullptr), 0);
    char path[DT_PATH_MAX + 1] = "file";
    ASSERT_EQ(prefix_dbwdir(path), 0);
    EXPECT_STREQ(path, "w/file");
    EXPECT_STREQ(strip_dbwdir(path), "file");
    // With "w/" in front this makes exactly DT_PATH_MAX characters, and the array has one more
    // byte for the terminator. The next case adds one character and must fail.
    std::string longest(DT_PATH_MAX - 2, 'x');
    vpathcpy(path, longest.c_str(), sizeof path);
    EXPECT_EQ(prefix_dbwdir(path), 0);
    vpathcpy(path, (longest + "y").c_str(), sizeof path);
    testing::internal::CaptureStderr();
    EXPECT_EQ(prefix_dbwdir(path), -35);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KQDBM0350E *** db_NEMBA database error -35 - database, path or file name too long\n");
    EXPECT_EQ(std::string(path), longest + "y") << "a refused path is not changed";
    // A path outside the working directory is an internal inconsistency: the process stops.
    EXPECT_DEATH(strip_dbwdir("elsewhere/file"), "KQDBM0351E");
    char small[4];
    // The size counts the terminator: a buffer of four takes three characters and is always
    // closed.
    vpathcpy(small, "abcdef", sizeof small);
    EXPECT_STREQ(small, "abc");
    ct_test::reset_engine();
}

TEST(Paths, DatabaseNamesSplitIntoDirectoryAndName)
{
    struct Case {
        std::string names;
        int status;
        const char *msg;
        std::vector<std::pair<std::string, std::string>> rows;  // {dir, name}
    };
    // The directory runs up to and including the last slash or colon, so "x:y/z" splits into
    // "x:y/" and "z". A name may have 11 characters and a directory 1009 with its slash; one more
    // of either has its own message. The empty message of the last case means that no report is
    // expected, only the status.
    const Case cases[] = {
        {"tarn_db", 0, "", {{"", "tarn_db"}}},
        {"dir/sub/base;c:other;x:y/z", 0, "", {{"dir/sub/", "base"}, {"c:", "other"}, {"x:y/", "z"}}},
        {"abcdefghijk", 0, "", {{"", "abcdefghijk"}}},
        {"abcdefghijkl", -35, "0095", {}},
        {std::string(1008, 'd') + "/n", 0, "", {{std::string(1008, 'd') + "/", "n"}}},
        {std::string(1009, 'd') + "/n", -35, "0096", {}},
        {std::string(1025, 'd'), -35, "", {}},
    };
    for (const Case &c : cases) {
        ct_test::reset_engine();
        db_enter(DT_DB_TASK, nullptr);
        SCOPED_TRACE(c.names.substr(0, 40));
        testing::internal::CaptureStderr();
        EXPECT_EQ(initdbt(c.names.c_str()), c.status);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.status != 0) {
            EXPECT_EQ(err.substr(0, err.empty() ? 0 : 10), c.msg[0] ? std::string("KQDBM") + c.msg + "E" : "");
            EXPECT_EQ(db_global.db_count, 0);
            continue;
        }
        ASSERT_EQ(db_global.db_count, static_cast<int>(c.rows.size()));
        for (size_t i = 0; i < c.rows.size(); i++) {
            EXPECT_EQ(std::string(db_global.dbs[i].dir), c.rows[i].first);
            EXPECT_EQ(std::string(db_global.dbs[i].name), c.rows[i].second);
            EXPECT_EQ(db_global.scans[i].record, -1);
        }
        // initdbt has only filled in the names, with no dictionary loaded behind them. The count
        // is put back so that the reset does not meet databases that were never opened.
        db_global.db_count = 0;
    }
    ct_test::reset_engine();
}

TEST_F(Settings, DictionaryPathsFollowTheListTheWorkingDirectoryAndTheName)
{
    // DBDPATH d1;d2 with three databases: the third is looked for in d2. With "d1;" the
    // second and third get no directory. A name with a directory keeps it.
    for (const char *sub : {"d1", "d2", "db", "elsewhere"}) {
        ASSERT_EQ(mkdir(dir.file(sub).c_str(), 0755), 0);
    }
    struct Place {
        const char *file;
        const char *prefix;
    };
    // The prefix goes into the schema's file names, so tarn_db.dbd describes "tarn.dat". There is
    // no a.dbd directly in the temporary directory, and the last check of this test needs it to
    // stay that way.
    const Place places[] = {
        {"d1/a.dbd", "a"}, {"d2/b.dbd", "b"}, {"d2/c.dbd", "c"}, {"b.dbd", "b"},
        {"c.dbd", "c"},    {"db/tarn_db.dbd", "tarn"}, {"elsewhere/e.dbd", "e"},
    };
    for (const Place &p : places) {
        dt_schema schema = ct_test::sample_schema(p.prefix);
        ASSERT_EQ(ct_test::write_dictionary(dir.file(p.file), schema), "");
    }
    ASSERT_EQ(dt_dbwdir(dir.path().c_str(), nullptr), 0);
    ASSERT_EQ(dt_dbdpath("d1;d2", nullptr), 0);
    ASSERT_EQ(ct_test::load("a;b;c"), 0);
    ct_test::unload(-1);

    ASSERT_EQ(dt_dbdpath("d1;", nullptr), 0);
    // Here a comes from d1, while b and c are read from the working directory itself, where the
    // table above has put them.
    ASSERT_EQ(ct_test::load("a;b;c"), 0);
    ct_test::unload(-1);

    ASSERT_EQ(dt_dbdpath("", nullptr), 0);
    ASSERT_EQ(ct_test::load("elsewhere/e"), 0);
    EXPECT_STREQ(db_global.dbs[0].name, "e");
    EXPECT_EQ(std::string(db_global.files[0].name), dir.path() + "/elsewhere/e.dat")
        << "file names follow the database directory and the working directory";
    ct_test::unload(-1);

    // The working directory "db" (relative) is stored as "db/"; tarn_db reads db/tarn_db.dbd.
    ct_test::reset_engine();
    // A relative working directory only works from the right current directory, so the process
    // moves there for one load. The old directory is kept, since the change affects all later
    // tests.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    ASSERT_EQ(dt_dbwdir("db", nullptr), 0);
    EXPECT_STREQ(db_global.work_dir, "db/");
    int status = ct_test::load("tarn_db");
    // Copied before the unload, which frees the file table. Status and name are checked only after
    // the way back, so a failed check cannot leave the process in a directory that is about to be
    // deleted.
    std::string first_file = db_global.files != nullptr ? db_global.files[0].name : "";
    ct_test::unload(-1);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(first_file, "db/tarn.dat");

    // Dictionary paths that would not fit are refused before anything is read.
    struct TooLong {
        std::string dpath;
        std::string wdir;
    };
    // Both values are within the setters' own limits, so the failure comes from joining the parts.
    // 1020 characters, a slash and "a.dbd" make 1026; the working directory is 1022 characters,
    // 1023 with its slash, and 1028 with the file name.
    const TooLong too_long[] = {
        {std::string(1020, 'p'), ""},
        {"", "/" + std::string(1021, 'w')},
    };
    for (const TooLong &t : too_long) {
        ct_test::reset_engine();
        ASSERT_EQ(dt_dbdpath(t.dpath.c_str(), nullptr), 0);
        ASSERT_EQ(dt_dbwdir(t.wdir.c_str(), nullptr), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ct_test::load("a"), DT_E_NAME_TOO_LONG);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "KQDBM0516E *** db_NEMBA database error -35 - database, path or file name too long\n");
        EXPECT_EQ(db_global.db_count, 0);
    }

    // A database whose dictionary is not there: -4 (message 456), nothing left behind.
    ct_test::reset_engine();
    // The reset has emptied the path list, so d1 is not searched and a.dbd is not found, though
    // d1/a.dbd still exists.
    ASSERT_EQ(dt_dbwdir(dir.path().c_str(), nullptr), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ct_test::load("a"), DT_E_BAD_DATABASE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KQDBM0456E *** db_NEMBA database error -4 - invalid database\n");
    EXPECT_EQ(db_global.db_count, 0);
    EXPECT_EQ(db_global.files, nullptr);
}

}  // namespace
