// Dictionaries written by the writer and read back: one and several databases, the
// combined tables and their renumbering when a database goes, currency of the system
// record, file renames, the dictionary tool, and damaged dictionaries refused.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ct/dictwriter.h"
#include "ct/dt.h"
#include "dict_int.h"
#include "dict_support.h"
#include "task_int.h"
#include "child_run.h"
#include "test_env.h"

namespace {

// --- schemas of the tests --------------------------------------------------------------

// Parts and suppliers: no system record, two key files, a compound key with a descending
// part, a sorted set.
const dt_schema_file parts_files[] = {
    {"parts.dat", 'd', 0, 0}, {"parts.key", 'k', 0, 512}, {"parts2.key", 'k', DT_FILE_STATIC, 0}};
// Part numbers are positions within the record type: field 0 ascending, then field 1 descending.
// The parts are laid end to end in this order, so the second starts at byte 8 and the whole key is
// 8 + 2 = 10 bytes long.
const dt_schema_part code_qty[] = {{0, false}, {1, true}};
// The order of these rows matters. code_qty and by_qty name them by position, and the layout test
// reads fields 0, 3 and 4 by number, so a new field belongs at the end unless those are changed
// too. Field 0 has its key in file 1 and the compound key has its own in file 2.
const dt_schema_field part_fields[] = {
    {'c', {8, 0, 0}, 'u', 1, false, false, nullptr, 0},
    {'s', {0, 0, 0}, 'n', 0, false, true, nullptr, 0},
    {'F', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},
    {'k', {0, 0, 0}, 'd', 2, false, false, code_qty, 2},
    {'i', {3, 2, 0}, 'n', 0, false, false, nullptr, 0},
};
// The key of field 0 goes to file 1, which already takes the 8-byte key of part_fields. One key
// file thus serves keys of two record types and of different lengths, 8 and 20 bytes.
const dt_schema_field supplier_fields[] = {
    {'c', {20, 0, 0}, 'd', 1, false, false, nullptr, 0},
    {'d', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},
};
// Both types live in file 0. The position here is the record number the set uses, 0 for the member
// and 1 for the owner. Neither type is a system record, which is why the random test expects
// system_record 0 for this database.
const dt_schema_record parts_records[] = {
    {0, part_fields, 5, false, false, false},
    {0, supplier_fields, 2, true, true, false},
};
const int16_t by_qty[] = {1};
const dt_schema_member supplies_members[] = {{0, by_qty, 1}};
const dt_schema_set parts_sets[] = {{'a', 1, supplies_members, 1, false}};
const dt_schema parts_schema = {2048, parts_files, 3, parts_records, 2, parts_sets, 1};

// One file, one record type with one field: no keys, sets, members, sorts or key parts.
const dt_schema_file tiny_files[] = {{"/abs/tiny.dat", 'd', 0, 0}};
const dt_schema_field tiny_fields[] = {{'l', {0, 0, 0}, 'n', 0, false, false, nullptr, 0}};
const dt_schema_record tiny_records[] = {{0, tiny_fields, 1, false, false, false}};
// Opened beside the other schemas, this one adds one row each to the file, record and field tables
// and none elsewhere, so it shows that empty tables leave the bases of later databases alone. Its
// absolute file name takes the branch of expect_rows where no working directory goes in front.
const dt_schema tiny_schema = {512, tiny_files, 1, tiny_records, 1, nullptr, 0};

// Builds the four dictionaries, writes them to a temporary directory and keeps each built image,
// so that a test can compare the engine's combined tables with what the writer was given. The
// engine's task is global, so it is reset on both sides of each test; otherwise databases,
// settings or renames of one test would show up in the next.
struct Dict : ::testing::Test {
    tarn_test::TempDir dir{"ct-dict"};
    std::map<std::string, dt_dict_image> images;  // by database name

