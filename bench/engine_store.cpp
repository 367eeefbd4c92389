// The benchmark workload on the record database engine.
#include "engine_store.h"

#include <cstring>
#include <vector>

#include "ct/currency.h"
#include "ct/dictwriter.h"
#include "ct/dio.h"
#include "ct/key.h"
#include "ct/open.h"
#include "ct/record.h"
#include "ct/set.h"
#include "ct/trans.h"
#include "workload.h"

namespace bench {

namespace {

// Runs the benchmark's steps on the engine through a single task. create() builds a dictionary
// from the schema coded here, keeps the field offsets in layout_, writes the dictionary file and
// opens the database. fill() then stores one group and its items in one transaction, and find()
// and walk() read them back and check the ids. create() has to succeed first, since the others use
// its task and layout_. An empty string means success, other text the reason for failure.
constexpr const char *kDbName = "bench";
constexpr int kGroupRecord = 10001, kItemRecord = 10002;
// These numbers follow positions in schema(): record type 2 is 10002, its field 0 is 2 * 1000 + 0
// = 2000, and set 0 is 20000. Reordering the schema's rows means changing them too.
constexpr int64_t kGroupId = 1000, kItemId = 2000;
constexpr int kGroupItems = 20000;

const dt_schema *schema()
{
    // Static, because the returned schema points into these arrays after the call ends.
    static const dt_schema_file files[] = {{"bench.dat", 'd', 0, 0}, {"bench.key", 'k', 0, 0}};
    static const dt_schema_field group_fields[] = {
        {'l', {0, 0, 0}, 'u', 1, false, false, nullptr, 0},
    };
    static const dt_schema_field item_fields[] = {
        {'l', {0, 0, 0}, 'u', 1, false, false, nullptr, 0},
        {'c', {kPayloadBytes, 0, 0}, 'n', 0, false, false, nullptr, 0},
    };
    static const dt_schema_record records[] = {
        {0, nullptr, 0, false, false, true},
        {0, group_fields, 1, false, false, false},
        {0, item_fields, 2, false, false, false},
    };
    static const dt_schema_member members[] = {{2, nullptr, 0}};
    static const dt_schema_set sets[] = {{'l', 1, members, 1, false}};
    static const dt_schema s = {4096, files, 2, records, 3, sets, 1};
    return &s;
}

// Offset of field f of record type r within its data part, and the data part's length.
int field_at(const dt_dict_image &img, int r, int f)
{
    // Row offsets count from the start of the slot, while the buffers passed to the engine hold
    // just the data part, hence the subtraction.
    const dt_record_row &row = img.records[r];
    return img.fields[row.first_field + f].offset - row.data_offset;
}

int data_len(const dt_dict_image &img, int r)
{
    return img.records[r].slot_len - img.records[r].data_offset;
}

std::string failed(const char *call, int status)
{
    return std::string(call) + " failed with status " + std::to_string(status);
}

}  // namespace

void engine_cache(int pages)
{
    // The total covers both counts, so pages has to be above 4 to leave something for the first.
    d_setpages(pages - 4, 4);
    d_setmapbytes(kMapBytes);
}

std::string EngineStore::create(const std::string &dir, bool sync)
{
    // Lets a store be created again; on a fresh object this does nothing.
    close();
    char err[256] = "";
    dt_dict_image img;
    if (dt_dict_build(schema(), &img, err, sizeof err) != 0)
        return std::string("dictionary: ") + err;
    // Positions 1 and 2 are the group and the item. The offsets are copied out here because the
    // image is released right after.
    layout_.group_id = field_at(img, 1, 0);
    layout_.group_len = data_len(img, 1);
    layout_.item_id = field_at(img, 2, 0);
    layout_.item_payload = field_at(img, 2, 1);
    layout_.item_len = data_len(img, 2);
    dt_dict_release(&img);
    std::string dbd = dir + "/" + kDbName + ".dbd";
    if (dt_dict_write_schema(dbd.c_str(), schema(), err, sizeof err) != 0)
        return std::string("dictionary: ") + err;
    int s = dt_opentask(&task_);
    if (s != 0)
        return failed("dt_opentask", s);
    std::string wdir = dir + "/";
    if ((s = dt_dbwdir(wdir.c_str(), &task_)) != 0)
        return failed("dt_dbwdir", s);
    if (sync && (s = dt_on_opt(DT_OPT_SYNC, &task_)) != 0)
        return failed("dt_on_opt", s);
    if ((s = dt_open(kDbName, "o", &task_)) != 0)
        return failed("dt_open", s);
    // Set before dt_initialize, so that close() still closes the database if that call fails.
    open_ = true;
    if ((s = dt_initialize(&task_, 0)) != 0)
        return failed("dt_initialize", s);
    return "";
}

// Meant to run once per created store: group id 1 and item ids from 1 are used on each call, and
// both keys are unique.
std::string EngineStore::fill(uint32_t n)
{
    int s = dt_trbegin("fill", &task_);
    if (s != 0)
        return failed("dt_trbegin", s);
    std::vector<char> group(static_cast<size_t>(layout_.group_len), '\0');
    const uint32_t gid = 1;
    memcpy(group.data() + layout_.group_id, &gid, sizeof gid);
    // The new group is the current record, which dt_setor makes the owner that the connects below
    // attach items to.
    if ((s = dt_fillnew(kGroupRecord, group.data(), &task_, 0)) != 0 ||
        (s = dt_setor(kGroupItems, &task_, 0)) != 0) {
        dt_trabort(&task_);
        return failed("group creation", s);
    }
    // One buffer serves the whole loop; bytes outside the id and payload stay zero.
    std::vector<char> item(static_cast<size_t>(layout_.item_len), '\0');
    for (uint32_t id = 1; id <= n; id++) {
        memcpy(item.data() + layout_.item_id, &id, sizeof id);
        item_payload(id, item.data() + layout_.item_payload);
        if ((s = dt_fillnew(kItemRecord, item.data(), &task_, 0)) != 0) {
            dt_trabort(&task_);
            return failed(("item " + std::to_string(id) + " creation").c_str(), s);
        }
        // Connects the record dt_fillnew has just made current, so it must follow directly.
        if ((s = dt_connect(kGroupItems, &task_, 0)) != 0) {
            dt_trabort(&task_);
            return failed(("item " + std::to_string(id) + " connect").c_str(), s);
        }
    }
    if ((s = dt_trend(&task_)) != 0)
        return failed("dt_trend", s);
    return "";
}

std::string EngineStore::find(const std::vector<uint32_t> &ids, uint64_t *sum)
{
    std::vector<char> item(static_cast<size_t>(layout_.item_len));
    uint64_t total = 0;
    for (uint32_t id : ids) {
        int s = dt_keyfind(kItemId, &id, &task_, 0);
        if (s == 0)
            s = dt_recread(item.data(), &task_, 0);
        if (s != 0)
            return failed("find", s);
        uint32_t got;
        memcpy(&got, item.data() + layout_.item_id, sizeof got);
        if (got != id)
            return "find " + std::to_string(id) + " read item " + std::to_string(got);
        // Adding the id and the first payload byte makes the caller's sum depend on the data read.
        total += got + static_cast<unsigned char>(item[static_cast<size_t>(layout_.item_payload)]);
    }
    *sum = total;
    return "";
}

std::string EngineStore::walk(uint64_t *count)
{
    const uint32_t gid = 1;
    int s = dt_keyfind(kGroupId, &gid, &task_, 0);
    if (s == 0)
        s = dt_setor(kGroupItems, &task_, 0);
    if (s != 0)
        return failed("group find", s);
    std::vector<char> item(static_cast<size_t>(layout_.item_len));
    uint64_t n = 0;
    // s carries the status through the loop: a failed read returns inside, and a failed step ends
    // the loop for the check below.
    for (s = dt_findfm(kGroupItems, &task_, 0); s == 0; s = dt_findnm(kGroupItems, &task_, 0)) {
        if ((s = dt_recread(item.data(), &task_, 0)) != 0)
            return failed("dt_recread", s);
        uint32_t got;
        memcpy(&got, item.data() + layout_.item_id, sizeof got);
        // fill() connects ids in rising order, so after n items the next must be n + 1: the first,
        // at n = 0, is item 1.
        if (got != n + 1)
            return "walk met item " + std::to_string(got) + " at " + std::to_string(n + 1);
        n++;
    }
    if (s != DT_END_OF_SET)
        return failed("walk", s);
    *count = n;
    return "";
}

void EngineStore::close()
{
    // The database is closed before its task. Resetting both members makes a second call, such as
    // the destructor's, harmless.
    if (open_)
        dt_close(&task_);
    open_ = false;
    if (task_ != nullptr)
        dt_closetask(&task_);
    task_ = nullptr;
}

}  // namespace bench
