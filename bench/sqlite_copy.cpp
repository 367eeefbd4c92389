// Dictionary-driven copy of an engine database into SQLite.
#include "sqlite_copy.h"

#include <sqlite3.h>

#include <cstring>
#include <vector>

#include "ct/currency.h"
#include "ct/record.h"
#include "ct/set.h"

namespace bench {

namespace {

// A column: the field's number, its offset in the data part, and how its bytes are read.
struct column {
    int number;
    int at;
    // Points into the dictionary's fields vector, which must stay unchanged while the columns are
    // in use.
    const dt_field_row *field;
};

// Columns of record type r (its position), structured fields by their components.
std::vector<column> columns_of(const dictionary &dict, int r)
{
    std::vector<column> cols;
    const dt_record_row &row = dict.records[static_cast<size_t>(r)];
    for (int f = 0; f < row.field_count; f++) {
        const dt_field_row &fld = dict.fields[static_cast<size_t>(row.first_field + f)];
        // Skipped fields still use up a position, so column numbers can have gaps: with r = 2 and
        // field 1 skipped, fields 0 and 2 become f2000 and f2002.
        if (fld.type == 'k' || fld.type == 'g')
            continue;
        cols.push_back({r * 1000 + f, fld.offset - row.data_offset, &fld});
    }
    return cols;
}

// Size of a single value of the type. bind_value compares it with the field's length to spot
// arrays: a 4-byte type with length 12 is an array of three.
int element_size(char type)
{
    switch (type) {
    case 'c':
        return 1;
    case 's':
        return 2;
    case 'F':
        return 8;
    default:
        return 4;
    }
}

// Accepts bytes 0x20 to 0x7e up to the first zero, then zeros to the end, so that storing the text
// alone loses nothing. In a 4-byte field, "ab" and two zeros gives length 2, but "ab", a zero and
// "x" is refused. A field filled to the end without a zero passes with its full length. text_len
// is set only on success.
bool printable_string(const unsigned char *p, int len, int *text_len)
{
    int n = 0;
    while (n < len && p[n] != 0) {
        if (p[n] < 0x20 || p[n] >= 0x7f)
            return false;
        n++;
    }
    for (int i = n; i < len; i++)
        if (p[i] != 0)
            return false;
    *text_len = n;
    return true;
}

void bind_value(sqlite3_stmt *stmt, int index, const column &c, const unsigned char *data)
{
    const dt_field_row &f = *c.field;
    const unsigned char *p = data + c.at;
    if (f.type == 'c') {
        int n = 0;
        // SQLITE_TRANSIENT makes SQLite take its own copy, needed because the next record
        // overwrites this buffer.
        if (printable_string(p, f.length, &n))
            sqlite3_bind_text(stmt, index, reinterpret_cast<const char *>(p), n, SQLITE_TRANSIENT);
        else
            sqlite3_bind_blob(stmt, index, p, f.length, SQLITE_TRANSIENT);
        return;
    }
    if (f.length != element_size(f.type)) {
        sqlite3_bind_blob(stmt, index, p, f.length, SQLITE_TRANSIENT);
        return;
    }
    // Type 'd' counts as unsigned whatever its flags say.
    const bool is_unsigned = (f.flags & DT_FLD_UNSIGNED) != 0 || f.type == 'd';
    switch (f.type) {
    case 's': {
        int16_t v;
        memcpy(&v, p, 2);
        // Both branches promote to int, so the bytes FF FF bind as 65535 in an unsigned field and
        // as -1 in a signed one.
        sqlite3_bind_int64(stmt, index, is_unsigned ? static_cast<uint16_t>(v) : v);
        break;
    }
    case 'f': {
        float v;
        memcpy(&v, p, 4);
        sqlite3_bind_double(stmt, index, v);
        break;
    }
    case 'F': {
        double v;
        memcpy(&v, p, 8);
        sqlite3_bind_double(stmt, index, v);
        break;
    }
    default: {
        int32_t v;
        memcpy(&v, p, 4);
        sqlite3_bind_int64(stmt, index, is_unsigned ? static_cast<uint32_t>(v) : v);
        break;
    }
    }
}

struct sqlite_handle {
    sqlite3 *db = nullptr;
    // Runs on the early returns too. sqlite3_close accepts null, and a handle left by a failed
    // open must also be closed.
    ~sqlite_handle() { sqlite3_close(db); }
};

struct statement {
    sqlite3_stmt *stmt = nullptr;
    // The statement lives inside the record loop, so it is finalized before the connection closes;
    // sqlite3_close refuses while statements remain.
    ~statement() { sqlite3_finalize(stmt); }
};

std::string exec(sqlite3 *db, const std::string &sql)
{
    char *msg = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
        std::string why = sql + ": " + (msg != nullptr ? msg : "failed");
        // The message belongs to SQLite's allocator and is freed once its text has been copied
        // into why.
        sqlite3_free(msg);
        return why;
    }
    return "";
}

// A table, column or index name: the letter and the number.
std::string named(char letter, int number)
{
    std::string s(1, letter);
    s += std::to_string(number);
    return s;
}

// Sets of which record type r is a member type, by set position.
std::vector<int> member_sets(const dictionary &dict, int r)
{
    std::vector<int> out;
    for (size_t s = 0; s < dict.sets.size(); s++) {
        const dt_set_row &set = dict.sets[s];
        for (int m = 0; m < set.member_count; m++)
            if (dict.members[static_cast<size_t>(set.first_member + m)].record == r) {
                out.push_back(static_cast<int>(s));
                // A type listed twice in one set must yield one entry, or the table would get two
                // columns of the same name.
                break;
            }
    }
    return out;
}

// The index statements of record type r's keys.
std::vector<std::string> index_sql(const dictionary &dict, int r)
{
    std::vector<std::string> out;
    const dt_record_row &row = dict.records[static_cast<size_t>(r)];
    const std::string table = named('r', 10000 + r);
    for (int f = 0; f < row.field_count; f++) {
        const int fi = row.first_field + f;
        const dt_field_row &fld = dict.fields[static_cast<size_t>(fi)];
        if (fld.key == 'n' || fld.key == 0)
            continue;
        // The division discards the flags below the unit; a nonzero remainder of the value above
        // it marks the key as optional.
        const bool optional = fld.flags / DT_FLD_OPTKEY_UNIT != 0;
        const bool unique = fld.key == 'u' && !optional;
        std::string cols;
        if (fld.type == 'k') {
            // Parts are matched by the key field's index in the whole dictionary, and their order
            // there becomes the column order of the index.
            for (const dt_keypart_row &kp : dict.keyparts) {
                if (kp.key_field != fi)
                    continue;
                if (!cols.empty())
                    cols += ", ";
                // part_field also counts over the whole dictionary: with r = 2, first_field 5 and
                // part_field 7, the column is f2002.
                cols += named('f', r * 1000 + (kp.part_field - row.first_field));
                if (kp.order == 'd')
                    cols += " DESC";
            }
        } else {
            cols = named('f', r * 1000 + f);
        }
        std::string sql = unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
        sql += named('k', r * 1000 + f);
        sql += " ON ";
        sql += table;
        sql += "(";
        sql += cols;
        sql += ")";
        out.push_back(sql);
    }
    for (int s : member_sets(dict, r)) {
        std::string sql = "CREATE INDEX ";
        // The table is part of the name because a set can have several member types and SQLite
        // index names must be unique in a database: set 0 with record type 2 gives m20000_r10002.
        sql += named('m', 20000 + s);
        sql += "_";
        sql += table;
        sql += " ON ";
        sql += table;
        sql += "(";
        sql += named('o', 20000 + s);
        sql += ")";
        out.push_back(sql);
    }
    return out;
}

}  // namespace