    void SetUp() override
    {
        ct_test::reset_engine();
        add("alpha", ct_test::sample_schema("alpha"));
        add("beta", ct_test::sample_schema("beta"));
        add("parts", parts_schema);
        add("tiny", tiny_schema);
        // The tests load databases by bare name, so the working directory must point at the
        // temporary directory before the first load. It also becomes the prefix that wdir() gives
        // for the expected file names.
        ASSERT_EQ(dt_dbwdir(dir.path().c_str(), nullptr), 0);
    }
    void TearDown() override
    {
        ct_test::reset_engine();
        for (auto &kv : images) {
            dt_dict_release(&kv.second);
        }
    }
    // The struct is copied into the map and the local is not released, so the map entry owns the
    // tables until TearDown. A failed ASSERT returns from add alone, not from SetUp, so the later
    // steps still run.
    void add(const std::string &name, const dt_schema &schema)
    {
        dt_dict_image image;
        char err[256];
        ASSERT_EQ(dt_dict_build(&schema, &image, err, sizeof err), 0) << err;
        ASSERT_EQ(dt_dict_write(dir.file(name + ".dbd").c_str(), &image, err, sizeof err), 0) << err;
        images[name] = image;
    }
    // The engine stores the working directory with a closing slash, so expected names are built
    // from the same form.
    std::string wdir() const { return dir.path() + "/"; }
};

// Counts the fields that carry a key of some kind; 'n' marks a field without one. The image has no
// key count of its own that the tests use, and expect_task sums this number to get each database's
// key_base.
int key_fields(const dt_dict_image &img)
{
    int n = 0;
    for (int i = 0; i < img.field_count; i++) {
        n += img.fields[i].key != 'n';
    }
    return n;
}

// Checks that database db of the active task holds the image's rows, relocated.
void expect_rows(int db, const dt_dict_image &img, const std::string &wdir)
{
    SCOPED_TRACE("database " + std::to_string(db));
    const dt_db_row &r = db_global.dbs[db];
    // The counts are fatal checks because the loops below take their limits from the image: with
    // fewer rows loaded they would read the rows of the next database or run past the table.
    ASSERT_EQ(r.file_count, img.file_count);
    ASSERT_EQ(r.record_count, img.record_count);
    ASSERT_EQ(r.field_count, img.field_count);
    ASSERT_EQ(r.set_count, img.set_count);
    ASSERT_EQ(r.member_count, img.member_count);
    ASSERT_EQ(r.sort_count, img.sort_count);
    ASSERT_EQ(r.keypart_count, img.keypart_count);
    EXPECT_EQ(r.page_size, img.page_size);
    EXPECT_EQ(r.key_count, key_fields(img));
    for (int i = 0; i < img.file_count; i++) {
        const dt_file_row &f = db_global.files[r.first_file + i];
        const dt_file_row &w = img.files[i];
        // A relative name gets the working directory in front and an absolute one from the
        // dictionary stays as it is. Renamed files follow another rule, shown in
        // RenamesApplyToLaterOpens.
        std::string want = w.name[0] == '/' ? w.name : wdir + w.name;
        EXPECT_EQ(std::string(f.name), want);
        EXPECT_EQ(f.desc, -1);
        EXPECT_EQ(f.state, 'c');
        EXPECT_EQ(f.type, w.type);
        EXPECT_EQ(f.slots, w.slots);
        EXPECT_EQ(f.slot_len, w.slot_len);
        EXPECT_EQ(f.page_size, w.page_size);
        EXPECT_EQ(f.flags, w.flags);
    }
    for (int i = 0; i < img.record_count; i++) {
        const dt_record_row &g = db_global.records[r.first_record + i];
        const dt_record_row &w = img.records[i];
        // Inside a dictionary the row numbers start at 0; in the task they are raised by the first
        // row of the database in the table they point to. With parts opened after alpha's two
        // files, file 0 of a parts record becomes file 2. Lengths, offsets within a slot and flags
        // stay as written.
        EXPECT_EQ(g.file, w.file + r.first_file);
        EXPECT_EQ(g.slot_len, w.slot_len);
        EXPECT_EQ(g.data_offset, w.data_offset);
        EXPECT_EQ(g.first_field, w.first_field + r.first_field);
        EXPECT_EQ(g.field_count, w.field_count);
        EXPECT_EQ(g.flags, w.flags);
    }
    for (int i = 0; i < img.field_count; i++) {
        const dt_field_row &g = db_global.fields[r.first_field + i];
        const dt_field_row &w = img.fields[i];
        EXPECT_EQ(g.key, w.key);
        EXPECT_EQ(g.type, w.type);
        EXPECT_EQ(g.length, w.length);
        EXPECT_EQ(g.record, w.record + r.first_record);
        EXPECT_EQ(g.flags, w.flags);
        // For a field without a key these two columns are not compared. For the others the key
        // number moves by key_base, the count of keys in earlier databases, and not by the first
        // field, since not every field has a key.
        if (w.key != 'n') {
            EXPECT_EQ(g.key_number, w.key_number + r.key_base);
            EXPECT_EQ(g.key_file, w.key_file + r.first_file);
        }
        // The offset column has two meanings. For a compound key it is the row of its first key
        // part, so it moves with that table; for other types it is a byte position in the slot and
        // must not move.
        EXPECT_EQ(g.offset, w.type == 'k' ? w.offset + r.first_keypart : w.offset);
    }
    for (int i = 0; i < img.set_count; i++) {
        const dt_set_row &g = db_global.sets[r.first_set + i];
        EXPECT_EQ(g.owner, img.sets[i].owner + r.first_record);
        EXPECT_EQ(g.owner_offset, img.sets[i].owner_offset);
        EXPECT_EQ(g.first_member, img.sets[i].first_member + r.first_member);
        EXPECT_EQ(g.member_count, img.sets[i].member_count);
        EXPECT_EQ(g.order, img.sets[i].order);
    }
    for (int i = 0; i < img.member_count; i++) {
        const dt_member_row &g = db_global.members[r.first_member + i];
        EXPECT_EQ(g.record, img.members[i].record + r.first_record);
        EXPECT_EQ(g.member_offset, img.members[i].member_offset);
        EXPECT_EQ(g.first_sort, img.members[i].first_sort + r.first_sort);
        EXPECT_EQ(g.sort_count, img.members[i].sort_count);
    }
    for (int i = 0; i < img.sort_count; i++) {
        EXPECT_EQ(db_global.sorts[r.first_sort + i].field, img.sorts[i].field + r.first_field);
        EXPECT_EQ(db_global.sorts[r.first_sort + i].set, img.sorts[i].set + r.first_set);
    }
    for (int i = 0; i < img.keypart_count; i++) {
        const dt_keypart_row &g = db_global.keyparts[r.first_keypart + i];
        EXPECT_EQ(g.key_field, img.keyparts[i].key_field + r.first_field);
        EXPECT_EQ(g.part_field, img.keyparts[i].part_field + r.first_field);
        EXPECT_EQ(g.offset, img.keyparts[i].offset);
        EXPECT_EQ(g.order, img.keyparts[i].order);
    }
}

// Checks the whole task against the list of databases it should hold, in order.
void expect_task(const std::vector<std::string> &names, std::map<std::string, dt_dict_image> &images,
                 const std::string &wdir)
{
    // Fatal, because the loop below reads one row of dbs for each expected name.
    ASSERT_EQ(db_global.db_count, static_cast<int>(names.size()));
    // Running totals of the rows of the databases already visited, which are the bases the next
    // one must have. For "alpha;parts" the second database starts at file 2, record 3, field 4,
    // set 2, member 2, sort 1 and key 2. After the loop they are the expected sizes of the tables.
    int files = 0, records = 0, fields = 0, sets = 0, members = 0, sorts = 0, keyparts = 0, keys = 0;
    for (size_t i = 0; i < names.size(); i++) {
        const dt_db_row &r = db_global.dbs[i];
        // operator[] is the reason images is not const. A name the fixture did not add would
        // insert an empty image, and the comparison would then fail on the counts.
        const dt_dict_image &img = images[names[i]];
        EXPECT_EQ(std::string(r.name), names[i]);
        EXPECT_EQ(r.first_file, files);
        EXPECT_EQ(r.first_record, records);
        EXPECT_EQ(r.first_field, fields);
        EXPECT_EQ(r.first_set, sets);
        EXPECT_EQ(r.first_member, members);
        EXPECT_EQ(r.first_sort, sorts);
        EXPECT_EQ(r.first_keypart, keyparts);
        EXPECT_EQ(r.key_base, keys);
        expect_rows(static_cast<int>(i), img, wdir);
        files += img.file_count;
        records += img.record_count;
        fields += img.field_count;
        sets += img.set_count;
        members += img.member_count;
        sorts += img.sort_count;
        keyparts += img.keypart_count;
        keys += key_fields(img);
    }
    EXPECT_EQ(db_global.file_count, files);
    EXPECT_EQ(db_global.record_count, records);
    EXPECT_EQ(db_global.field_count, fields);
    EXPECT_EQ(db_global.set_count, sets);
    EXPECT_EQ(db_global.member_count, members);
    EXPECT_EQ(db_global.sort_count, sorts);
    EXPECT_EQ(db_global.keypart_count, keyparts);
    // The overflow row sits one past file_count and is not included in it, so files is its index.
    // With no database open there is no file table to read, hence the test for an empty list.
    if (!names.empty()) {
        EXPECT_EQ(db_global.files[files].type, 'o') << "the overflow file's row is last";
        EXPECT_EQ(db_global.overflow_file, files);
    }
}

// Counts directory entries, so the result includes ".", ".." and the descriptor opendir itself
// holds. These extras are the same on each call, which makes the number fit only for comparing two
// calls, not as a true count.
int open_descriptors()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (d != nullptr && readdir(d) != nullptr) {
        n++;
    }
    if (d != nullptr) {
        closedir(d);
    }
    return n;
}

