// The crash tests' schema, workload plans and their engine calls, and the read-back.
#include "crash_workload.h"

#include <cstring>

#include "ct/key.h"
#include "ct/lock.h"
#include "ct/open.h"
#include "ct/record.h"
#include "ct/set.h"
#include "ct/trans.h"
#include "dict_int.h"
#include "task_int.h"

namespace crashtest {

// Number of the database that the item calls work on. field_offset, run, read_back and read_all
// read it each time, so use_database has to be called before them when the items live in a
// database other than the first one opened. create_database does not look at it.
int g_db = 0;

void use_database(int db)
{
    g_db = db;
}

namespace {

// Data part of an item, laid out at the field offsets the loaded dictionary gives.
struct item_data {
    int32_t id;
    int32_t val;
    char text[kTextLen];
};

// Offset of field f of the item type within its data part.
int field_offset(int f)
{
    // The item type is the second record of the schema, hence the + 1. The dictionary must be
    // loaded by an open before this is called. Subtracting data_offset turns an offset within the
    // whole record into one within the data part that the engine calls take.
    const dt_record_row *row = &db_global.records[db_global.dbs[g_db].first_record + 1];
    return db_global.fields[row->first_field + f].offset - row->data_offset;
}

// Raw buffer handed to the engine for an item's data part; it must stay at least as large as that
// part, because dt_recread fills it.
struct data_part {
    char bytes[256];
};

data_part pack(const item_data &d)
{
    data_part p;
    // Bytes between the fields are zeroed so that equal items give equal buffers.
    std::memset(&p, 0, sizeof p);
    std::memcpy(p.bytes + field_offset(0), &d.id, 4);
    std::memcpy(p.bytes + field_offset(1), &d.val, 4);
    std::memcpy(p.bytes + field_offset(2), d.text, kTextLen);
    return p;
}

item_data unpack(const data_part &p)
{
    item_data d;
    std::memcpy(&d.id, p.bytes + field_offset(0), 4);
    std::memcpy(&d.val, p.bytes + field_offset(1), 4);
    std::memcpy(d.text, p.bytes + field_offset(2), kTextLen);
    return d;
}

}  // namespace

// Scrambles a number in unsigned arithmetic, where overflow simply wraps. Zero maps to zero, which
// is why plan adds constants before calling it.
uint32_t mix(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// The tables are static because the returned schema points into them. The order of the fields (id,
// value, text) must match the indexes 0, 1 and 2 used by pack and unpack.
const dt_schema *schema()
{
    static const dt_schema_file files[] = {{"tx.dat", 'd', 0, 0}, {"tx.key", 'k', 0, 0}};
    static const dt_schema_field fields[] = {
        {'l', {0, 0, 0}, 'u', 1, false, false, nullptr, 0},
        {'l', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},
        {'c', {kTextLen, 0, 0}, 'n', 0, false, false, nullptr, 0},
    };
    static const dt_schema_record records[] = {
        {0, nullptr, 0, false, false, true},
        {0, fields, 3, false, false, false},
    };
    static const dt_schema s = {512, files, 2, records, 2, nullptr, 0};
    return &s;
}

// The operations depend only on the model, the seed and t, so a test can work out the expected
// states without asking the process that ran them. Adding, removing or reordering a next() call
// changes the whole workload of a seed.
std::vector<op> plan(const model &m, uint32_t seed, int t)
{
    std::vector<op> ops;
    uint32_t r = mix(seed * 7919u + static_cast<uint32_t>(t) * 104729u + 1u);
    auto next = [&r]() { return r = mix(r + 0x9e3779b9u); };
    std::vector<int32_t> ids;
    for (const auto &kv : m.items)
        ids.push_back(kv.first);
    int32_t id = m.next_id;
    // Gives 4 to 15 new items.
    int creates = 4 + static_cast<int>(next() % 12);
    for (int i = 0; i < creates; i++) {
        item v;
        v.val = t;
        v.text = "t" + std::to_string(t) + "-" + std::to_string(id) + "-" +
                 std::string(next() % 20, static_cast<char>('a' + next() % 26));
        ops.push_back({op::create, id++, v});
    }
    // Victims come from the items present before this transaction, not from those created above,
    // so at(victim) below finds its entry.
    if (!ids.empty()) {
        int changes = static_cast<int>(next() % 8);
        std::map<int32_t, bool> touched;
        for (int i = 0; i < changes; i++) {
            int32_t victim = ids[next() % ids.size()];
            // An item drawn twice is skipped, since an update or second delete after a delete
            // would not find it. Up to 7 draws may thus give fewer changes.
            if (touched[victim])
                continue;
            touched[victim] = true;
            if (next() % 3 == 0) {
                ops.push_back({op::remove, victim, item()});
            } else {
                item v = m.items.at(victim);
                // Updated items stand apart from created ones: in transaction 2 a new item gets 2
                // and an updated one 1002.
                v.val = 1000 + t;
                v.text = "u" + std::to_string(t) + "-" + std::to_string(victim);
                ops.push_back({op::update, victim, v});
            }
        }
    }
    return ops;
}

// Does to the model what run does to the database. Deleting the highest id leaves next_id alone,
// so later plans from this model do not use that id again.
void apply(model *m, const std::vector<op> &ops)
{
    for (const op &o : ops) {
        if (o.what == op::remove)
            m->items.erase(o.id);
        else
            m->items[o.id] = o.value;
        if (o.what == op::create && o.id >= m->next_id)
            m->next_id = o.id + 1;
    }
}

static item_data to_data(int32_t id, const item &v)
{
    item_data d;
    std::memset(&d, 0, sizeof d);
    d.id = id;
    d.val = v.val;
    // The last byte stays zero from the memset, so the text is terminated even when cut. A text
    // longer than kTextLen - 1 would read back shorter than the model holds it.
    std::strncpy(d.text, v.text.c_str(), sizeof d.text - 1);
    return d;
}

// Runs the operations as one transaction and returns 0 or the first failing status. After a
// failure the transaction is aborted, but the status returned is that of the failed call, not of
// the abort. With commit false the result is that of the abort.
int run(const std::vector<op> &ops, int t, bool commit)
{
    std::string id = "tx" + std::to_string(t);
    int s = dt_trbegin(id.c_str(), nullptr);
    if (s != 0)
        return s;
    // In the shared mode the items are locked first (in the others the lock calls do nothing).
    if ((s = dt_reclock(kItem, "w", nullptr, g_db)) != 0) {
        dt_trabort(nullptr);
        return s;
    }
    for (const op &o : ops) {
        data_part d = pack(to_data(o.id, o.value));
        if (o.what == op::create) {
            s = dt_fillnew(kItem, &d, nullptr, g_db);
        } else {
            // The key lookup makes the item the current record, which the write or delete then
            // acts on.
            s = dt_keyfind(kIdField, &o.id, nullptr, g_db);
            if (s == 0 && o.what == op::update)
                s = dt_recwrite(&d, nullptr, g_db);
            else if (s == 0)
                s = dt_delete(nullptr, g_db);
        }
        if (s != 0) {
            dt_trabort(nullptr);
            return s;
        }
    }
    return commit ? dt_trend(nullptr) : dt_trabort(nullptr);
}

// Takes the read lock around read_all for the shared mode and returns an empty string on success,
// otherwise what went wrong.
std::string read_back(model *out)
{
    if (dt_reclock(kItem, "r", nullptr, g_db) != 0)
        return "read lock not granted: " + std::to_string(db_status);
    std::string why = read_all(out);
    int status = db_status;   // what a failed read left, for the caller
    dt_freeall(nullptr);
    db_status = status;
    return why;
}

// Checks records and keys against each other while filling the model; on an error the model is
// left partly filled. In the shared mode the caller must already hold a lock on the items.
std::string read_all(model *out)
{
    out->items.clear();
    int s = dt_recfrst(kItem, nullptr, g_db);
    int32_t highest = 0;
    while (s == 0) {
        data_part raw;
        if (dt_recread(&raw, nullptr, g_db) != 0)
            return "record read failed";
        item_data d = unpack(raw);
        d.text[kTextLen - 1] = '\0';
        if (out->items.count(d.id))
            return "id " + std::to_string(d.id) + " stored twice";
        out->items[d.id] = item{d.val, d.text};
        if (d.id > highest)
            highest = d.id;
        db_address at;
        // The record's address is kept because the key lookup below moves the current record.
        dt_crget(&at, nullptr, g_db);
        // The key file must lead to this very record.
        if (dt_keyfind(kIdField, &d.id, nullptr, g_db) != 0)
            return "id " + std::to_string(d.id) + " missing from the key file";
        db_address found;
        dt_crget(&found, nullptr, g_db);
        if (found != at)
            return "key of id " + std::to_string(d.id) + " leads elsewhere";
        // Puts the current record and the scan position back on this record, so that dt_recnext
        // goes on from here and not from where the key lookup left off.
        dt_crset(&at, nullptr, g_db);
        dt_recset(kItem, nullptr, g_db);
        s = dt_recnext(nullptr, g_db);
    }
    // Running out of records is the one normal end of the scan; any other status is an error.
    if (s != DT_NOT_FOUND)
        return "record scan failed: " + std::to_string(s);
    // Every key entry belongs to a record read above.
    size_t keys = 0;
    dt_keyfind(kIdField, nullptr, nullptr, g_db);
    for (s = dt_keynext(kIdField, nullptr, g_db); s == 0; s = dt_keynext(kIdField, nullptr, g_db))
        keys++;
    if (s != DT_NOT_FOUND)
        return "key scan failed: " + std::to_string(s);
    // Each record was found through its key and the ids are distinct, so equal counts mean there
    // are no leftover entries: 8 entries for 7 records would expose a key whose record is gone.
    if (keys != out->items.size())
        return "key file holds " + std::to_string(keys) + " entries for " +
               std::to_string(out->items.size()) + " records";
    // One above the highest id still stored, or 1 for an empty database. If ids 1 to 5 existed and
    // 5 was deleted, this gives 5 where apply keeps 6.
    out->next_id = highest + 1;
    return "";
}

// Writes the dictionary first, since the open needs it, then opens, initializes and fills the
// database, each step only if the one before succeeded. Returns an empty string on success. The
// task is closed after a failed step too, so the caller can open the database afresh.
std::string create_database(const std::string &dir, const char *name, const dt_schema *schema,
                            const std::function<std::string(dt_task *)> &fill)
{
    char err[256] = "";
    std::string path = dir + "/" + name + ".dbd";
    if (dt_dict_write_schema(path.c_str(), schema, err, sizeof err) != 0)
        return err;
    dt_task task = nullptr;
    if (dt_opentask(&task) != 0)
        return "task";
    std::string wdir = dir + "/";
    std::string why;
    if (dt_dbwdir(wdir.c_str(), &task) != 0 || dt_open(name, "o", &task) != 0)
        why = "open failed";
    else if (dt_initialize(&task, 0) != 0)
        why = "initialize failed";
    else if (fill)
        why = fill(&task);
    dt_close(&task);
    dt_closetask(&task);
    return why;
}

std::string create_database(const std::string &dir)
{
    return create_database(dir, kDbName, schema(), nullptr);
}

}  // namespace crashtest
