// Usage statistics of one data or key file of the current database: its capacity on disk,
// the slots or nodes in use (the delete chain walked), and the most it can hold.
#include <cerrno>
#include <cstring>

#include "ct/byteorder.h"
#include "dict_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "file_os_int.h"

// Answers a usage query for one file of the current database, found by its name without
// directories. The entry point checks its arguments, opens the file, takes the size from the
// system and the next unused number from page zero, then walks the chain of deleted slots (data
// file) or free nodes (key file) to work out how many are in use. Errors found after the null
// check on the result pass through one helper, so the caller sees an empty name and the same code
// in db_status.
static const char *base_name(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

static int fail(dt_filestats *out, int status)
{
    out->name[0] = '\0';
    db_status = status;
    return status;
}

// Counts the deleted slots of a data file's delete chain.
static int walk_data_chain(int file, int part, int32_t head, int32_t next, int32_t *deleted)
{
    *deleted = 0;
    int32_t slot = head;
    for (int32_t steps = 0; slot != 0; steps++) {
        // Valid slots run from 1 to next - 1, so a sound chain ends in fewer than next steps;
        // reaching next steps means that it loops.
        if (slot < 0 || slot >= next || steps >= next)
            return dberr_code(DT_E_SYSTEM, 552, "delete chain of %s is damaged at %d",
                              db_global.files[file].name, slot);
        char *p;
        // The part goes in the top byte and the slot in the low 24 bits: part 2, slot 5 gives
        // 0x02000005.
        db_address dba = (static_cast<db_address>(part) << 24) | static_cast<db_address>(slot);
        if (dio_read(dba, &p, 0) != 0)
            return db_status;
        int16_t type = dt_get16(p);
        int32_t after = dt_get32(p + 2);
        // A negative type marks a deleted slot. Another type draws a warning and is not counted,
        // but its link is still followed.
        if (type >= 0)
            dbout_code(550, DT_OUT_WARNING, "Bad deleted rec (%d)", slot);
        else
            (*deleted)++;
        slot = after;
    }
    return 0;
}

// Counts the nodes of a key file's free-node chain.
static int walk_key_chain(int file, int32_t head, int32_t next, int32_t *free_nodes)
{
    *free_nodes = 0;
    // dio_get takes no file number, so the file is made the working one for the walk; errors leave
    // the loop by break so that the caller's working file is put back.
    int16_t saved = working_file;
    dio_setdef(file);
    int status = 0;
    int32_t node = head;
    for (int32_t steps = 0; node >= 1; steps++) {
        if (node >= next || steps >= next) {
            status = dberr_code(DT_E_SYSTEM, 552, "free-node chain of %s is damaged at %d",
                                db_global.files[file].name, node);
            break;
        }
        char *buf;
        if ((status = dio_get(node, &buf, 0)) != 0)
            break;
        int16_t count = dt_get16(buf + DIO_KEY_COUNT);
        int32_t after = dt_get32(buf + DIO_KEY_NEXT_FREE);
        // Unlike a bad data slot, a node with a nonzero count is still counted as free after the
        // warning.
        if (count != 0)
            dbout_code(551, DT_OUT_WARNING, "Bad deleted node (%d)", node);
        (*free_nodes)++;
        node = after;
    }
    working_file = saved;
    return status;
}

int dt_getdbfilestats(const char *file_name, dt_filestats *out, dt_task *, int db)
{
    const dt_db_row *cur = db_global.curr_db_row;
    // fail writes into out, so a null out has to be refused before its first use.
    if (out == nullptr)
        return dberr_code(DT_E_NULL_POINTER, 161, "");
    if (file_name == nullptr || cur == nullptr || db_global.db_count < 1)
        return fail(out, DT_E_BAD_DATABASE);
    // With one database open any db value is accepted; with more, db must mean the current one,
    // directly or as the default.
    bool current = db == db_global.curr_db || (db == DT_DB_DEFAULT && db_global.default_db ==
                                                                           db_global.curr_db);
    if (db_global.db_count != 1 && !current)
        return fail(out, DT_E_BAD_DATABASE);
    const char *wanted = base_name(file_name);
    int file = -1;
    for (int i = 0; i < cur->file_count; i++) {
        if (std::strcmp(base_name(db_global.files[cur->first_file + i].name), wanted) == 0) {
            file = cur->first_file + i;
            break;
        }
    }
    if (file < 0)
        return fail(out, DT_E_BAD_DATABASE);
    const dt_file_row *row = &db_global.files[file];
    if (row->type != 'd' && row->type != 'k')
        return fail(out, DT_E_OPEN_FILE);
    bool data = row->type == 'd';
    std::memset(out, 0, sizeof *out);
    std::strncpy(out->name, wanted, sizeof out->name - 1);
    out->type = data ? DT_FILESTATS_DATA : DT_FILESTATS_KEY;

    if (dio_open(file) != 0)
        return fail(out, db_status);
    fos_info st;
    if (fos_stat(row->desc, &st) != 0) {
        dberr_code(DT_E_TAF_FILE, data ? 159 : 160, "%s: %s", row->name, std::strerror(errno));
        return fail(out, DT_E_TAF_FILE);
    }
    dt_pgzero_entry pz;
    int32_t next;
    if (dio_pznext(file, &next) != 0)
        return fail(out, db_status);
    pz = db_global.pgzero[file];
    long long pages = static_cast<long long>(st.size) / row->page_size;
    long long on_disk = pages > 0 ? pages - 1 : 0;
    // Page zero holds no data, hence the 1 taken off: pages of 1024 bytes give 2097151 - 1 =
    // 2097150.
    long long limit = 2147483647LL / row->page_size - 1;
    if (data) {
        int32_t deleted;
        if (walk_data_chain(file, file - cur->first_file, pz.dchain, next, &deleted) != 0)
            return fail(out, db_status);
        long long maximum = static_cast<long long>(row->slots) * limit;
        out->capacity = static_cast<int32_t>(row->slots * on_disk);
        out->in_use = next - 1 - deleted;
        // A slot number has 24 bits, so 10 slots on each of 2097150 pages are cut from 20971500 to
        // 16777215.
        out->maximum = static_cast<int32_t>(maximum > 16777215 ? 16777215 : maximum);
    } else {
        int32_t free_nodes;
        if (walk_key_chain(file, pz.dchain, next, &free_nodes) != 0)
            return fail(out, db_status);
        out->capacity = static_cast<int32_t>(on_disk);
        // With next 10 and 3 free nodes this gives 5: nodes 1 to 9, less the free ones and one
        // more.
        out->in_use = next - free_nodes - 2;
        out->maximum = static_cast<int32_t>(limit);
    }
    if (db_global.options & DT_OPT_CLOSE_AFTER_IO)
        dio_close(file);
    db_status = 0;
    return 0;
}