// A file that cannot be opened gives an empty vector, not an error, so callers that need content
// must check the size or be sure that the file exists.
std::vector<unsigned char> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes the first size bytes and replaces what was there. The size must not exceed bytes.size();
// a smaller one makes the truncated dictionaries.
void write_file(const std::string &path, const std::vector<unsigned char> &bytes, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(size));
}

// --- tests ------------------------------------------------------------------------------

TEST_F(Dict, WriterLaysOutSlotsKeysAndPages)
{
    const dt_dict_image &a = images["alpha"];
    // System record: no fields, slot header only.
    EXPECT_EQ(a.records[0].field_count, -1);
    // Person: stamped (14) + one optional-key byte, owner pointer of its notes set (16,
    // stamped set), member pointer in the set of all people (12), then the data.
    EXPECT_EQ(a.records[1].data_offset, 14 + 1 + 16 + 12);
    EXPECT_EQ(a.fields[0].offset, 43);
    // The 32-byte field at 43 ends at 75, so the next one has to skip a byte to reach 76, a
    // multiple of four.
    EXPECT_EQ(a.fields[0].length, 32);
    EXPECT_EQ(a.fields[1].offset, 76) << "32-bit fields are aligned";
    // The optional key's number within its record type is stored in the flag word as a multiple of
    // the unit, beside the ordinary flag bits. It starts at 1, so that 0 can mean no optional key.
    EXPECT_EQ(a.fields[2].flags, DT_FLD_UNSIGNED | 1 * DT_FLD_OPTKEY_UNIT);
    EXPECT_EQ(a.fields[0].flags, DT_FLD_SORT);
    EXPECT_EQ(a.records[1].slot_len, 84);
    EXPECT_EQ(a.files[0].slot_len, 84) << "a data file's slots fit its largest record type";
    // After the 4-byte page header 1020 bytes remain, and 1020 / 84 gives 12 whole slots. The
    // damaged dictionary with 13 slots per page relies on this being the most that fits.
    EXPECT_EQ(a.files[0].slots, (1024 - 4) / 84);
    EXPECT_EQ(a.files[1].slot_len, 10 + 32) << "a key entry holds the longest key";
    // A key page has a 10-byte header, which leaves 1014 bytes, or 24 entries of 42 bytes.
    EXPECT_EQ(a.files[1].slots, (1024 - 10) / 42);
    EXPECT_EQ(a.sets[0].owner_offset, 6) << "the system record owns the set of all people";

    const dt_dict_image &p = images["parts"];
    EXPECT_EQ(p.fields[3].type, 'k');
    EXPECT_EQ(p.fields[3].length, 8 + 2);
    EXPECT_EQ(p.fields[3].offset, 0) << "a compound key names its first key part";
    EXPECT_EQ(p.keyparts[1].offset, 8);
    EXPECT_EQ(p.keyparts[1].order, 'd');
    EXPECT_EQ(p.fields[0].flags & DT_FLD_COMPOUND, DT_FLD_COMPOUND);
    // An array field's length covers all its elements: four bytes each, three by two, so 24.
    EXPECT_EQ(p.fields[4].length, 4 * 3 * 2);
    EXPECT_EQ(p.files[1].page_size, 512);
    EXPECT_EQ(p.files[2].flags, DT_FILE_STATIC);

    // Schemas the format cannot hold are refused with a reason.
    const dt_schema_file big_key_files[] = {{"b.dat", 'd', 0, 0}, {"b.key", 'k', 0, 0}};
    // A 100-byte key needs entries of 10 + 100 = 110 bytes, and a 256-byte page has room for two
    // of them after its 10-byte header. The builder has to refuse this, as the loader refuses a
    // file with two slots per page.
    const dt_schema_field big_key[] = {{'c', {100, 0, 0}, 'u', 1, false, false, nullptr, 0}};
    const dt_schema_record big_key_rec[] = {{0, big_key, 1, false, false, false}};
    const dt_schema big = {256, big_key_files, 2, big_key_rec, 1, nullptr, 0};
    // Here the length is harmless, but the key is assigned to file 0, which is a data file.
    const dt_schema_field to_data[] = {{'c', {4, 0, 0}, 'u', 0, false, false, nullptr, 0}};
    const dt_schema_record to_data_rec[] = {{0, to_data, 1, false, false, false}};
    const dt_schema key_in_data = {256, big_key_files, 2, to_data_rec, 1, nullptr, 0};
    for (const dt_schema *bad : {&big, &key_in_data}) {
        dt_dict_image img;
        // Starting from an empty string makes the check below prove that the builder wrote a
        // reason and did not just return -1.
        char err[256] = "";
        EXPECT_EQ(dt_dict_build(bad, &img, err, sizeof err), -1);
        EXPECT_NE(err[0], '\0');
    }
}

