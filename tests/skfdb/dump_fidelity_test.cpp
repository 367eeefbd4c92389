// What the dump holds and who writes it: VOB names and inode texts of every length the layer
// stores dumped whole and read back by the test reader, one dumper per view (a second one is
// told who holds the view and changes nothing), and the engine call named when the VOB pass
// cannot begin.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "skfdb/skfdb_dump.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_scope.h"
#include "skfdb/skfdb_vob.h"
#include "dump_fixture.h"
#include "dump_reader.h"

using namespace skfdb_test;

namespace {

// A value of len bytes that is not the same at any two nearby places (and holds a newline).
std::string value_of(size_t len, char seed)
{
    std::string value(len, ' ');
    for (size_t i = 0; i < len; i++)
        value[i] = (char)('!' + (i * 7 + (size_t)seed) % 90);
    if (len > 100)
        value[100] = '\n';
    return value;
}

tbs_uuid_t vob_uuid(uint32_t n)
{
    tbs_uuid_t uuid = {};
    uuid.time_low = 0xf1de0000u + n;
    return uuid;
}

std::string uuid_text(const tbs_uuid_t &uuid)
{
    char text[TBS_UUID_STR_SIZE];
    return tbs_uuid_to_str(&uuid, text);
}

TEST(DumpFidelity, NamesAndTextsOfEveryStoredLengthAreDumpedWhole)
{
    const std::vector<size_t> lengths = {1022, 1023, 1024, 4095, SKF_DB_LENGTH_MAX};
    ViewDir view(by_start_up);
    ChildResult made = run_in_view(view.path(), [&lengths] {
        CHILD_CHECK_EQ(skf_db_state_file_open(), 0);
        CHILD_CHECK_EQ(open_view(), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
        tbs_uuid_t view_uuid = vob_uuid(99);
        CHILD_CHECK_EQ(skf_db_create_vns_view(&view_uuid, 1), 0);
        for (uint32_t n = 0; n < lengths.size(); n++) {
            tbs_uuid_t uuid = vob_uuid(n);
            tbs_dbid_t vob = 0, inode = 0;
            CHILD_CHECK_EQ(skf_db_vob_create(&uuid, value_of(lengths[n], 'v').c_str(), &vob), 0);
            tbs_oid_t oid = {};
            oid.time_low = 0x1d000000u + n;
            tbs_fstat_db_t fs;
            memset(&fs, 0, sizeof fs);
            fs.type = TBS_FTYPE_SYMLINK;
            CHILD_CHECK_EQ(skf_db_inode_create(vob, &oid, &fs, 7, &inode, nullptr), 0);
            CHILD_CHECK_EQ(skf_db_inode_write_text(inode, value_of(lengths[n], 't').c_str()), 0);
        }
        CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
        CHILD_CHECK_EQ(skf_db_close_db(), 0);
        return 0;
    });
    ASSERT_TRUE(made.exited && made.status == 0) << made.output;

    ProgramRun run = run_program(dumper_program(), {view.path()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<DumpLine> lines;
    std::string error;
    ASSERT_TRUE(read_dump(dump_files(view.path()), &lines, &error)) << error;
    std::vector<DumpLine> vobs = lines_of_kind(lines, SKF_DUMP_VOB);
    std::vector<DumpLine> inodes = lines_of_kind(lines, SKF_DUMP_INODE);
    ASSERT_EQ(vobs.size(), lengths.size());
    ASSERT_EQ(inodes.size(), lengths.size());
    for (uint32_t n = 0; n < lengths.size(); n++) {
        SCOPED_TRACE(lengths[n]);
        std::string uuid = uuid_text(vob_uuid(n));
        bool vob_found = false, inode_found = false;
        for (const DumpLine &vob : vobs)
            if (vob.tokens[0] == uuid) {
                vob_found = true;
                EXPECT_EQ(vob.strings[0], value_of(lengths[n], 'v'));
            }
        // The inode names its VOB, which was dumped.
        for (const DumpLine &inode : inodes)
            if (inode.tokens[0] == uuid) {
                inode_found = true;
                EXPECT_EQ(inode.strings[0], value_of(lengths[n], 't'));
            }
        EXPECT_TRUE(vob_found);
        EXPECT_TRUE(inode_found);
    }
}

// The process id that holds the dump lock of the view, 0 when none.
pid_t lock_holder(const std::string &view)
{
    int fd = open((view + "/" SKF_DB_DUMP_LOCK_FILE).c_str(), O_RDONLY);
    if (fd < 0)
        return 0;
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    pid_t holder = fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK ? lock.l_pid : 0;
    close(fd);
    return holder;
}

TEST(DumperLock, ASecondDumperIsToldWhoDumpsTheViewAndChangesNothing)
{
    tarn_test::TempDir tmp("lock");
    std::string view = make_sample(tmp);
    const std::string state = read_file(view + "/" SKF_DB_STATE_FILE);

    // A dumper caught while it holds the view: stopped there, the second one runs.
    std::unique_ptr<tarn_test::RunningChild> first;
    for (int attempt = 0; attempt < 200 && !first; attempt++) {
        auto dumper = std::make_unique<tarn_test::RunningChild>(dumper_program(),
                                                                std::vector<std::string>{view});
        for (int poll = 0; poll < 2000 && !first; poll++) {
            if (lock_holder(view) == dumper->pid() && dumper->signal(SIGSTOP))
                first = std::move(dumper);
            else if (dumper->ended())
                break;   // it ended before it was caught: again
            else
                usleep(100);
        }
        if (!first) {
            dumper.reset();  // killed if it still runs
            // What it did is undone for the next attempt.
            for (unsigned n = 0; path_exists(dump_file(view, n)); n++)
                unlink(dump_file(view, n).c_str());
        }
    }
    ASSERT_TRUE(first) << "no dumper was caught holding the view";
    // It stopped inside its run: whatever it has written so far must stay as it is.
    std::vector<std::string> before = dump_files(view);

    ProgramRun second = run_program(dumper_program(), {view});
    EXPECT_EQ(second.status, kDumperFailed) << second.err;
    EXPECT_NE(second.err.find("is being dumped by process " + std::to_string(first->pid())),
              std::string::npos)
        << second.err;
    EXPECT_NE(second.err.find(view), std::string::npos) << second.err;
    EXPECT_EQ(dump_files(view), before);
    EXPECT_EQ(read_file(view + "/" SKF_DB_STATE_FILE), state);

    ASSERT_TRUE(first->signal(SIGCONT));
    EXPECT_TRUE(tarn_test::exited_with(first->finish(), 0));
    std::vector<DumpLine> lines;
    std::string error;
    EXPECT_TRUE(read_dump(dump_files(view), &lines, &error)) << error;
}

TEST(DumperLock, DumpersStartedTogetherLeaveOneWholeDump)
{
    tarn_test::TempDir tmp("lock");
    std::string view = make_sample(tmp);
    for (int round = 0; round < 5; round++) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<tarn_test::RunningChild>> dumpers;
        for (int k = 0; k < 3; k++)
            dumpers.push_back(std::make_unique<tarn_test::RunningChild>(
                dumper_program(), std::vector<std::string>{view}));
        int complete = 0;
        for (auto &dumper : dumpers) {
            tarn_test::ChildRun run = dumper->finish();
            int status = run.exit_code();
            const std::string &err = run.err;
            if (status == 0) {
                complete++;
            } else {
                EXPECT_EQ(status, kDumperFailed) << err;
                EXPECT_NE(err.find("is being dumped by"), std::string::npos) << err;
            }
        }
        EXPECT_GE(complete, 1);
        std::vector<DumpLine> lines;
        std::string error;
        EXPECT_TRUE(read_dump(dump_files(view), &lines, &error)) << error;
    }
}

TEST(DumpPasses, AVobPassThatCannotBeginNamesItsFirstCall)
{
    tarn_test::TempDir tmp("recfrst");
    std::string view = make_sample(tmp);
    // Page zero of every data file hands out no slot: no scan of any record type can begin.
    for (int n = 1; n <= 5; n++) {
        int fd = open((view + "/db/tarn_db.d0" + std::to_string(n)).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        int32_t next = 0;
        ASSERT_EQ(pwrite(fd, &next, sizeof next, 4), (ssize_t)sizeof next);
        close(fd);
    }
    ProgramRun run = run_program(dumper_program(), {view});
    EXPECT_EQ(run.status, kDumperFailed) << run.err;
    // The report names the call and the record type, in either of its forms.
    size_t at = run.err.find("D_RECFRST");
    ASSERT_NE(at, std::string::npos) << run.err;
    size_t begin = run.err.rfind('\n', at) + 1, end = run.err.find('\n', at);
    EXPECT_NE(run.err.substr(begin, end - begin).find("'DB_VOB'"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("D_RECNEXT"), std::string::npos) << run.err;
}

}  // namespace