// Handles one record type at a time: creates its table, scans its records into a prepared insert,
// then builds its indexes. columns_of and member_sets fix the column order that the table, the
// insert and the binding share. A failure returns at once and leaves the output file behind, with
// rows holding the count inserted so far.
std::string copy_to_sqlite(const dictionary &dict, dt_task *task, int db,
                           const std::string &sqlite_path, int64_t *rows)
{
    *rows = 0;
    sqlite_handle out;
    if (sqlite3_open(sqlite_path.c_str(), &out.db) != SQLITE_OK)
        return "cannot open " + sqlite_path;
    // One transaction spans the whole copy, sparing a commit per row. With the journal off SQLite
    // cannot roll back, so the file is usable only after a successful return.
    std::string why = exec(out.db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN");
    if (!why.empty())
        return why;
    for (size_t r = 0; r < dict.records.size(); r++) {
        const dt_record_row &row = dict.records[r];
        if (row.field_count < 0)
            continue;  // the system record
        const int ri = static_cast<int>(r);
        const std::vector<column> cols = columns_of(dict, ri);
        const std::string table = named('r', 10000 + ri);
        std::string create = "CREATE TABLE " + table + "(dba INTEGER PRIMARY KEY";
        std::string insert = "INSERT INTO " + table + " VALUES(?";
        for (const column &c : cols) {
            create += ", ";
            create += named('f', c.number);
            insert += ", ?";
        }
        const std::vector<int> sets = member_sets(dict, ri);
        for (int set : sets) {
            create += ", ";
            create += named('o', 20000 + set);
            insert += ", ?";
        }
        if (!(why = exec(out.db, create + ")")).empty())
            return why;
        statement ins;
        if (sqlite3_prepare_v2(out.db, (insert + ")").c_str(), -1, &ins.stmt, nullptr) != SQLITE_OK)
            return std::string("prepare: ") + sqlite3_errmsg(out.db);
        std::vector<unsigned char> data(static_cast<size_t>(row.slot_len - row.data_offset));
        int s = dt_recfrst(10000 + ri, task, db);
        for (; s == 0; s = dt_recnext(task, db)) {
            db_address dba = 0;
            if ((s = dt_crget(&dba, task, db)) != 0 || (s = dt_recread(data.data(), task, db)) != 0)
                return "reading " + table + ": status " + std::to_string(s);
            sqlite3_bind_int64(ins.stmt, 1, dba);
            for (size_t c = 0; c < cols.size(); c++)
                bind_value(ins.stmt, static_cast<int>(c) + 2, cols[c], data.data());
            // Parameter 1 is the address and fields start at 2, so with three fields the owners
            // start at 5.
            int index = static_cast<int>(cols.size()) + 2;
            for (int set : sets) {
                db_address owner = 0;
                // 0 means connected and 1 not connected; other values are errors. For a connected
                // record dt_setmr makes the set current so that dt_csoget can fetch the owner;
                // otherwise owner stays 0 and is stored as null.
                int m = dt_ismember(20000 + set, task, db);
                if (m == 0 && (s = dt_setmr(20000 + set, task, db)) == 0)
                    s = dt_csoget(20000 + set, &owner, task, db);
                else if (m == 1)
                    s = 0;
                else
                    s = m;
                if (s != 0)
                    return "owner in set " + std::to_string(20000 + set) + ": status " + std::to_string(s);
                if (owner != 0)
                    sqlite3_bind_int64(ins.stmt, index, owner);
                else
                    sqlite3_bind_null(ins.stmt, index);
                index++;
            }
            if (sqlite3_step(ins.stmt) != SQLITE_DONE)
                return "insert into " + table + ": " + sqlite3_errmsg(out.db);
            // A stepped statement has to be reset before its parameters can be bound again.
            sqlite3_reset(ins.stmt);
            ++*rows;
        }
        // Running out of records ends the scan with DT_NOT_FOUND; another status means it broke
        // off early.
        if (s != DT_NOT_FOUND)
            return "scanning " + table + ": status " + std::to_string(s);
        // Building indexes after the rows avoids updating them on each insert. Duplicate values
        // under a unique key therefore surface here and fail the copy.
        for (const std::string &sql : index_sql(dict, ri))
            if (!(why = exec(out.db, sql)).empty())
                return why;
    }
    return exec(out.db, "COMMIT");
}

}  // namespace bench