TEST_F(Dict, OneDatabaseReadBackWithSystemRecordCurrency)
{
    ASSERT_EQ(ct_test::load("alpha"), 0);
    expect_task({"alpha"}, images, wdir());
    EXPECT_EQ(db_global.max_page_size, 1024);
    EXPECT_EQ(db_global.records_stamped, 1);
    EXPECT_EQ(db_global.sets_stamped, 1);
    // The system record, slot 1 of its file, is current record and current owner of the set
    // it owns; the other set has no current owner.
    EXPECT_EQ(db_global.dbs[0].system_record, 0x00000001u);
    EXPECT_EQ(db_global.curr_rec, 0x00000001u);
    // Both currency tables are indexed by set number in the combined tables, not by record type.
    // Set 0 is the one the system record owns.
    EXPECT_EQ(db_global.curr_owner[0], 0x00000001u);
    EXPECT_EQ(db_global.curr_owner[1], 0u);
    EXPECT_EQ(db_global.curr_member[0], 0u);
    EXPECT_NE(db_global.owner_stamps, nullptr);
    EXPECT_NE(db_global.set_stamps, nullptr);
    EXPECT_EQ(db_global.curr_db, 0);
    EXPECT_EQ(db_global.default_db, 0);
    EXPECT_EQ(db_global.scans[0].record, -1);
    ASSERT_NE(db_global.ofiles, nullptr);
    // ofile_last is the last valid index, not a count, so the loop includes it. A file of -1 marks
    // an unused entry: opening a database reads its dictionary but opens none of its data files
    // here.
    for (int i = 0; i <= db_global.ofile_last; i++) {
        EXPECT_EQ(db_global.ofiles[i].file, -1);
    }
}

