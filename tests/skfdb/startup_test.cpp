// Start-up, recovery and reformatting of the view database, run by a child program under a
// product tree of the test's choice on copies of the sample view: start-up from every state
// letter with and without the marker ".new_db"; the recovery of a process killed inside a write
// transaction; crashes and a failed commit at every step of a recovery, each followed by a
// start-up that ends with the data of a recovery nothing interrupted; the reformatting of a
// database of an older schema through its own dumper and the loader; and the recover, dump,
// load and reset requests.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "child_run.h"
#include "dump_fixture.h"
#include "load_fixture.h"
#include "product_fixture.h"
#include "status_names.h"
#include "test_env.h"

using namespace skfdb_test;

namespace {

std::string probe_program()
{
    return tarn_test::binary_dir() + "/tests/skfdb_init_probe";
}

// One run of the probe: its result line ("status .. created .. state .. open ..", the status by
// name), what it printed (information on standard output, warnings and errors on standard error)
// and how it ended.
struct Outcome {
    tarn_test::ChildRun run;
    std::string result;
    std::string printed;
};

Outcome probe(const std::string &view, const std::vector<std::string> &args,
              const std::string &product = tarn_test::product_dir(),
              const tarn_test::EnvList &fault = {})
{
    tarn_test::ChildSetup setup;
    setup.env = {{"KELMANEHOME", product}};
    setup.env.insert(setup.env.end(), fault.begin(), fault.end());
    std::vector<std::string> all = {view};
    all.insert(all.end(), args.begin(), args.end());
    Outcome o;
    o.run = tarn_test::run_program(probe_program(), all, setup);
    o.printed = o.run.out + o.run.err;
    for (const std::string &line : tarn_test::lines_of(o.run.out))
        if (line.compare(0, 7, "status ") == 0)
            o.result = tarn_test::statuses_named(line);
    return o;
}

void copy_tree(const std::string &from, const std::string &to)
{
    tarn_test::ChildRun cp = tarn_test::run_program("/bin/cp", {"-a", from, to});
    ASSERT_TRUE(tarn_test::exited_with(cp, 0));
}

std::string whole_dump(const std::string &view)
{
    std::vector<std::string> files = dump_view(view);
    remove_dump(view);
    return files.empty() ? "" : files[0];
}

// The lines of a dump of the given kinds.
std::vector<DumpLine> lines_of_kinds(const std::string &dump, const std::vector<int> &kinds)
{
    std::vector<DumpLine> all, out;
    std::string error;
    EXPECT_TRUE(read_dump({dump}, &all, &error)) << error;
    for (const DumpLine &line : all)
        for (int kind : kinds)
            if (line.kind == kind)
                out.push_back(line);
    return out;
}

void expect_same_data(const std::string &want, const std::string &got)
{
    for (const std::string &difference : dump_differences({want}, {got}))
        ADD_FAILURE() << difference;
}

// Copies of the sample view, its dump, and the data a recovery that nothing interrupted leaves
// (the consistency checks remove what the sample holds on purpose without its container or
// object), made once for the whole test program.
class Views {
public:
    static Views &get()
    {
        static Views views;
        return views;
    }
    // A copy of the sample view (letter i, closed) named name in tmp.
    std::string copy(const tarn_test::TempDir &tmp, const std::string &name,
                     const char *state = "i\n") const
    {
        std::string view = tmp.file(name);
        copy_tree(sample_, view);
        if (state != nullptr)
            write_file(view + "/" SKF_DB_STATE_FILE, state);
        else
            unlink((view + "/" SKF_DB_STATE_FILE).c_str());
        return view;
    }
    const std::string &original() const { return original_; }
    const std::string &recovered() const { return recovered_; }

private:
    Views() : tmp_("views")
    {
        sample_ = make_sample(tmp_, "sample");
        original_ = whole_dump(sample_);
        std::string view = copy(tmp_, "recovered", "m\n");
        Outcome o = probe(view, {"init"});
        EXPECT_EQ(o.result, "status 0 created 0 state m open 1") << o.printed;
        recovered_ = whole_dump(view);
    }
    tarn_test::TempDir tmp_;
    std::string sample_, original_, recovered_;
};

// The texts start-up prints of its own.
const std::vector<std::string> kStartUpTexts = {
    "Db initialized", "Recovery needed for DB", "Recovery succeeded for DB",
    "Recovery failed for DB", "Unexpected DB state", "Reformatting view DB", "Reformat failed",
};

void expect_texts(const std::string &printed, const std::vector<std::string> &want)
{
    for (const std::string &text : kStartUpTexts) {
        bool wanted = false;
        for (const std::string &w : want)
            wanted = wanted || w.compare(0, text.size(), text) == 0;
        if (wanted)
            EXPECT_NE(printed.find(text), std::string::npos) << text << "\n" << printed;
        else
            EXPECT_EQ(printed.find(text), std::string::npos) << text << "\n" << printed;
    }
    for (const std::string &w : want)
        EXPECT_NE(printed.find(w), std::string::npos) << w << "\n" << printed;
}

TEST(StartUp, EveryLetterWithAndWithoutTheMarker)
{
    enum Start { Empty, Database, Dumped };
    enum Marker { Without, With, Both };
    struct Row {
        const char *what;
        Start start;
        const char *state;   // the state file's content; null: none
        Marker marker;       // the runs: without the marker, with it, or one of each
        const char *result;
        std::vector<std::string> texts;   // of start-up's own, and any other expected
        bool consumed;       // a marker placed is gone afterwards
        bool database_after;
    };
    const std::string recovery = "Recovery needed for DB", recovered = "Recovery succeeded for DB";
    const std::vector<Row> rows = {
        {"no letter", Empty, "", Without, "status 0 created 0 state none open 0", {}, false,
         false},
        {"no letter", Empty, "", With, "status 0 created 1 state m open 1", {"Db initialized"},
         true, true},
        {"no state file", Empty, nullptr, Both, "status 0 created 1 state m open 1",
         {"Db initialized"}, true, true},
        {"n", Empty, "n\n", Both, "status 0 created 1 state m open 1", {"Db initialized"}, true,
         true},
        // A database that start-up did not create is never emptied.
        {"no letter, a database", Database, "", Both, "status 0 created 0 state none open 0", {},
         false, true},
        {"no state file, a database", Database, nullptr, Both,
         "status 0 created 0 state none open 0", {}, false, true},
        // Releasing the build sessions is a write: the letter becomes m.
        {"i", Database, "i\n", Both, "status 0 created 0 state m open 1", {"Db initialized"},
         false, true},
        {"m", Database, "m\n", Both, "status 0 created 0 state m open 1",
         {recovery, "Dumping DB", "Loading DB", recovered, "Db initialized"}, false, true},
        {"r", Database, "r\n", Both, "status 0 created 0 state m open 1",
         {recovery, "Dumping DB", "Loading DB", recovered, "Db initialized"}, false, true},
        // Dumped by a dump request: loaded from the dump.
        {"d", Dumped, "i\n", Both, "status 0 created 0 state m open 1",
         {recovery, "Loading DB", recovered, "Db initialized"}, false, true},
        {"unknown letter", Database, "x\n", Both,
         "status TBS_ST_VIEW_UNKNOWN_ERR created 0 state x open 0",
         {"Unexpected DB state 'x'"}, false, true},
    };
    tarn_test::TempDir tmp("letters");
    int n = 0;
    for (const Row &row : rows) {
        for (bool marker : {false, true}) {
            if ((row.marker == Without && marker) || (row.marker == With && !marker))
                continue;
            SCOPED_TRACE(std::string(row.what) + (marker ? ", marker" : ""));
            std::string name = "view" + std::to_string(n++), view = tmp.file(name);
            if (row.start == Empty) {
                mkdir(view.c_str(), 0777);
                mkdir((view + "/.s").c_str(), 0777);
                if (row.state != nullptr)
                    write_file(view + "/" SKF_DB_STATE_FILE, row.state);
            } else {
                view = Views::get().copy(tmp, name, row.state);
            }
            if (row.start == Dumped) {
                Outcome dumped = probe(view, {"dump", "force"});
                ASSERT_EQ(dumped.result, "status 0 created 0 state d open 0") << dumped.printed;
            }
            if (marker)
                write_file(view + "/" SKF_DB_NEW_DB_MARKER, "");
            std::string database_before = read_file(view + "/db/tarn_db.d01");

            Outcome o = probe(view, {"init"});
            EXPECT_TRUE(tarn_test::exited_with(o.run, 0));
            EXPECT_EQ(o.result, row.result) << o.printed;
            expect_texts(o.printed, row.texts);
            EXPECT_EQ(path_exists(view + "/" SKF_DB_NEW_DB_MARKER), marker && !row.consumed);
            EXPECT_EQ(path_exists(view + "/db/tarn_db.dbd"), row.database_after);
            bool opened = o.result.substr(o.result.size() - 1) == "1";
            // The exit hook closes an open database, which syncs the letter m to i.
            std::string letter = read_file(view + "/" SKF_DB_STATE_FILE);
            if (opened) {
                EXPECT_EQ(letter, "i\n");
            } else {
                EXPECT_EQ(letter, row.state != nullptr ? row.state : "");
            }
            // A database that start-up leaves closed is left as it was.
            if (!opened && row.start != Empty) {
                EXPECT_EQ(read_file(view + "/db/tarn_db.d01"), database_before);
            }
        }
    }
}

TEST(StartUp, CreatesADatabaseThatHoldsWhatIsWrittenInIt)
{
    tarn_test::TempDir tmp("created");
    std::string view = tmp.file("view");
    mkdir(view.c_str(), 0777);
    mkdir((view + "/.s").c_str(), 0777);
    write_file(view + "/" SKF_DB_STATE_FILE, "");
    write_file(view + "/" SKF_DB_NEW_DB_MARKER, "");
    // The crash request writes (and commits) one VOB after start-up has created the database.
    Outcome o = probe(view, {"crash"});
    EXPECT_TRUE(tarn_test::killed_by(o.run, SIGKILL));
    EXPECT_EQ(read_file(view + "/db/tarn_db_schema_version"),
              read_file(tarn_test::product_dir() + "/etc/tarn_db_schema_version"));
    EXPECT_EQ(read_file(view + "/db/tarn_db.dbd"),
              read_file(tarn_test::product_dir() + "/etc/tarn_db.dbd"));
    EXPECT_EQ(read_file(view + "/" SKF_DB_STATE_FILE), "m\n");
    o = probe(view, {"init"});
    EXPECT_EQ(o.result, "status 0 created 0 state m open 1") << o.printed;
    std::string dump = whole_dump(view);
    EXPECT_NE(dump.find("probe:/committed"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("probe:/uncommitted"), std::string::npos) << dump;
}

TEST(Recovery, AProcessKilledInsideAWriteTransactionIsRecoveredAtTheNextStartUp)
{
    tarn_test::TempDir tmp("crash");
    std::string view = Views::get().copy(tmp, "view");
    Outcome crashed = probe(view, {"crash"});
    EXPECT_TRUE(tarn_test::killed_by(crashed.run, SIGKILL));
    EXPECT_EQ(read_file(view + "/" SKF_DB_STATE_FILE), "m\n");

    Outcome o = probe(view, {"init"});
    EXPECT_EQ(o.result, "status 0 created 0 state m open 1") << o.printed;
    expect_texts(o.printed, {"Recovery needed for DB " + view + ", auto recovery in progress",
                             "Recovery succeeded for DB " + view, "Db initialized"});
    // The old database moved aside for the dump is gone once the new one is checked.
    EXPECT_FALSE(path_exists(view + "/db.dumped"));
    std::string dump = whole_dump(view);
    EXPECT_NE(dump.find("probe:/committed"), std::string::npos);
    EXPECT_EQ(dump.find("probe:/uncommitted"), std::string::npos);
    // Everything else is what a recovery of the sample gives; the namespace, which the checks do
    // not touch, is the sample's own.
    const std::vector<int> vns = {SKF_DUMP_VNS_VIEW, SKF_DUMP_LR_SCOPE, SKF_DUMP_VNS_ELEMENT,
                                  SKF_DUMP_VNS_ROOT_DIR, SKF_DUMP_VNS_VERSION, SKF_DUMP_VNS_SLINK};
    for (const std::string &difference :
         line_differences(lines_of_kinds(Views::get().original(), vns), lines_of_kinds(dump, vns)))
        ADD_FAILURE() << difference;
    std::string without;
    for (const std::string &line : tarn_test::lines_of(dump))
        if (line.find("probe:/committed") == std::string::npos)
            without += line + "\n";
    expect_same_data(Views::get().recovered(), without);
}

// A crash (or a failure) at one step of the recovery that start-up runs for the letter m.
struct CrashPoint {
    const char *what;
    tarn_test::EnvList fault;        // the probe's fault
    bool dumper_kills;               // the dumper of the product tree kills the probe instead
    const char *letter_after;        // the state file after the faulty run
    bool database_after;             // "db" holds a dictionary
    bool dump_after;                 // a dump file is there
};

TEST(Recovery, EveryCrashPointEndsWithTheCompleteDataAtTheNextStartUp)
{
    const std::vector<CrashPoint> points = {
        // The dumper cuts its dump short and kills the process waiting for it.
        {"killed during the dump", {}, true, "r\n", true, true},
        {"killed after the rename, at the first open of the load",
         {{"TARN_PROBE_KILL", "open:d"}}, false, "d\n", true, true},
        // The load writes its pages when it commits.
        {"killed while the load commits", {{"TARN_PROBE_KILL", "write:d:20"}}, false, "d\n",
         true, true},
        {"killed during the checks", {{"TARN_PROBE_KILL", "write:m"}}, false, "m\n", true, false},
        {"the load's commit fails", {{"TARN_PROBE_FAIL", "write:d:20"}}, false, "d\n", true,
         true},
    };
    Product killing;
    killing.dumper(1, "\"$dumper\" \"$1\" || exit $?\n"
                      "head -c 3000 tarn_db.dump_file > cut && mv cut tarn_db.dump_file\n"
                      "kill -9 $PPID\nexit 0");
    tarn_test::TempDir tmp("points");
    for (size_t i = 0; i < points.size(); i++) {
        const CrashPoint &point = points[i];
        SCOPED_TRACE(point.what);
        std::string view = Views::get().copy(tmp, "view" + std::to_string(i), "m\n");
        Outcome faulty = probe(view, {"init"},
                               point.dumper_kills ? killing.path() : tarn_test::product_dir(),
                               point.fault);
        if (point.fault.empty() || point.fault[0].first == "TARN_PROBE_KILL")
            EXPECT_TRUE(tarn_test::killed_by(faulty.run, SIGKILL)) << faulty.printed;
        else
            EXPECT_EQ(faulty.result, "status TBS_ST_VIEW_UNKNOWN_ERR created 0 state d open 1")
                << faulty.printed;
        EXPECT_EQ(read_file(view + "/" SKF_DB_STATE_FILE), point.letter_after);
        EXPECT_EQ(path_exists(view + "/db/tarn_db.dbd"), point.database_after);
        EXPECT_EQ(path_exists(dump_file(view, 0)), point.dump_after);

        Outcome o = probe(view, {"init"});
        EXPECT_EQ(o.result, "status 0 created 0 state m open 1") << o.printed;
        expect_texts(o.printed, {"Recovery needed for DB", "Recovery succeeded for DB",
                                 "Db initialized"});
        expect_same_data(Views::get().recovered(), whole_dump(view));
    }
}

TEST(Recovery, NoOtherThreadsTransactionRunsBetweenItsSteps)
{
    // The dumper says that the dump has begun and gives the other thread time to ask.
    Product slow;
    slow.dumper(1, "touch dumping && sleep 0.3 && exec \"$dumper\" \"$1\"");
    tarn_test::TempDir tmp("contend");
    std::string view = Views::get().copy(tmp, "view", "m\n");
    Outcome o = probe(view, {"contend"}, slow.path());
    EXPECT_EQ(o.result, "status 0 created 0 state m open 1") << o.printed;
    // The other thread's transaction began only once the new database was loaded and checked
    // and the old one removed.
    EXPECT_NE(o.run.out.find("contender status 0 state m dumped 0\n"), std::string::npos)
        << o.printed;
}

TEST(Recovery, ADatabaseMovedAsideBeforeItsLetterIsLoadedFromTheDump)
{
    // A crash between the rename and the letter d: "db" is gone, the letter r and a whole dump
    // stay.
    tarn_test::TempDir tmp("renamed");
    std::string view = Views::get().copy(tmp, "view", "r\n");
    ASSERT_EQ(dump_view(view).size(), 1u);
    ASSERT_EQ(rename((view + "/db").c_str(), (view + "/db.dumped").c_str()), 0);
    Outcome o = probe(view, {"init"});
    EXPECT_EQ(o.result, "status 0 created 0 state m open 1") << o.printed;
    expect_same_data(Views::get().recovered(), whole_dump(view));

    // Without a whole dump there is nothing to recover from: the failure is told.
    view = Views::get().copy(tmp, "bare", "r\n");
    ASSERT_EQ(rename((view + "/db").c_str(), (view + "/db.dumped").c_str()), 0);
    o = probe(view, {"init"});
    EXPECT_EQ(o.result, "status TBS_ST_VIEW_UNKNOWN_ERR created 0 state r open 0")
        << o.printed;
    expect_texts(o.printed, {"Recovery needed for DB", "Recovery failed for DB " + view,
                             "Unable to open file \"tarn_db.dump_file\""});
    EXPECT_TRUE(path_exists(view + "/db.dumped/tarn_db.dbd"));
}

TEST(Reformat, AnOlderSchemaIsDumpedByItsOwnDumperAndLoadedIntoTheCurrentOne)
{
    tarn_test::TempDir tmp("reformat");
    // The dumper of schema version 0 is the build's dumper, which reads a database whose
    // schema-version file says 1: the stand-in gives it that before it runs.
    Product older;
    older.build_dumper_as(1);
    older.dumper(0, "echo 1 > db/tarn_db_schema_version && exec \"$dumper\" \"$1\"");
    std::string view = Views::get().copy(tmp, "view");
    write_file(view + "/db/tarn_db_schema_version", "0\n");
    Outcome o = probe(view, {"init"}, older.path());
    EXPECT_EQ(o.result, "status 0 created 0 state m open 1") << o.printed;
    expect_texts(o.printed, {"Wrong DB schema version 0, should be 1",
                             "Reformatting view DB " + view + " to current version",
                             "Dumping DB", "Loading DB", "Db initialized"});
    EXPECT_EQ(read_file(view + "/db/tarn_db_schema_version"),
              read_file(older.etc("tarn_db_schema_version")));
    EXPECT_FALSE(path_exists(view + "/db.dumped"));
    expect_same_data(Views::get().recovered(), whole_dump(view));

    // Without the older schema's dumper the database stays as it was and still needs
    // reformatting.
    Product current;
    current.build_dumper_as(1);
    view = Views::get().copy(tmp, "stuck");
    write_file(view + "/db/tarn_db_schema_version", "0\n");
    o = probe(view, {"init"}, current.path());
    EXPECT_EQ(o.result, "status TBS_ST_VIEW_NEEDS_REFORMAT created 0 state i open 0")
        << o.printed;
    expect_texts(o.printed, {"Reformatting view DB", "Reformat failed for view DB " + view,
                             "tarn_dumper_0"});
    EXPECT_EQ(read_file(view + "/db/tarn_db_schema_version"), "0\n");
    EXPECT_FALSE(path_exists(view + "/db.dumped"));
}

TEST(Requests, RecoverDumpLoadAndResetByTheLetter)
{
    struct Step {
        const char *request;
        const char *force;      // "force" or ""
        const char *result;
        std::vector<std::string> texts;
        const char *letter_file;   // the state file afterwards
        bool database;             // "db" is there afterwards
        bool dumped;               // "db.dumped" is there afterwards
        int initialized;           // times "Db initialized" is printed
    };
    // In order on one view (letter i).
    const std::vector<Step> steps = {
        {"recover", "", "status TBS_ST_DIR_NOT_SELECTED created 0 state i open 0",
         {}, "i\n", true, false, 0},
        {"dump", "", "status TBS_ST_DIR_NOT_SELECTED created 0 state i open 0",
         {}, "i\n", true, false, 0},
        {"load", "", "status TBS_ST_ENOENT created 0 state i open 0", {}, "i\n", true, false, 0},
        // No dump to load: nothing is moved.
        {"load", "force", "status TBS_ST_ENOENT created 0 state i open 0",
         {}, "i\n", true, false, 0},
        {"dump", "force", "status 0 created 0 state d open 0",
         {"Dump succeeded for DB ", ", DB renamed to db.dumped"}, "d\n", false, true, 0},
        {"dump", "force", "status TBS_ST_EEXIST created 0 state d open 0",
         {}, "d\n", false, true, 0},
        // The exit hook closes the database, which syncs m to i.
        {"load", "", "status 0 created 0 state m open 1", {"Load succeeded for DB "}, "i\n", true,
         true, 0},
        {"recover", "force", "status 0 created 0 state m open 1", {"Dumping DB", "Loading DB"},
         "i\n", true, true, 0},
        // Start-up, then the database closed and started up again.
        {"reset", "", "status 0 created 0 state m open 1", {"Db closed"}, "i\n", true, true, 2},
    };
    tarn_test::TempDir tmp("requests");
    std::string view = Views::get().copy(tmp, "view");
    for (const Step &step : steps) {
        SCOPED_TRACE(std::string(step.request) + " " + step.force);
        std::vector<std::string> args = {step.request};
        if (step.force[0] != '\0')
            args.push_back(step.force);
        Outcome o = probe(view, args);
        EXPECT_EQ(o.result, step.result) << o.printed;
        for (const std::string &text : step.texts)
            EXPECT_NE(o.printed.find(text), std::string::npos) << text << "\n" << o.printed;
        EXPECT_EQ(tarn_test::count_of(o.printed, "Db initialized"), step.initialized);
        EXPECT_EQ(read_file(view + "/" SKF_DB_STATE_FILE), step.letter_file);
        EXPECT_EQ(path_exists(view + "/db/tarn_db.dbd"), step.database);
        EXPECT_EQ(path_exists(view + "/db.dumped/tarn_db.dbd"), step.dumped);
        // A forced recovery removes only the directory it moved aside itself.
        EXPECT_FALSE(path_exists(view + "/db.dumped.1"));
    }
    expect_same_data(Views::get().recovered(), whole_dump(view));
}

TEST(Requests, AForcedLoadOverALiveDatabaseKeepsItAndLoadsAgainAfterAFailure)
{
    tarn_test::TempDir tmp("forced");
    std::string view = Views::get().copy(tmp, "view");
    ASSERT_EQ(dump_view(view).size(), 1u);
    // The load's commit fails: the old database is kept aside and the letter d has the next
    // start-up load the dump again.
    Outcome o = probe(view, {"load", "force"}, tarn_test::product_dir(),
                      {{"TARN_PROBE_FAIL", "write:d:20"}});
    EXPECT_EQ(o.result, "status TBS_ST_VIEW_UNKNOWN_ERR created 0 state d open 1")
        << o.printed;
    EXPECT_TRUE(path_exists(view + "/db.dumped/tarn_db.dbd"));
    EXPECT_EQ(read_file(view + "/" SKF_DB_STATE_FILE), "d\n");
    EXPECT_TRUE(path_exists(dump_file(view, 0)));
    o = probe(view, {"init"});
    EXPECT_EQ(o.result, "status 0 created 0 state m open 1") << o.printed;
    expect_same_data(Views::get().recovered(), whole_dump(view));
}

}  // namespace
