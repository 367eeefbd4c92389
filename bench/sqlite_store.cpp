// The benchmark workload on SQLite.
#include "sqlite_store.h"

#include <sqlite3.h>

#include <cstring>

#include "workload.h"

namespace bench {

namespace {

// A prepared statement finalised on every way out.
struct statement {
    sqlite3_stmt *stmt = nullptr;
    // Finalising a null statement is a harmless no-op in SQLite, so this also covers a prepare
    // that failed and left stmt null.
    ~statement() { sqlite3_finalize(stmt); }
};

}  // namespace

std::string SqliteStore::error(const char *what) const
{
    // sqlite3_errmsg describes the most recent call on the connection, so the text has to be
    // fetched before another SQLite call replaces it.
    return std::string(what) + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "no database");
}

std::string SqliteStore::exec(const char *sql)
{
    char *msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        // The message is allocated by SQLite, so it is copied into the string before sqlite3_free
        // releases it.
        std::string why = std::string(sql) + ": " + (msg != nullptr ? msg : "failed");
        sqlite3_free(msg);
        return why;
    }
    return "";
}

std::string SqliteStore::create(const std::string &dir, bool sync)
{
    // Closing first lets create be called again on the same object without losing the earlier
    // handle.
    close();
    std::string path = dir + "/bench.sqlite";
    // A failed open usually still yields a handle, which error reads for the message and a later
    // close releases.
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK)
        return error("open");
    std::string why = exec(sync ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
    if (why.empty())
        why = exec(("PRAGMA mmap_size=" + std::to_string(kMapBytes)).c_str());
    // Neither table declares an INTEGER PRIMARY KEY, so id and gid are ordinary columns next to
    // the implicit rowid, and a lookup by id goes through item_id.
    if (why.empty())
        why = exec("CREATE TABLE grp(gid INTEGER NOT NULL);"
                   "CREATE UNIQUE INDEX grp_gid ON grp(gid);"
                   "CREATE TABLE item(id INTEGER NOT NULL, owner INTEGER NOT NULL,"
                   " payload BLOB NOT NULL);"
                   "CREATE UNIQUE INDEX item_id ON item(id);"
                   "CREATE INDEX item_owner ON item(owner);");
    return why;
}

std::string SqliteStore::fill(uint32_t n)
{
    std::string why = exec("BEGIN");
    if (!why.empty())
        return why;
    statement ins;
    if (sqlite3_exec(db_, "INSERT INTO grp(gid) VALUES(1)", nullptr, nullptr, nullptr) != SQLITE_OK)
        return error("group insert");
    // Has to be read before the item inserts, each of which changes the last rowid. Items store
    // this rowid as owner, and walk joins on it.
    const sqlite3_int64 owner = sqlite3_last_insert_rowid(db_);
    if (sqlite3_prepare_v2(db_, "INSERT INTO item(id, owner, payload) VALUES(?1, ?2, ?3)", -1,
                           &ins.stmt, nullptr) != SQLITE_OK)
        return error("prepare insert");
    char payload[kPayloadBytes];
    for (uint32_t id = 1; id <= n; id++) {
        item_payload(id, payload);
        sqlite3_bind_int64(ins.stmt, 1, id);
        sqlite3_bind_int64(ins.stmt, 2, owner);
        // SQLITE_STATIC means SQLite keeps only the pointer, so payload must stay unchanged until
        // the step is done; the next item_payload call comes after the reset.
        sqlite3_bind_blob(ins.stmt, 3, payload, kPayloadBytes, SQLITE_STATIC);
        if (sqlite3_step(ins.stmt) != SQLITE_DONE)
            return error("insert");
        // A statement that has been stepped must be reset before its parameters can be bound
        // again.
        sqlite3_reset(ins.stmt);
    }
    return exec("COMMIT");
}

std::string SqliteStore::find(const std::vector<uint32_t> &ids, uint64_t *sum)
{
    statement sel;
    if (sqlite3_prepare_v2(db_, "SELECT id, payload FROM item WHERE id = ?1", -1, &sel.stmt,
                           nullptr) != SQLITE_OK)
        return error("prepare find");
    // One read transaction around all finds, as the engine's exclusive task reads unlocked.
    std::string why = exec("BEGIN");
    if (!why.empty())
        return why;
    uint64_t total = 0;
    for (uint32_t id : ids) {
        sqlite3_bind_int64(sel.stmt, 1, id);
        // An id that is not in the table gives SQLITE_DONE here, so a missing item counts as a
        // failure and *sum stays unset.
        if (sqlite3_step(sel.stmt) != SQLITE_ROW) {
            exec("ROLLBACK");
            return error("find");
        }
        const unsigned char *p = static_cast<const unsigned char *>(sqlite3_column_blob(sel.stmt, 1));
        // Adds the id and the first payload byte: id 7 has a payload starting with '7' (55), so it
        // adds 62. The blob pointer is valid only until the reset below.
        total += static_cast<uint64_t>(sqlite3_column_int64(sel.stmt, 0)) + p[0];
        sqlite3_reset(sel.stmt);
    }
    *sum = total;
    return exec("COMMIT");
}

std::string SqliteStore::walk(uint64_t *count)
{
    statement sel;
    if (sqlite3_prepare_v2(db_,
                           "SELECT item.id, item.payload FROM grp JOIN item ON item.owner = grp.rowid"
                           " WHERE grp.gid = 1 ORDER BY item.rowid",
                           -1, &sel.stmt, nullptr) != SQLITE_OK)
        return error("prepare walk");
    uint64_t n = 0;
    int rc;
    while ((rc = sqlite3_step(sel.stmt)) == SQLITE_ROW) {
        // A payload of any other length, longer ones included, ends the walk with *count unset.
        if (sqlite3_column_bytes(sel.stmt, 1) != kPayloadBytes)
            return "walk: short payload";
        n++;
    }
    // The loop ends on anything but a row, so only SQLITE_DONE proves that the walk reached the
    // last item.
    if (rc != SQLITE_DONE)
        return error("walk");
    *count = n;
    return "";
}

void SqliteStore::close()
{
    if (db_ != nullptr)
        sqlite3_close(db_);
    // Clearing the handle makes a second close, such as the destructor's after an explicit one, do
    // nothing.
    db_ = nullptr;
}

}  // namespace bench