TEST_F(Dict, SeveralDatabasesCombineAndRenumberWhenOneGoes)
{
    // Two databases in one open: the second's rows follow the first's, its key numbers
    // continue after the first's keys; the overflow row stays last.
    ASSERT_EQ(ct_test::load("alpha;parts"), 0);
    expect_task({"alpha", "parts"}, images, wdir());
    EXPECT_EQ(db_global.dbs[1].first_record, images["alpha"].record_count);
    // alpha has two keys, numbered 0 and 1, so the first key of parts becomes 2.
    EXPECT_EQ(db_global.fields[db_global.dbs[1].first_field].key_number, 2);
    // The task keeps the larger of the two page sizes, 1024 and 2048.
    EXPECT_EQ(db_global.max_page_size, 2048);
    EXPECT_EQ(db_global.curr_db, 0);
    ct_test::unload(-1);

    // Random opens and closes against a model of the database list.
    std::mt19937 rng(20261218);
    const std::vector<std::string> pool = {"alpha", "beta", "parts", "tiny"};
    std::vector<std::string> model;
    bool named = false;  // the overflow row carries a name that must travel with it
    for (int step = 0; step < 150; step++) {
        SCOPED_TRACE("step " + std::to_string(step));
        // An empty task must open something, and one with six or more databases must close one. An
        // open adds up to three, so the model can reach eight. The names are drawn with
        // repetition, which means that the same database may be in the list several times.
        if (model.empty() || (model.size() < 6 && rng() % 2 == 0)) {
            int n = 1 + static_cast<int>(rng() % 3);
            std::string names;
            std::vector<std::string> added;
            for (int i = 0; i < n; i++) {
                added.push_back(pool[rng() % pool.size()]);
                names += (i ? ";" : "") + added.back();
            }
            // The current database keeps its current record across an incremental open.
            db_address before = db_global.curr_rec = 0x00000abc;
            int before_db = db_global.curr_db;
            ASSERT_EQ(ct_test::load(names.c_str()), 0) << names;
            // With nothing open there is no current database, and no row in which a record could
            // have been saved.
            if (before_db >= 0) {
                EXPECT_EQ(db_global.dbs[before_db].saved_record, before);
            }
            // After an open the first of the new databases is current. Its index is the old length
            // of the model, which is why the model is extended only afterwards.
            EXPECT_EQ(db_global.curr_db, static_cast<int>(model.size()));
            model.insert(model.end(), added.begin(), added.end());
        } else {
            // The victim may be at any position. Removing one from the middle is the hard case,
            // because the rows of all later databases move down and the row numbers in them have
            // to be lowered.
            int victim = static_cast<int>(rng() % model.size());
            ct_test::unload(victim);
            model.erase(model.begin() + victim);
            // Closing the last database drops the file table together with the named overflow row,
            // so the next open starts with a row that has no such name.
            if (model.empty()) {
                named = false;
            }
        }
        expect_task(model, images, wdir());
        if (!model.empty()) {
            if (named) {
                EXPECT_STREQ(db_global.files[db_global.file_count].name, "overflow.log");
            }
            // The name is written again at each step, so the check above compares the row across
            // exactly one open or close.
            strcpy(db_global.files[db_global.file_count].name, "overflow.log");
            named = true;
        }
        // Current owners of the system-owned sets follow their databases.
        for (size_t i = 0; i < model.size(); i++) {
            const dt_db_row &r = db_global.dbs[i];
            if (model[i] == "alpha" || model[i] == "beta") {
                EXPECT_EQ(r.system_record, 0x00000001u);
                EXPECT_EQ(db_global.curr_owner[r.first_set], 0x00000001u);
            } else {
                EXPECT_EQ(r.system_record, 0u);
            }
        }
        if (HasFailure()) {
            break;
        }
    }
}

