// Damaged databases dumped by the real tarn_dumper_1, each damage made where it matters in the
// sample view's files (the slots are found from the dictionary's layout): a slot whose type
// word names another record type of its file, page zero handing out far more slots than its
// file holds, a set owner counting more members than the files hold, and a set chain that runs
// in a circle. Every one is told, ends within its time and never writes a line from the wrong
// record: exit status 0 with the record left out, or 2.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stddef.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "ct/currency.h"
#include "ct/dictwriter.h"
#include "ct/record.h"
#include "ct/set.h"
#include "skfdb/skfdb_schema.h"
#include "dump_fixture.h"
#include "dump_reader.h"

using namespace skfdb_test;

namespace {

// Record types are numbered from 10000, sets from 20000.
const int RECORD_BASE = 10000, SET_BASE = 20000;

// The layout of the view database's files, as the dictionary is built from the schema.
class Layout {
public:
    Layout()
    {
        char err[256] = "";
        built_ = dt_dict_build(skf_db_schema(), &image_, err, sizeof err) == 0;
    }
    ~Layout()
    {
        if (built_)
            dt_dict_release(&image_);
    }
    bool built() const { return built_; }
    const dt_dict_image &image() const { return image_; }
    // The file of a record type and the offset of a slot of it in that file.
    std::string file_of(db_address dba) const { return image_.files[dba >> 24].name; }
    off_t slot_offset(db_address dba) const
    {
        const dt_file_row &f = image_.files[dba >> 24];
        int32_t slot = (int32_t)(dba & 0xFFFFFF);
        return (off_t)((slot - 1) / f.slots + 1) * f.page_size + 4 +
               (off_t)((slot - 1) % f.slots) * f.slot_len;
    }
    // The other record type of the record type's file with the longest data part, -1 for none.
    int16_t longer_neighbour(int record) const
    {
        const dt_record_row &own = image_.records[record - RECORD_BASE];
        int16_t best = -1, best_len = 0;
        for (int16_t r = 0; r < image_.record_count; r++) {
            const dt_record_row &row = image_.records[r];
            int16_t len = (int16_t)(row.slot_len - row.data_offset);
            if (r != record - RECORD_BASE && row.file == own.file && len > best_len) {
                best = r;
                best_len = len;
            }
        }
        return best;
    }
    // The offset of a record type's data part in its slots.
    int16_t data_offset(int record) const
    {
        return image_.records[record - RECORD_BASE].data_offset;
    }
    // The offset of the owner pointer of a set in its owner's slot.
    int16_t owner_offset(int set) const { return image_.sets[set - SET_BASE].owner_offset; }
    // The offset of the member pointer of a set in the slot of a member type.
    int16_t member_offset(int set, int record) const
    {
        const dt_set_row &s = image_.sets[set - SET_BASE];
        for (int m = 0; m < s.member_count; m++)
            if (image_.members[s.first_member + m].record == record - RECORD_BASE)
                return image_.members[s.first_member + m].member_offset;
        return -1;
    }

private:
    dt_dict_image image_;
    bool built_ = false;
};

void poke(const std::string &path, off_t offset, const void *bytes, size_t size)
{
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(pwrite(fd, bytes, size, offset), (ssize_t)size) << path;
    close(fd);
}

// An address that find, run in a child with the view database open in a read transaction,
// gives (0 when it finds none).
db_address find_in_view(const std::string &view, const std::function<db_address()> &find)
{
    std::string found = view + "/../found";
    ChildResult run = run_in_view(view, [&] {
        CHILD_CHECK_EQ(skf_db_state_file_open(), 0);
        CHILD_CHECK_EQ(skf_db_open_db(0, SKF_DB_DEFAULT_PAGES), 0);
        CHILD_CHECK_EQ(skf_db_trans_start(0), 0);
        write_file(found, std::to_string(find()));
        skf_db_trans_end(0);
        return 0;
    });
    EXPECT_TRUE(run.exited && run.status == 0) << run.output;
    db_address dba = (db_address)strtoul(read_file(found).c_str(), nullptr, 10);
    unlink(found.c_str());
    return dba;
}

// The first record of a type.
db_address first_record(const std::string &view, int record)
{
    return find_in_view(view, [record] {
        db_address dba = 0;
        if (dt_recfrst(record, &view_db_task, DT_DB_DEFAULT) == 0)
            dt_crget(&dba, &view_db_task, DT_DB_DEFAULT);
        return dba;
    });
}

// The first entry of the first directory version that has one.
db_address first_dir_ver_entry(const std::string &view)
{
    return find_in_view(view, [] {
        for (int rc = dt_recfrst(DIR_VER, &view_db_task, DT_DB_DEFAULT); rc == 0;
             rc = dt_recnext(&view_db_task, DT_DB_DEFAULT)) {
            db_address member = 0;
            if (dt_setor(DIR_VER_ENT_SET, &view_db_task, DT_DB_DEFAULT) == 0 &&
                dt_findfm(DIR_VER_ENT_SET, &view_db_task, DT_DB_DEFAULT) == 0 &&
                dt_crget(&member, &view_db_task, DT_DB_DEFAULT) == 0)
                return member;
        }
        return (db_address)0;
    });
}

// Gives the first record of the type the type word of another type (a position, from 0).
void retype(const Layout &l, const std::string &view, int record, int16_t type)
{
    ASSERT_GE(type, 0);
    db_address dba = first_record(view, record);
    ASSERT_NE(dba, 0u);
    poke(view + "/db/" + l.file_of(dba), l.slot_offset(dba), &type, sizeof type);
}

// Gives page zero of the file of a record type the next slot next.
void hand_out(const Layout &l, const std::string &view, int record, int32_t next)
{
    db_address dba = first_record(view, record);
    ASSERT_NE(dba, 0u);
    poke(view + "/db/" + l.file_of(dba), 4, &next, sizeof next);
}

struct DamageCase {
    const char *what;
    std::function<void(const Layout &, const std::string &)> damage;
    std::vector<int> statuses;   // the exit statuses it may give
    const char *message;         // a text of the report
};

TEST(DumpDamage, EveryDamageIsToldAndEndsTheDumpCleanly)
{
    Layout layout;
    ASSERT_TRUE(layout.built());
    const std::vector<DamageCase> cases = {
        {"an inode slot claims the longest other type of its file",
         [](const Layout &l, const std::string &view) {
             retype(l, view, DB_INODE, l.longer_neighbour(DB_INODE));
         },
         {0}, "the view database is damaged"},
        {"an element slot claims the longest other type of its file",
         [](const Layout &l, const std::string &view) {
             retype(l, view, VNS_DB_ELEM, l.longer_neighbour(VNS_DB_ELEM));
         },
         {0, 2}, "the view database is damaged"},
        {"a version slot claims a type of another file",
         [](const Layout &l, const std::string &view) {
             int16_t vob = DB_VOB - RECORD_BASE;
             ASSERT_NE(l.image().records[vob].file,
                       l.image().records[VNS_DB_VER - RECORD_BASE].file);
             retype(l, view, VNS_DB_VER, vob);
         },
         {0}, "left out of the dump"},
        {"page zero of the VOB file hands out 2^23 slots",
         [](const Layout &l, const std::string &view) { hand_out(l, view, DB_VOB, 0x800000); },
         {2}, "hands out"},
        {"page zero of the VOB file hands out 2^31 - 1 slots",
         [](const Layout &l, const std::string &view) { hand_out(l, view, DB_VOB, 0x7fffffff); },
         {2}, "hands out"},
        {"a configuration record counts 2^31 - 1 derived objects",
         [](const Layout &l, const std::string &view) {
             db_address dba = first_record(view, DB_CR);
             int32_t count = 0x7fffffff;
             poke(view + "/db/" + l.file_of(dba), l.slot_offset(dba) + l.owner_offset(DO_OID_SET),
                  &count, sizeof count);
         },
         {0}, "members, the files hold"},
        {"a configuration record names a blob of almost 4 GB",
         [](const Layout &l, const std::string &view) {
             db_address dba = first_record(view, DB_CR);
             uint32_t length = 0xfffffff0u;
             poke(view + "/db/" + l.file_of(dba),
                  l.slot_offset(dba) + l.data_offset(DB_CR) + offsetof(db_cr, cr_length), &length,
                  sizeof length);
         },
         {0}, "failed:short read"},
        {"a directory version's first entry is its own successor",
         [](const Layout &l, const std::string &view) {
             db_address member = first_dir_ver_entry(view);
             ASSERT_NE(member, 0u);
             int16_t at = l.member_offset(DIR_VER_ENT_SET, DIR_VER_ENT);
             ASSERT_GE(at, 0);
             // The member pointer: owner, previous, next.
             poke(view + "/db/" + l.file_of(member), l.slot_offset(member) + at + 8, &member,
                  sizeof member);
         },
         {0}, "set chain leads from"},
    };
    refuse_huge_allocations();
    tarn_test::TempDir tmp("damage");
    for (size_t n = 0; n < cases.size(); n++) {
        const DamageCase &c = cases[n];
        SCOPED_TRACE(c.what);
        std::string view = make_sample(tmp, "view" + std::to_string(n));
        c.damage(layout, view);
        if (HasFatalFailure())
            return;
        TimedRun run = run_dumper_within(view, 20);
        ASSERT_TRUE(run.ended) << "no end within 20 s\n" << run.err.substr(0, 4000);
        bool expected = false;
        for (int status : c.statuses)
            expected = expected || run.status == status;
        EXPECT_TRUE(expected) << "status " << run.status << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
        EXPECT_LT(run.err.size(), 64u * 1024) << "the damage is told, not repeated";
        if (run.status == 0) {
            std::vector<DumpLine> lines;
            std::string error;
            EXPECT_TRUE(read_dump(dump_files(view), &lines, &error)) << error;
        }
    }
}

}  // namespace
