// The configuration-record pass against a model: random records with derived objects in two
// VOBs, references to earlier records through their derived objects and VOB references, blobs
// holding NUL bytes and newlines; each record is dumped once, after every record it names, with
// its blob byte for byte.
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "skfdb/skfdb_cr.h"
#include "skfdb/skfdb_dump.h"
#include "skfdb/skfdb_scope.h"
#include "skfdb/skfdb_vob.h"
#include "dump_fixture.h"

using namespace skfdb_test;

namespace {

// The record number sits above the low eight bits and k within them, so do_oid(3, 1) has time_low
// 0xd0000301. Identifiers stay distinct while k is below 256, and a dumped derived object leads
// back to exactly one record.
tbs_oid_t do_oid(uint32_t record, uint32_t k)
{
    tbs_oid_t oid = {};
    oid.time_low = 0xd0000000u | (record << 8) | k;
    oid.time_mid = 0x77;
    oid.node[5] = (uint8_t)record;
    return oid;
}

// Numbers 0 and 1 are the two VOBs of the model. The test uses 99 for the view, so its identifier
// cannot collide with theirs.
tbs_uuid_t vob_uuid(uint32_t n)
{
    tbs_uuid_t uuid = {};
    uuid.time_low = 0xb0b0000u + n;
    return uuid;
}

std::string text_of(const tbs_oid_t &oid)
{
    char text[TBS_OID_STR_SIZE];
    return tbs_oid_to_str(&oid, text);
}

std::string text_of(const tbs_uuid_t &uuid)
{
    char text[TBS_UUID_STR_SIZE];
    return tbs_uuid_to_str(&uuid, text);
}

// dos and vobs run in parallel, the VOB at k belonging to the derived object at k, and so do refs
// and sub_oids. A record may be named more than once in refs.
struct ModelCr {
    std::vector<tbs_oid_t> dos;
    std::vector<tbs_uuid_t> vobs;
    std::vector<uint32_t> refs;      // records named through their derived objects, in order
    std::vector<tbs_oid_t> sub_oids; // the derived objects given for them
    std::set<std::string> vob_refs;  // VOB references added
    std::string blob;
};

// A record refers only to lower-numbered ones, so the references form no cycle and creating the
// records in index order means each named derived object already exists. The same seed gives the
// same model.
std::vector<ModelCr> make_model(uint32_t seed, uint32_t count)
{
    std::mt19937 random(seed);
    std::vector<ModelCr> model(count);
    for (uint32_t i = 0; i < count; i++) {
        ModelCr &cr = model[i];
        uint32_t dos = 1 + random() % 3;
        for (uint32_t k = 0; k < dos; k++) {
            cr.dos.push_back(do_oid(i, k));
            cr.vobs.push_back(vob_uuid(random() % 2));
        }
        // Record 0 has nothing earlier to name, and the modulo by i below would divide by zero for
        // it. Record 3 gets 0 to 3 references, and records from 16 on get 0 to 15.
        uint32_t refs = i == 0 ? 0 : random() % (i < 16 ? i + 1 : 16);
        for (uint32_t r = 0; r < refs; r++) {
            uint32_t j = random() % i;
            cr.refs.push_back(j);
            // Any derived object of the named record may be given, not just its first, so the dump
            // has to resolve it to the record.
            cr.sub_oids.push_back(model[j].dos[random() % model[j].dos.size()]);
        }
        // The explicit length 2 keeps the NUL, at which a plain C string would end. Record 7
        // starts with the eight bytes "blob 7", NUL, newline.
        cr.blob = "blob " + std::to_string(i) + std::string("\0\n", 2);
        // Up to 39 further bytes of any value follow, including spaces, colons and newlines, so
        // the blob can only be read back by its length.
        for (uint32_t b = random() % 40; b > 0; b--)
            cr.blob.push_back((char)(random() % 256));
        if (random() % 3 == 0)
            cr.vob_refs.insert(text_of(vob_uuid(random() % 2)));
    }
    return model;
}

// One "Cr" line as read back from the dump.
struct DumpedCr {
    int32_t format = 0;
    std::string blob;
    std::vector<std::string> do_vobs, dos, subs, vob_refs;
};

// Reads the dump's lines in order; "Cr" lines are parsed (their blob is raw bytes), the others
// are taken to end at the next newline.
std::vector<DumpedCr> parse_crs(const std::string &dump, std::string *error)
{
    std::vector<DumpedCr> crs;
    size_t at = dump.find('\n') + 1;
    // Stops at the space or newline after the word without consuming it. At the end of a line it
    // therefore gives an empty word, which strtoul reads as 0, and does not run into the next
    // line.
    auto token = [&]() {
        while (at < dump.size() && dump[at] == ' ')
            at++;
        size_t end = dump.find_first_of(" \n", at);
        std::string word = dump.substr(at, end - at);
        at = end;
        return word;
    };
    while (at < dump.size()) {
        std::string keyword = token();
        if (keyword != "Cr") {
            at = dump.find('\n', at) + 1;
            continue;
        }
        DumpedCr cr;
        cr.format = (int32_t)strtoul(token().c_str(), nullptr, 16);
        size_t colon = dump.find(':', at);
        // After the format, at stands on the separating space, so the decimal length lies between
        // at + 1 and the colon. In " 8:blob 7" the 8 counts the NUL and newline that follow too.
        size_t length = strtoul(dump.substr(at + 1, colon - at - 1).c_str(), nullptr, 10);
        cr.blob = dump.substr(colon + 1, length);
        // Jumping by the length keeps blob bytes from being scanned as fields or line ends.
        at = colon + 1 + length;
        // The count is hexadecimal, unlike the blob length, and counts pairs: each turn takes a
        // VOB and then its derived object.
        for (unsigned long n = strtoul(token().c_str(), nullptr, 16); n > 0; n--) {
            cr.do_vobs.push_back(token());
            cr.dos.push_back(token());
        }
        for (unsigned long n = strtoul(token().c_str(), nullptr, 16); n > 0; n--)
            cr.subs.push_back(token());
        for (unsigned long n = strtoul(token().c_str(), nullptr, 16); n > 0; n--)
            cr.vob_refs.push_back(token());
        // A wrong count or blob length leaves the position off the newline, so misread fields are
        // reported here and not compared as data.
        if (at >= dump.size() || dump[at] != '\n') {
            *error = "a Cr line does not end after its fields at " + std::to_string(at);
            return crs;
        }
        at++;
        crs.push_back(cr);
    }
    return crs;
}

TEST(DumpCr, EveryRecordOnceAfterTheRecordsItNamesWithItsBlob)
{
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::vector<ModelCr> model = make_model(seed, 60);
        ViewDir view(by_start_up);
        ChildResult run = run_in_view(view.path(), [&model] {
            CHILD_CHECK_EQ(skf_db_state_file_open(), 0);
            CHILD_CHECK_EQ(open_view(), 0);
            CHILD_CHECK_EQ(skf_db_trans_start(1), 0);
            tbs_uuid_t view_uuid = vob_uuid(99);
            CHILD_CHECK_EQ(skf_db_create_vns_view(&view_uuid, 1), 0);
            for (uint32_t n = 0; n < 2; n++) {
                tbs_uuid_t uuid = vob_uuid(n);
                tbs_dbid_t dbid = 0;
                CHILD_CHECK_EQ(skf_db_vob_create(&uuid, n == 0 ? "h:/a" : "h:/b", &dbid), 0);
            }
            for (ModelCr &cr : model) {
                // The size comes from the string, so embedded NULs are kept. The blob is never
                // empty, which makes taking the address of its first byte valid. The 5 is the
                // format expected back from the dump.
                tbs_cr_compressed_t compressed = {5, cr.blob.size(),
                                                  reinterpret_cast<unsigned char *>(&cr.blob[0])};
                CHILD_CHECK_EQ(skf_db_cr_create(cr.dos.data(), cr.vobs.data(), (int)cr.dos.size(),
                                                cr.sub_oids.data(), (int)cr.sub_oids.size(),
                                                &compressed, 0, 1),
                               0);
                for (const std::string &ref : cr.vob_refs) {
                    tbs_uuid_t uuid;
                    CHILD_CHECK_EQ(tbs_str_to_uuid(ref.c_str(), &uuid), 0);
                    // The record is identified by its first derived object, so it must have been
                    // created before the reference is added.
                    CHILD_CHECK_EQ(skf_db_cr_add_vob_ref(&cr.dos[0], 1, &uuid), 0);
                }
            }
            CHILD_CHECK_EQ(skf_db_trans_end(1), 0);
            dump_file_info info;
            memset(&info, 0, sizeof info);
            CHILD_CHECK_EQ(open_dump_file(&info), 0);
            CHILD_CHECK_EQ(skf_db_dump_passes(&info), 0);
            CHILD_CHECK_EQ(close_dump_file(&info), 0);
            CHILD_CHECK_EQ(skf_db_close_db(), 0);
            return 0;
        });
        // The dump is read only if every check in the child passed; otherwise its output is shown.
        ASSERT_TRUE(run.exited && run.status == 0) << run.output;

        std::string error;
        std::vector<DumpedCr> dumped = parse_crs(read_file(dump_file(view.path(), 0)), &error);
        ASSERT_EQ(error, "");
        ASSERT_EQ(dumped.size(), model.size());
        // Which record each line is, by its derived objects.
        std::map<std::string, uint32_t> owner;
        for (uint32_t i = 0; i < model.size(); i++)
            for (const tbs_oid_t &oid : model[i].dos)
                owner[text_of(oid)] = i;
        std::map<uint32_t, size_t> position;
        for (size_t line = 0; line < dumped.size(); line++) {
            ASSERT_FALSE(dumped[line].dos.empty());
            uint32_t i = owner.at(dumped[line].dos[0]);
            // emplace refuses a record already seen. With the line count equal to the model's, no
            // repeats means no record is missing, so the position.at lookups below find every
            // record.
            ASSERT_TRUE(position.emplace(i, line).second) << "record " << i << " twice";
        }
        for (uint32_t i = 0; i < model.size(); i++) {
            const ModelCr &cr = model[i];
            const DumpedCr &line = dumped[position.at(i)];
            EXPECT_EQ(line.format, 5);
            EXPECT_EQ(line.blob, cr.blob) << i;
            // Pairs are compared without regard to order, but each derived object must keep its
            // own VOB.
            std::multiset<std::string> want, got;
            for (size_t k = 0; k < cr.dos.size(); k++)
                want.insert(text_of(cr.vobs[k]) + " " + text_of(cr.dos[k]));
            for (size_t k = 0; k < line.dos.size(); k++)
                got.insert(line.do_vobs[k] + " " + line.dos[k]);
            EXPECT_EQ(got, want) << i;
            // Each named record by its representative (its first derived object), in order.
            ASSERT_EQ(line.subs.size(), cr.refs.size()) << i;
            for (size_t r = 0; r < cr.refs.size(); r++) {
                // The representative is taken from the named record's own dumped line, because the
                // order of derived objects within a line is not fixed by the check above. A record
                // named twice must appear twice.
                EXPECT_EQ(line.subs[r], dumped[position.at(cr.refs[r])].dos[0]) << i;
                EXPECT_LT(position.at(cr.refs[r]), position.at(i)) << i << " before " << cr.refs[r];
            }
            // Collecting the line's references into a set ignores their order and any repeats.
            EXPECT_EQ(std::set<std::string>(line.vob_refs.begin(), line.vob_refs.end()), cr.vob_refs);
        }
    }
}

}  // namespace