TEST_F(Dict, RenamesApplyToLaterOpens)
{
    // The second argument is the file's number within its own database. File 1 of alpha is its key
    // file, and it is also row 1 of the task as alpha is opened first; file 0 of beta becomes row
    // 2.
    ASSERT_EQ(dt_renfile("alpha", 1, "moved.key", nullptr), 0);
    ASSERT_EQ(dt_renfile("alpha", 1, "moved-again.key", nullptr), 0) << "same entry, new name";
    ASSERT_EQ(dt_renfile("beta", 0, "/elsewhere/beta.dat", nullptr), 0);
    ASSERT_EQ(ct_test::load("alpha;beta"), 0);
    EXPECT_EQ(std::string(db_global.files[1].name), wdir() + "moved-again.key");
    EXPECT_EQ(std::string(db_global.files[0].name), wdir() + "alpha.dat");
    EXPECT_EQ(std::string(db_global.files[2].name), wdir() + "/elsewhere/beta.dat")
        << "the working directory goes in front of a renamed file";

    // A rename for an open database is refused without a report and changes nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(dt_renfile("alpha", 0, "x.dat", nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(db_status, 0);
    ct_test::unload(-1);

    // The list outlives the open; a file number the database does not have fails the open.
    ASSERT_EQ(dt_renfile("tiny", 1, "nope.dat", nullptr), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ct_test::load("tiny"), DT_E_BAD_RENAME_FILE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KQDBM0317E *** db_NEMBA database error -36 - invalid file number was passed to d_renfile\n");
    EXPECT_EQ(db_global.db_count, 0);
    // The list has to be emptied before tiny can be opened again. This also drops the renames of
    // alpha, so its key file has the dictionary's name once more in the last check.
    ASSERT_EQ(dt_renclean(nullptr), 0);
    EXPECT_EQ(db_global.renames.first, nullptr);
    ASSERT_EQ(ct_test::load("alpha;tiny"), 0);
    EXPECT_EQ(std::string(db_global.files[1].name), wdir() + "alpha.key");
}

TEST_F(Dict, DamagedDictionariesAreRefusedAndLeaveTheTaskAsItWas)
{
    const std::vector<unsigned char> good = read_file(dir.file("alpha.dbd"));
    // The sum fixes the format the patches depend on: a 22-byte header, then rows of 1038 bytes
    // for files, 12 for records, 20 for fields, 12 for sets, 8 for members and 4 for sorts, 2258
    // bytes in all. If the sample schema or a row changes, this stops the test before patches land
    // in the wrong columns.
    ASSERT_EQ(good.size(), 22u + 2 * 1038 + 3 * 12 + 4 * 20 + 2 * 12 + 2 * 8 + 1 * 4);
    const size_t files_at = 22, records_at = files_at + 2 * 1038, fields_at = records_at + 3 * 12,
                 sets_at = fields_at + 4 * 20, members_at = sets_at + 2 * 12,
                 sorts_at = members_at + 2 * 8;
    // One way to damage a good dictionary: bytes are laid over the copy at offset at, then the
    // file is cut to truncate bytes. An entry that only truncates has no bytes, and one that only
    // patches leaves truncate at 0.
    struct Patch {
        const char *what;
        size_t at;
        std::vector<unsigned char> bytes;
        size_t truncate;  // 0 = keep the length
        int status;
    };
    // Makes the two bytes of a 16-bit number with the low byte first, as the dictionary stores it;
    // -1 gives ff ff and -32768 gives 00 80.
    auto le = [](int v) { return std::vector<unsigned char>{static_cast<unsigned char>(v & 0xff),
                                                            static_cast<unsigned char>((v >> 8) & 0xff)}; };
    // Most values are just one step past what alpha allows, so a check that is off by one shows. A
    // 41-byte entry misses the needed 42, a slot of 85 exceeds the file's 84, and field 0 moved to
    // 60 would end at 92. Offsets such as records_at + 12 skip row 0, the system record, to reach
    // the second row.
    const std::vector<Patch> patches = {
        {"empty file", 0, {}, 1, DT_E_READ},
        {"short version", 0, {}, 4, DT_E_READ},
        {"short header", 0, {}, 15, DT_E_READ},
        {"no tables", 0, {}, 22, DT_E_READ},
        {"half a file row", 0, {}, 22 + 600, DT_E_READ},
        {"short key parts", 0, {}, good.size() - 1, DT_E_READ},
        {"version byte 6", 5, {0x1b}, 0, DT_E_BAD_DICTIONARY},
        {"version text", 0, {'V', '3', '.', '1'}, 0, DT_E_BAD_DICTIONARY},
        {"negative page size", 6, le(-1024), 0, DT_E_BAD_DICTIONARY},
        {"negative files", 8, le(-1), 0, DT_E_BAD_DICTIONARY},
        {"negative records", 10, le(-3), 0, DT_E_BAD_DICTIONARY},
        {"negative fields", 12, le(-32768), 0, DT_E_BAD_DICTIONARY},
        {"negative sets", 14, le(-1), 0, DT_E_BAD_DICTIONARY},
        {"negative members", 16, le(-2), 0, DT_E_BAD_DICTIONARY},
        {"negative sorts", 18, le(-1), 0, DT_E_BAD_DICTIONARY},
        {"negative key parts", 20, le(-1), 0, DT_E_BAD_DICTIONARY},
        {"no files", 8, le(0), 0, DT_E_BAD_DICTIONARY},
        {"more fields than the file holds", 12, le(30000), 0, DT_E_READ},
        {"file name not terminated", files_at, std::vector<unsigned char>(1026, 'n'), 0, DT_E_BAD_DICTIONARY},
        {"file type", files_at + 1029, {'x'}, 0, DT_E_BAD_DICTIONARY},
        {"two slots per page", files_at + 1030, le(2), 0, DT_E_BAD_DICTIONARY},
        {"page cannot hold its slots", files_at + 1030, le(13), 0, DT_E_BAD_DICTIONARY},
        {"zero slot length", files_at + 1032, le(0), 0, DT_E_BAD_DICTIONARY},
        {"file page above the header's", files_at + 1034, le(4096), 0, DT_E_BAD_DICTIONARY},
        {"key entry too short for its key", files_at + 1038 + 1032, le(41), 0, DT_E_BAD_DICTIONARY},
        {"record's file out of range", records_at + 12, le(2), 0, DT_E_BAD_DICTIONARY},
        {"record's file negative", records_at + 12, le(-1), 0, DT_E_BAD_DICTIONARY},
        {"record in a key file", records_at + 12, le(1), 0, DT_E_BAD_DICTIONARY},
        {"record slot longer than its file's", records_at + 12 + 2, le(85), 0, DT_E_BAD_DICTIONARY},
        {"data offset past the slot", records_at + 12 + 4, le(90), 0, DT_E_BAD_DICTIONARY},
        {"record's fields past the table", records_at + 12 + 6, le(2), 0, DT_E_BAD_DICTIONARY},
        {"field count below -1", records_at + 24 + 8, le(-2), 0, DT_E_BAD_DICTIONARY},
        {"field's record out of range", fields_at + 16, le(3), 0, DT_E_BAD_DICTIONARY},
        {"field of another record type", fields_at + 16, le(2), 0, DT_E_BAD_DICTIONARY},
        {"field past its slot", fields_at + 14, le(60), 0, DT_E_BAD_DICTIONARY},
        {"negative field offset", fields_at + 14, le(-4), 0, DT_E_BAD_DICTIONARY},
        {"zero field length", fields_at + 2, le(0), 0, DT_E_BAD_DICTIONARY},
        {"key file out of range", fields_at + 10, le(7), 0, DT_E_BAD_DICTIONARY},
        {"key in a data file", fields_at + 10, le(0), 0, DT_E_BAD_DICTIONARY},
        {"key number out of range", fields_at + 12, le(2), 0, DT_E_BAD_DICTIONARY},
        {"compound key without parts", fields_at + 1, {'k'}, 0, DT_E_BAD_DICTIONARY},
        {"set owner out of range", sets_at + 2, le(3), 0, DT_E_BAD_DICTIONARY},
        {"owner pointer past the slot", sets_at + 12 + 4, le(80), 0, DT_E_BAD_DICTIONARY},
        {"set's members past the table", sets_at + 6, le(2), 0, DT_E_BAD_DICTIONARY},
        {"member record out of range", members_at, le(-1), 0, DT_E_BAD_DICTIONARY},
        {"member pointer past the slot", members_at + 2, le(80), 0, DT_E_BAD_DICTIONARY},
        {"member's sorts past the table", members_at + 4, le(1), 0, DT_E_BAD_DICTIONARY},
        {"sort field out of range", sorts_at, le(4), 0, DT_E_BAD_DICTIONARY},
        {"sort set out of range", sorts_at + 2, le(2), 0, DT_E_BAD_DICTIONARY},
    };

    // An earlier database stays loaded and untouched through every refusal.
    ASSERT_EQ(ct_test::load("parts"), 0);
    // Values a plain open would not produce, so a refused load that rebuilt the task or reset its
    // currency would be noticed.
    db_global.curr_rec = 0x01000007u;
    strcpy(db_global.files[db_global.file_count].name, "overflow.log");
    // Taken after parts is loaded, so that only what the refused loads leave open can change the
    // number.
    const int fds = open_descriptors();
    for (const Patch &p : patches) {
        SCOPED_TRACE(p.what);
        std::vector<unsigned char> bytes = good;
        // The bytes overwrite and never insert, so the length stays that of the good file and at
        // plus their count must not go past its end.
        std::copy(p.bytes.begin(), p.bytes.end(), bytes.begin() + static_cast<long>(p.at));
        // As 0 already means keeping the whole length, an empty file is written as truncate 1,
        // which this expression turns into 0. Other values are used as they are.
        write_file(dir.file("bad.dbd"), bytes, p.truncate ? p.truncate - (p.truncate == 1) : bytes.size());
        testing::internal::CaptureStderr();
        int status = ct_test::load("bad");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, p.status);
        EXPECT_EQ(err.substr(0, 5), "KQDBM");
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err << "reported once";
        expect_task({"parts"}, images, wdir());
        EXPECT_EQ(db_global.curr_db, 0);
        EXPECT_EQ(db_global.curr_rec, 0x01000007u);
        EXPECT_EQ(db_global.max_page_size, 2048);
        EXPECT_STREQ(db_global.files[db_global.file_count].name, "overflow.log");
        EXPECT_EQ(open_descriptors(), fds) << "descriptors closed on every failure";
        // Later patches would mostly repeat the same failure, as a damaged task stays damaged.
        if (HasFailure()) {
            break;
        }
    }
    // A refused version is reported with its own message.
    std::vector<unsigned char> bytes = good;
    bytes[5] = 0x1b;
    write_file(dir.file("bad.dbd"), bytes, bytes.size());
    testing::internal::CaptureStderr();
    EXPECT_EQ(ct_test::load("bad"), DT_E_BAD_DICTIONARY);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KQDBM0457E *** db_NEMBA database error -21 - incompatible dictionary file\n");
}

