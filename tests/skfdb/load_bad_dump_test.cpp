// The loader on dumps it must refuse or partly skip, through tarn_load_view on the sample view's
// golden dump with one thing changed: every fatal damage is told with its line's number, exits 2,
// keeps the dump byte for byte and the state letter as it was, and leaves the database holding
// exactly the lines before the bad one; every line the layer refuses is told as a warning and
// skipped while everything else loads (exit 1, letter 'i', the dump kept). Also the lines a
// loader takes beyond what the writer writes, inodes in another order than their names, and a
// view without a dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "skfdb/skfdb_load.h"
#include "load_fixture.h"

using namespace skfdb_test;

namespace {

const char kNullId[] = "00000000.00000000.0000.00:00:00:00:00:00";
const char kOtherId[] = "5a0f0001.202611e3.800f.11:21:31:41:51:61";

// The golden dump as records: records[0] is its header, the others its lines in order.
struct Sample {
    std::vector<std::string> records;
    std::string stamp;

    Sample()
    {
        std::string text = read_file(golden_sample_dump_path());
        std::vector<size_t> starts = line_starts(text);
        for (size_t i = 0; i < starts.size(); i++)
            records.push_back(text.substr(
                starts[i], (i + 1 < starts.size() ? starts[i + 1] : text.size()) - starts[i]));
        stamp = records.empty() ? "" : records[0].substr(8, records[0].size() - 9);
    }
    // The index of the nth record (from 0) of a kind.
    size_t at(int kind, size_t nth = 0) const
    {
        std::string keyword = std::string(skf_db_dump_keywords[kind]) + " ";
        for (size_t i = 1; i < records.size(); i++)
            if ((records[i].rfind(keyword, 0) == 0 ||
                 records[i] == keyword.substr(0, keyword.size() - 1) + "\n") &&
                nth-- == 0)
                return i;
        return 0;
    }
    std::string join(size_t from, size_t to) const
    {
        std::string text;
        for (size_t i = from; i < to && i < records.size(); i++)
            text += records[i];
        return text;
    }
    std::string whole() const { return join(0, records.size()); }
    // The whole dump with record i replaced.
    std::string with(size_t i, const std::string &record) const
    {
        return join(0, i) + record + join(i + 1, records.size());
    }
    // The whole dump with a record inserted before record i.
    std::string inserted(size_t i, const std::string &record) const
    {
        return join(0, i) + record + join(i, records.size());
    }
    std::string header(int number, const std::string &stamp_text) const
    {
        return "Ver 1 " + std::to_string(number) + " " + stamp_text + "\n";
    }
};

const Sample &sample()
{
    static const Sample s;
    return s;
}

// The lines of the golden dump (headers aside), "Eof" last.
std::vector<DumpLine> golden_lines()
{
    std::vector<DumpLine> lines;
    std::string error;
    EXPECT_TRUE(read_dump({sample().whole()}, &lines, &error)) << error;
    return lines;
}

// What a loaded view's database holds, as the dumper writes it (over the files in the view:
// they were checked before). The letter is set to 'i' first, which the dumper asks for.
std::vector<DumpLine> loaded_lines(const std::string &view)
{
    write_file(view + "/" SKF_DB_STATE_FILE, "i\n");
    std::vector<DumpLine> lines;
    std::string error;
    EXPECT_TRUE(read_dump(dump_view(view), &lines, &error)) << error;
    return lines;
}

void expect_same_lines(const std::vector<DumpLine> &want, const std::vector<DumpLine> &got)
{
    for (const std::string &difference : line_differences(want, got))
        ADD_FAILURE() << difference;
}

// A view directory holding the files, with the letter 'd' that a dump request leaves.
std::string view_for(const tarn_test::TempDir &tmp, const std::vector<std::string> &files)
{
    std::string view = view_with_dump(tmp, "view", files);
    write_file(view + "/" SKF_DB_STATE_FILE, "d\n");
    return view;
}

// Loads the files in a view directory made for them: the loader's exit status, the messages it
// told, the dump files kept as they were and the state letter after it. The view's path.
std::string load_and_expect(const tarn_test::TempDir &tmp, const std::vector<std::string> &files,
                            int status, const std::vector<std::string> &messages,
                            const char *letter)
{
    std::string view = view_for(tmp, files);
    ProgramRun load = run_program(load_program(), {view});
    EXPECT_EQ(load.status, status) << load.err;
    for (const std::string &message : messages)
        EXPECT_NE(load.err.find(message), std::string::npos) << "[" << message << "] in\n"
                                                             << load.err;
    EXPECT_EQ(dump_files(view), files);
    EXPECT_EQ(read_file(view + "/" SKF_DB_STATE_FILE), letter);
    return view;
}

struct FatalCase {
    const char *what;
    std::function<std::vector<std::string>(const Sample &)> files;
    std::vector<std::string> messages;  // texts the error output holds
    size_t loaded;                      // lines of the golden dump loaded before the stop
};

// Record i of file 0 is its line i + 1.
std::string decode(size_t line)
{
    return "Error: Unable to decode record at line " + std::to_string(line) + "\n";
}

TEST(LoadBadDump, AFatalLineIsToldWithItsNumberAndKeepsTheDumpAndTheLetter)
{
    const Sample &s = sample();
    ASSERT_GT(s.records.size(), 30u);
    const size_t vob = s.at(SKF_DUMP_VOB), inode = s.at(SKF_DUMP_INODE, 3),
                 name = s.at(SKF_DUMP_NAME), cr = s.at(SKF_DUMP_CR), view = s.at(SKF_DUMP_VNS_VIEW),
                 scope = s.at(SKF_DUMP_LR_SCOPE, 1), elem = s.at(SKF_DUMP_VNS_ELEMENT),
                 slink = s.at(SKF_DUMP_VNS_SLINK, 1), eof = s.at(SKF_DUMP_EOF);
    const std::string uuid = s.records[vob].substr(4, 40);
    const std::string name_head = s.records[name].substr(0, s.records[name].find(" 3:src ") + 1);
    const std::string name_tail = s.records[name].substr(name_head.size() + 5);
    const std::string stamp = s.stamp;
    // Damage in file 0 at record i: line i + 1, after the i - 1 lines before it.
    const std::vector<FatalCase> cases = {
        {"unknown keyword",
         [&](const Sample &d) {
             return std::vector<std::string>{d.with(inode, "Inodx" + d.records[inode].substr(5))};
         },
         {decode(inode + 1)},
         inode - 1},
        {"wrong file number in the header",
         [&](const Sample &d) {
             return std::vector<std::string>{d.header(3, stamp) + d.join(1, eof + 1)};
         },
         {"Error: Load file number mismatch, expecting 0:" + stamp + "l, got 3:" + stamp + "l\n",
          decode(1)},
         0},
        {"continuation of another dump",
         [&](const Sample &d) {
             return std::vector<std::string>{d.join(0, cr),
                                             d.header(1, "12345678") + d.join(cr, eof + 1)};
         },
         {"expecting 1:" + stamp + "l, got 1:12345678l\n", decode(1)},
         cr - 1},
        {"continuation numbered wrongly",
         [&](const Sample &d) {
             return std::vector<std::string>{d.join(0, cr),
                                             d.header(2, stamp) + d.join(cr, eof + 1)};
         },
         {"expecting 1:" + stamp + "l, got 2:" + stamp + "l\n", decode(1)},
         cr - 1},
        {"continuation without its header",
         [&](const Sample &d) {
             return std::vector<std::string>{d.join(0, cr), d.join(cr, eof + 1)};
         },
         {decode(1)},
         cr - 1},
        {"missing continuation",
         [&](const Sample &d) { return std::vector<std::string>{d.join(0, eof)}; },
         {"Error: Unable to open file \"" SKF_DB_DUMP_FILE ".1\": No such file or directory.\n"},
         eof - 1},
        {"VOB name one byte over its limit",
         [&](const Sample &d) {
             return std::vector<std::string>{
                 d.with(vob, "Vob " + uuid + " 65536:" + std::string(65536, 'v') + " 0 0\n")};
         },
         {decode(vob + 1)},
         vob - 1},
        {"negative length",
         [&](const Sample &d) {
             return std::vector<std::string>{d.with(vob, "Vob " + uuid + " -3:abc 0 0\n")};
         },
         {decode(vob + 1)},
         vob - 1},
        {"Name line of 256 bytes",
         [&](const Sample &d) {
             return std::vector<std::string>{
                 d.with(name, name_head + "256:" + std::string(256, 'n') + name_tail)};
         },
         {decode(name + 1)},
         name - 1},
        {"NUL byte in a name",
         [&](const Sample &d) {
             return std::vector<std::string>{
                 d.with(name, name_head + "3:s" + std::string(1, '\0') + "c" + name_tail)};
         },
         {decode(name + 1)},
         name - 1},
        {"scope name one byte over its limit",
         [&](const Sample &d) {
             return std::vector<std::string>{
                 d.with(scope, "Lr-Scope " + std::string(kOtherId) +
                                   " 1 0 0 0 1024:" + std::string(1024, 's') + "\n")};
         },
         {decode(scope + 1)},
         scope - 1},
        {"blob longer than the file",
         [&](const Sample &d) {
             return std::vector<std::string>{d.join(0, cr) +
                                             "Cr 1 99999999:" + d.join(cr, eof + 1)};
         },
         {decode(cr + 1)},
         cr - 1},
        {"number over its field",
         [&](const Sample &d) {
             return std::vector<std::string>{d.with(view, "Vns-View " + uuid + " 100000000 3\n")};
         },
         {decode(view + 1)},
         view - 1},
        {"line that goes on after its last field",
         [&](const Sample &d) {
             return std::vector<std::string>{d.with(view, "Vns-View " + uuid + " 3 3 3\n")};
         },
         {decode(view + 1)},
         view - 1},
        {"line cut before its last field",
         [&](const Sample &d) {
             std::string line = d.records[elem];
             return std::vector<std::string>{d.with(elem, line.substr(0, line.rfind(' ')) + "\n")};
         },
         {decode(elem + 1)},
         elem - 1},
        {"file cut inside its last string",
         [&](const Sample &d) {
             std::string text = d.join(0, slink + 1);
             return std::vector<std::string>{text.substr(0, text.size() - 8)};
         },
         {decode(slink + 1)},
         slink - 1},
        {"binary junk",
         [&](const Sample &d) {
             return std::vector<std::string>{
                 d.with(view, std::string("\x01\xfe\x7f junk\xff\x00 9\n", 13))};
         },
         {decode(view + 1)},
         view - 1},
    };
    const std::vector<DumpLine> golden = golden_lines();
    ASSERT_FALSE(golden.empty());
    for (const FatalCase &c : cases) {
        SCOPED_TRACE(c.what);
        tarn_test::TempDir tmp("load");
        // The dump is kept byte for byte, the letter is the one before the load.
        std::string view = load_and_expect(tmp, c.files(s), kNotLoaded, c.messages, "d\n");
        // What was loaded was committed: the lines before the bad one, no part of it.
        std::vector<DumpLine> want(golden.begin(), golden.begin() + (long)c.loaded);
        want.push_back(golden.back());
        expect_same_lines(want, loaded_lines(view));
    }
}

struct SkipCase {
    const char *what;
    std::function<std::string(const Sample &)> dump;
    std::vector<std::string> messages;  // texts of the warnings and errors told
};

TEST(LoadBadDump, ALineTheLayerRefusesIsSkippedWithAWarningAndTheRestLoads)
{
    const Sample &s = sample();
    const size_t vob = s.at(SKF_DUMP_VOB), inode = s.at(SKF_DUMP_INODE), name = s.at(SKF_DUMP_NAME),
                 cr = s.at(SKF_DUMP_CR);
    const std::string alpha = s.records[vob].substr(4, 40);
    const std::string dir = s.records[name].substr(46, 40);
    const std::string file = s.records[inode + 2].substr(47, 40);
    const std::string rest = " SID:0. SID:0. 10 6553f22d 1 6553f22d 2 6553f22d 3 6553f22d 4 0:\n";
    auto inode_line = [&](const std::string &vob_uuid, const std::string &oid,
                          const std::string &kind) {
        return "Inode " + vob_uuid + " " + oid + " " + kind + rest;
    };
    auto name_line = [&](const std::string &in, const std::string &entry,
                         const std::string &target) {
        return "Name " + alpha + " " + in + " " + entry + " " + target + " 0 0 0 " + kNullId + " " +
               kNullId + "\n";
    };
    const std::string other = kOtherId, null_id = kNullId;
    const std::vector<SkipCase> cases = {
        {"VOB with the null uuid",
         [&](const Sample &d) { return d.inserted(inode, "Vob " + null_id + " 4:null 0 0\n"); },
         {"Warning: Unable to load vob record " + null_id + ":null\n"}},
        {"VOB that exists",
         [&](const Sample &d) { return d.inserted(inode, d.records[vob]); },
         {"Warning: Unable to load vob record " + alpha + ":sample-host:/vobs/alpha\n"}},
        {"inode of a file kind with the type of a directory",
         [&](const Sample &d) { return d.inserted(name, inode_line(alpha, other, "5 2 1ed")); },
         {"Error: Invalid ftype 2\n", "Warning: Unable to load inode " + other + "\n"}},
        {"inode of a version's kind",
         [&](const Sample &d) { return d.inserted(name, inode_line(alpha, other, "3 2 1ed")); },
         {"Error: Invalid mtype 3\n", "Warning: Unable to load inode " + other + "\n"}},
        {"mode with bits above the permissions",
         [&](const Sample &d) { return d.inserted(name, inode_line(alpha, other, "5 1 81a4")); },
         {"Error: Invalid mode 33188\n", "Warning: Unable to load inode " + other + "\n"}},
        {"view-private file without a mode",
         [&](const Sample &d) {
             return d.inserted(name, inode_line(alpha, other, "13 1 ffffffff"));
         },
         {"Error: Invalid mode 4294967295\n", "Warning: Unable to load inode " + other + "\n"}},
        {"inode of a VOB that was not loaded",
         [&](const Sample &d) { return d.inserted(name, inode_line(other, other, "5 1 1a4")); },
         {"Error: Unable to find vob " + other + "\n",
          "Warning: Unable to load inode " + other + "\n"}},
        {"inode with the null oid",
         [&](const Sample &d) { return d.inserted(name, inode_line(alpha, null_id, "5 1 1a4")); },
         {"Warning: Unable to load inode " + null_id + "\n"}},
        {"inode that exists",
         [&](const Sample &d) { return d.inserted(name, d.records[inode]); },
         {"Warning: Unable to load inode "}},
        {"name in a directory that was never loaded",
         [&](const Sample &d) { return d.inserted(cr, name_line(other, "1:x", null_id)); },
         {"Error: Dir not found " + other + "\n",
          "Warning: Unable to load name " + other + "->x\n"}},
        {"name of an inode that was never loaded",
         [&](const Sample &d) { return d.inserted(cr, name_line(dir, "1:x", other)); },
         {"Error: Object not found " + other + "\n",
          "Warning: Unable to load name " + dir + "->x\n"}},
        {"empty name",
         [&](const Sample &d) { return d.inserted(cr, name_line(dir, "0:", file)); },
         {"Warning: Unable to load name " + dir + "->\n"}},
        {"name that exists",
         [&](const Sample &d) { return d.inserted(cr, d.records[name]); },
         {"Warning: Unable to load name " + dir + "->src\n"}},
        {"configuration record without derived objects",
         [&](const Sample &d) { return d.inserted(cr, "Cr 1 0: 0 0 0\n"); },
         {"Warning: Unable to load cr " + null_id + "\n"}},
    };
    const std::vector<DumpLine> golden = golden_lines();
    for (const SkipCase &c : cases) {
        SCOPED_TRACE(c.what);
        tarn_test::TempDir tmp("load");
        std::string view = load_and_expect(tmp, {c.dump(s)}, kLoadedWithWarnings, c.messages, "i\n");
        expect_same_lines(golden, loaded_lines(view));
    }
}

TEST(LoadBadDump, SetworkLinesLinesAfterEofAndAPrivateDirectoryLoad)
{
    const Sample &s = sample();
    const size_t vob = s.at(SKF_DUMP_VOB), name = s.at(SKF_DUMP_NAME), eof = s.at(SKF_DUMP_EOF);
    const std::string alpha = s.records[vob].substr(4, 40), beta = s.records[vob + 1].substr(4, 40);
    const std::string fresh = kOtherId;
    const std::string late = "5a0e0001.202611e3.800e.11:21:31:41:51:61";
    std::string dump = s.join(0, vob + 2) + "Setwork 2 " + beta + " " + fresh + "\n" +
                       s.join(vob + 2, name) + "Inode " + alpha + " " + late +
                       " 13 2 1c0 SID:0. SID:0. 1000 1 0 2 0 3 0 4 0 0:\n" + s.join(name, eof + 1) +
                       "Vob " + late + " 5:extra 0 0\n";
    tarn_test::TempDir tmp("load");
    std::string view = view_for(tmp, {dump});
    ProgramRun load = run_program(load_program(), {view});
    EXPECT_EQ(load.status, kLoaded) << load.err;
    EXPECT_FALSE(path_exists(dump_file(view, 0)));

    std::vector<DumpLine> lines = loaded_lines(view);
    std::vector<DumpLine> vobs = lines_of_kind(lines, SKF_DUMP_VOB);
    ASSERT_EQ(vobs.size(), 4u);
    // The set-work flag on a VOB that was loaded and on one the line creates.
    EXPECT_EQ(vobs[1].tokens, (std::vector<std::string>{beta, "1", "1"}));
    EXPECT_EQ(vobs[2].tokens, (std::vector<std::string>{fresh, "1", "1"}));
    EXPECT_EQ(vobs[2].strings, (std::vector<std::string>{"Unknown:created_by_reformat"}));
    // The line after "Eof" in the same file.
    EXPECT_EQ(vobs[3].tokens, (std::vector<std::string>{late, "0", "0"}));
    EXPECT_EQ(vobs[3].strings, (std::vector<std::string>{"extra"}));
    // A view-private directory keeps the size of one.
    bool found = false;
    for (const DumpLine &line : lines_of_kind(lines, SKF_DUMP_INODE))
        if (line.tokens[1] == late) {
            found = true;
            EXPECT_EQ(line.tokens[7], "59");
        }
    EXPECT_TRUE(found);
}

// Names are mostly taken in the order of the inodes they name; inodes loaded in another order
// (here the reverse one) give the same database, its inodes dumped in their new order.
TEST(LoadBadDump, InodesInAnotherOrderThanTheirNamesLoadTheSame)
{
    const Sample &s = sample();
    const size_t first = s.at(SKF_DUMP_INODE);
    size_t last = first;
    while (last < s.records.size() && s.records[last].rfind("Inode ", 0) == 0)
        last++;
    ASSERT_GT(last - first, 2u);
    std::string reversed;
    for (size_t i = last; i-- > first;)
        reversed += s.records[i];
    tarn_test::TempDir tmp("load");
    std::string view =
        view_for(tmp, {s.join(0, first) + reversed + s.join(last, s.records.size())});
    ProgramRun load = run_program(load_program(), {view});
    EXPECT_EQ(load.status, kLoaded) << load.err;
    auto in_order = [](std::vector<DumpLine> lines) {
        std::sort(lines.begin(), lines.end(),
                  [](const DumpLine &a, const DumpLine &b) { return a.tokens < b.tokens; });
        return lines;
    };
    expect_same_lines(in_order(golden_lines()), in_order(loaded_lines(view)));
}

TEST(LoadBadDump, AViewWithoutADumpIsLeftAlone)
{
    tarn_test::TempDir tmp("load");
    std::string view = view_with_dump(tmp, "view", {});
    ChildResult quiet = run_in_view(view, [] { return skf_db_load_db() == TBS_ST_ENOENT ? 0 : 1; });
    EXPECT_TRUE(quiet.exited && quiet.status == 0) << quiet.output;
    EXPECT_EQ(quiet.output, "");
    ProgramRun load = run_program(load_program(), {view});
    EXPECT_EQ(load.status, kNotLoaded);
    EXPECT_NE(load.err.find("holds no dump"), std::string::npos) << load.err;
    EXPECT_FALSE(path_exists(view + "/" SKF_DB_DIR));
    EXPECT_FALSE(path_exists(view + "/" SKF_DB_STATE_FILE));

    // A view whose database is still in place is not emptied by the program.
    write_file(dump_file(view, 0), sample().whole());
    mkdir((view + "/" SKF_DB_DIR).c_str(), 0777);
    write_file(view + "/" SKF_DB_DIR "/keep", "kept\n");
    load = run_program(load_program(), {view});
    EXPECT_EQ(load.status, kNotLoaded);
    EXPECT_NE(load.err.find("move it aside"), std::string::npos) << load.err;
    EXPECT_EQ(read_file(view + "/" SKF_DB_DIR "/keep"), "kept\n");
    EXPECT_TRUE(path_exists(dump_file(view, 0)));
}

}  // namespace