TEST_F(Dict, MutatedDictionariesNeverCrashTheLoader)
{
    // Random byte changes and truncations of valid dictionaries: each one is loaded
    // completely or refused with an error, under the sanitizers.
    std::mt19937 rng(4242);
    const std::vector<std::string> sources = {"alpha", "parts", "tiny"};
    const int fds = open_descriptors();
    int loaded = 0, refused = 0;
    for (int round = 0; round < 1500; round++) {
        std::vector<unsigned char> bytes = read_file(dir.file(sources[rng() % sources.size()] + ".dbd"));
        int changes = 1 + static_cast<int>(rng() % 4);
        for (int c = 0; c < changes; c++) {
            // The modulo needs a file that is not empty, which holds for the three sources the
            // fixture has written.
            size_t at = rng() % bytes.size();
            // Mostly the header and the small rows, where the indexes are.
            if (rng() % 2 && bytes.size() > 22 + 1038) {
                at = rng() % 22;
            }
            // At least a third of the changes write 0xff, which as the high byte of a 16-bit
            // column makes it negative, a value plain random bytes would give less often.
            bytes[at] = static_cast<unsigned char>(rng() % 3 == 0 ? 0xff : rng());
        }
        // One round in eight cuts the file at a random length, from 0 up to one byte less than the
        // whole.
        size_t size = rng() % 8 == 0 ? rng() % bytes.size() : bytes.size();
        write_file(dir.file("fuzz.dbd"), bytes, size);
        testing::internal::CaptureStderr();
        // tiny is valid and comes first, so when fuzz is refused the open has already a good
        // database in hand and must drop that as well. This is why the failure branch expects no
        // databases and no file table.
        int status = ct_test::load("tiny;fuzz");
        testing::internal::GetCapturedStderr();
        if (status == 0) {
            loaded++;
            ASSERT_EQ(db_global.db_count, 2);
            // Closing the mutated database alone makes the engine cut its rows out of the combined
            // tables, so accepted row numbers are used for renumbering too, not just for loading.
            ct_test::unload(1);
            ASSERT_EQ(db_global.db_count, 1);
            ct_test::unload(-1);
        } else {
            refused++;
            ASSERT_LT(status, 0);
            ASSERT_EQ(db_global.db_count, 0);
            ASSERT_EQ(db_global.files, nullptr);
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(open_descriptors(), fds);
    // The number of accepted files is only recorded. It depends on the random sequence, so no
    // limit is set for it.
    RecordProperty("loaded", loaded);
}

TEST_F(Dict, ToolWritesTheDictionaryOfANamedSchema)
{
    // The tool runs as a separate program, and its exit code tells the cases apart: 0 for success,
    // 2 for missing arguments or an unknown schema name, 1 when the output cannot be written.
    const std::string tool = tarn_test::binary_dir() + "/runtime/ct/ct_mkdbd";
    auto run = [&](const std::vector<std::string> &args) {
        return tarn_test::run_program(tool, args).exit_code();
    };
    EXPECT_EQ(run({"sample", dir.file("made.dbd")}), 0);
    EXPECT_EQ(run({"-l"}), 0);
    EXPECT_EQ(run({"no-such-schema", dir.file("x.dbd")}), 2);
    EXPECT_EQ(run({}), 2);
    EXPECT_EQ(run({"sample", dir.file("missing/dir/x.dbd")}), 1);
    // Exit code 0 alone would not show a usable file, so the result is loaded by the engine like
    // any other dictionary.
    ASSERT_EQ(ct_test::load("made"), 0);
    EXPECT_EQ(db_global.record_count, 3);
    EXPECT_EQ(db_global.set_count, 2);
    EXPECT_EQ(std::string(db_global.files[0].name), wdir() + "sample.dat");
    EXPECT_EQ(db_global.curr_rec, 0x00000001u);
}

TEST(DictTables, CutAndGrowRows)
{
    ct_test::reset_engine();
    // The table must come from malloc, because free_table releases it when no row is left and the
    // table functions may move it.
    int *rows = static_cast<int *>(malloc(5 * sizeof(int)));
    for (int i = 0; i < 5; i++) {
        rows[i] = i;
    }
    void *t = rows;
    testing::internal::CaptureStderr();
    // The arguments are the first and last row to remove, the row count and the row size. These
    // two calls return before the range check, since last row 9 would otherwise be refused.
    EXPECT_EQ(free_table(&t, 5, 9, 5, sizeof(int)), 0) << "first row equal to the count: nothing";
    EXPECT_EQ(free_table(&t, 0, -1, 5, sizeof(int)), 0) << "last row below 0: nothing";
    EXPECT_EQ(free_table(&t, 1, 2, 5, 0), DT_E_SYSTEM);
    // Rows are numbered from 0 and the last one is included in the cut, so 5 is one past the end
    // of a table of five.
    EXPECT_EQ(free_table(&t, 3, 5, 5, sizeof(int)), DT_E_SYSTEM);
    void *none = nullptr;
    EXPECT_EQ(free_table(&none, 0, 0, 1, sizeof(int)), DT_E_NULL_POINTER);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KQDBM0155E *** db_NEMBA database error -901 - system error\n"
              "KQDBM0155E *** db_NEMBA database error -901 - system error\n"
              "KQDBM0154E *** db_NEMBA database error -49 - invalid pointer\n");
    // Rows 1 and 2 go and rows 3 and 4 move down, which leaves 0, 3, 4.
    ASSERT_EQ(free_table(&t, 1, 2, 5, sizeof(int)), 0);
    // The call may have moved the table, so the old pointer must not be used and is read again
    // from t.
    rows = static_cast<int *>(t);
    EXPECT_EQ(rows[0], 0);
    EXPECT_EQ(rows[1], 3);
    EXPECT_EQ(rows[2], 4);
    // alloc_table takes the new size first and the old one second, both in bytes. The old size
    // tells it where the added rows begin, which it must fill with zeros.
    ASSERT_EQ(alloc_table(&t, 5 * sizeof(int), 3 * sizeof(int)), 0);
    rows = static_cast<int *>(t);
    EXPECT_EQ(rows[2], 4);
    EXPECT_EQ(rows[3], 0);
    EXPECT_EQ(rows[4], 0);
    ASSERT_EQ(free_table(&t, 0, 4, 5, sizeof(int)), 0);
    EXPECT_EQ(t, nullptr) << "no row left: the table is freed";
}

}  // namespace
