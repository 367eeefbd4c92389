// Dictionary loader: reads the ".dbd" files of the databases that the running open added,
// checks every count, index, offset and the file geometry, appends the rows to the task's
// combined tables with task-wide indexes and sets up currency for the new databases.
//
// A dictionary comes from outside the program: anything that does not fit is refused with
// an error and the task's tables and counts are left as they were before the call.
#include <fcntl.h>

#include <cstring>

#include "ct/byteorder.h"
#include "dict_int.h"
#include "error_int.h"
#include "file_os_int.h"
#include "memory_int.h"
#include "path_int.h"
#include "task_int.h"

const char dt_dict_version[6] = {'V', '3', '.', '0', '0', 0x1A};

namespace {

// Reads exactly size bytes; false on a short read or an error.
bool read_full(int fd, void *buffer, size_t size)
{
    return fos_read(fd, buffer, size) == static_cast<ssize_t>(size);
}

struct header {
    int16_t page_size;
    int16_t counts[7];  // files, records, fields, sets, members, sorts, key parts
};

enum { K_FILE, K_RECORD, K_FIELD, K_SET, K_MEMBER, K_SORT, K_KEYPART, K_KINDS };

const int row_sizes[K_KINDS] = {DT_DICT_FILE_ROW,   DT_DICT_RECORD_ROW, DT_DICT_FIELD_ROW,
                                DT_DICT_SET_ROW,    DT_DICT_MEMBER_ROW, DT_DICT_SORT_ROW,
                                DT_DICT_KEYPART_ROW};

// Dictionary path of the database with task index db (pass 1 or 2 picks the messages).
int dict_path(char *out, int db, int pass)
{
    const dt_db_row *row = &db_global.dbs[db];
    char text[DT_PATH_MAX + 1];
    size_t dlen = strlen(row->dir);
    size_t nlen = strlen(row->name);
    if (dlen + nlen > 1020) {
        return dberr_code(DT_E_NAME_TOO_LONG, pass == 1 ? 455 : 458, "");
    }
    memcpy(text, row->dir, dlen);
    memcpy(text + dlen, row->name, nlen + 1);
    const char *element = nullptr;
    if (text[0] != '/') {
        element = get_element(db_global.dict_path, db);
    }
    int status = 0;
    if (element != nullptr && strlen(element) + strlen(text) > 1020) {
        status = DT_E_NAME_TOO_LONG;
    }
    if (status == 0) {
        status = con_dbd(out, text, element);
    }
    if (status == 0) {
        status = dt_prefix_wdir(out);
    }
    if (status != 0) {
        return dberr_code(status, pass == 1 ? 516 : 517, "");
    }
    return 0;
}

// Opens a dictionary for reading; -4 (message 456) when it cannot be opened.
int open_dict(const char *path, int *fd)
{
    *fd = fos_open(path, O_RDONLY | O_CLOEXEC, 0);
    if (*fd < 0) {
        return dberr_code(DT_E_BAD_DATABASE, 456, "");
    }
    return 0;
}

int bad_dictionary(int msgno, const char *path, const char *what)
{
    return dberr_code(DT_E_BAD_DICTIONARY, msgno, "%s: %s", path, what);
}

// First pass over one dictionary: version and header.
int read_header(int db, header *out)
{
    char path[DT_PATH_MAX + 1];
    int status = dict_path(path, db, 1);
    if (status != 0) {
        return status;
    }
    int fd;
    if ((status = open_dict(path, &fd)) != 0) {
        return status;
    }
    unsigned char bytes[DT_DICT_HEADER_SIZE];
    if (!read_full(fd, bytes, sizeof dt_dict_version)) {
        fos_close(fd);
        return dberr_code(DT_E_READ, 461, "");
    }
    if (memcmp(bytes, dt_dict_version, sizeof dt_dict_version) != 0) {
        fos_close(fd);
        return dberr_code(DT_E_BAD_DICTIONARY, 457, "");
    }
    if (!read_full(fd, bytes + 6, DT_DICT_HEADER_SIZE - 6)) {
        fos_close(fd);
        return dberr_code(DT_E_READ, 461, "");
    }
    fos_close(fd);
    out->page_size = dt_get16(bytes + 6);
    for (int k = 0; k < K_KINDS; k++) {
        out->counts[k] = dt_get16(bytes + 8 + 2 * k);
        if (out->counts[k] < 0) {
            return bad_dictionary(710, path, "negative row count");
        }
    }
    if (out->page_size < 16) {
        return bad_dictionary(711, path, "page size too small");
    }
    if (out->counts[K_FILE] == 0 || out->counts[K_RECORD] == 0) {
        return bad_dictionary(712, path, "no file or no record type");
    }
    return 0;
}

void decode_file(const unsigned char *p, dt_file_row *row)
{
    memcpy(row->name, p, DT_FILE_NAME_CAP);
    row->desc = -1;
    row->state = static_cast<char>(p[1028]);
    row->type = static_cast<char>(p[1029]);
    row->slots = dt_get16(p + 1030);
    row->slot_len = dt_get16(p + 1032);
    row->page_size = dt_get16(p + 1034);
    // Only the static bit comes from the dictionary; the others are the engine's own.
    row->flags = static_cast<int16_t>(dt_get16(p + 1036) & ~(DT_FILE_WRITTEN | DT_FILE_JOURNAL));
}

void decode_record(const unsigned char *p, dt_record_row *row)
{
    row->file = dt_get16(p);
    row->slot_len = dt_get16(p + 2);
    row->data_offset = dt_get16(p + 4);
    row->first_field = dt_get16(p + 6);
    row->field_count = dt_get16(p + 8);
    row->flags = p[10];
}

void decode_field(const unsigned char *p, dt_field_row *row)
{
    row->key = static_cast<char>(p[0]);
    row->type = static_cast<char>(p[1]);
    row->length = dt_get16(p + 2);
    row->dims[0] = dt_get16(p + 4);
    row->dims[1] = dt_get16(p + 6);
    row->dims[2] = dt_get16(p + 8);
    row->key_file = dt_get16(p + 10);
    row->key_number = dt_get16(p + 12);
    row->offset = dt_get16(p + 14);
    row->record = dt_get16(p + 16);
    row->flags = dt_getu16(p + 18);
}

void decode_set(const unsigned char *p, dt_set_row *row)
{
    row->order = dt_get16(p);
    row->owner = dt_get16(p + 2);
    row->owner_offset = dt_get16(p + 4);
    row->first_member = dt_get16(p + 6);
    row->member_count = dt_get16(p + 8);
    row->flags = p[10];
}

void decode_member(const unsigned char *p, dt_member_row *row)
{
    row->record = dt_get16(p);
    row->member_offset = dt_get16(p + 2);
    row->first_sort = dt_get16(p + 4);
    row->sort_count = dt_get16(p + 6);
}

void decode_sort(const unsigned char *p, dt_sort_row *row)
{
    row->field = dt_get16(p);
    row->set = dt_get16(p + 2);
}

void decode_keypart(const unsigned char *p, dt_keypart_row *row)
{
    row->key_field = dt_get16(p);
    row->part_field = dt_get16(p + 2);
    row->offset = dt_get16(p + 4);
    row->order = dt_get16(p + 6);
}

// Second pass over one dictionary: every table, read whole, decoded into the combined
// tables at the database's first rows.
int read_tables(int db)
{
    char path[DT_PATH_MAX + 1];
    int status = dict_path(path, db, 2);
    if (status != 0) {
        return status;
    }
    int fd;
    if ((status = open_dict(path, &fd)) != 0) {
        return status;
    }
    if (fos_seek(fd, DT_DICT_HEADER_SIZE) != DT_DICT_HEADER_SIZE) {
        fos_close(fd);
        return dberr_code(DT_E_SEEK, 459, "");
    }
    const dt_db_row *r = &db_global.dbs[db];
    const int counts[K_KINDS] = {r->file_count,   r->record_count, r->field_count,
                                 r->set_count,    r->member_count, r->sort_count,
                                 r->keypart_count};
    for (int k = 0; k < K_KINDS; k++) {
        if (counts[k] == 0) {
            continue;
        }
        size_t size = static_cast<size_t>(counts[k]) * static_cast<size_t>(row_sizes[k]);
        unsigned char *bytes = static_cast<unsigned char *>(d_alloc(size));
        if (bytes == nullptr) {
            fos_close(fd);
            return dberr_code(DT_E_NO_MEMORY, 714, "");
        }
        if (!read_full(fd, bytes, size)) {
            d_free(&bytes);
            fos_close(fd);
            return dberr_code(DT_E_READ, 461, "");
        }
        for (int i = 0; i < counts[k]; i++) {
            const unsigned char *p = bytes + static_cast<size_t>(i) * row_sizes[k];
            switch (k) {
            case K_FILE: decode_file(p, &db_global.files[r->first_file + i]); break;
            case K_RECORD: decode_record(p, &db_global.records[r->first_record + i]); break;
            case K_FIELD: decode_field(p, &db_global.fields[r->first_field + i]); break;
            case K_SET: decode_set(p, &db_global.sets[r->first_set + i]); break;
            case K_MEMBER: decode_member(p, &db_global.members[r->first_member + i]); break;
            case K_SORT: decode_sort(p, &db_global.sorts[r->first_sort + i]); break;
            default: decode_keypart(p, &db_global.keyparts[r->first_keypart + i]); break;
            }
        }
        d_free(&bytes);
    }
    fos_close(fd);
    return 0;
}

bool in_range(int index, int count)
{
    return index >= 0 && index < count;
}

// One database's rows, still in its dictionary's own numbering, with the dictionary's path
// (for the messages) and page size.
struct rows_view {
    const dt_file_row *files;
    const dt_record_row *records;
    const dt_field_row *fields;
    const dt_set_row *sets;
    const dt_member_row *members;
    const dt_sort_row *sorts;
    const dt_keypart_row *keyparts;
    int nfile, nrec, nfld, nset, nmem, nsort, nkp;
    const char *path;
    int page_size;
};

// File rows: a terminated name, a known type, and pages that hold their slots.
int check_files(const rows_view &v)
{
    for (int i = 0; i < v.nfile; i++) {
        const dt_file_row *f = &v.files[i];
        if (memchr(f->name, '\0', sizeof f->name) == nullptr) {
            return bad_dictionary(715, v.path, "file name not terminated");
        }
        if (f->type != 'd' && f->type != 'k') {
            return bad_dictionary(716, v.path, "file type not 'd' or 'k'");
        }
        if (f->page_size <= 0 || f->page_size > v.page_size || f->slots < 3 || f->slot_len <= 0) {
            return bad_dictionary(717, v.path, "file geometry");
        }
        // A data page holds its time stamp and the slots; a key node holds the entry count,
        // one entry more than it keeps (before a split) and the last child.
        long need = f->type == 'd' ? 4L + static_cast<long>(f->slots) * f->slot_len
                                   : 6L + static_cast<long>(f->slots) * f->slot_len + 4;
        if (need > f->page_size) {
            return bad_dictionary(718, v.path, "page cannot hold its slots");
        }
    }
    return 0;
}

// Record rows: their data file, a slot layout inside the file's slots, their fields.
int check_records(const rows_view &v)
{
    for (int i = 0; i < v.nrec; i++) {
        const dt_record_row *rec = &v.records[i];
        if (!in_range(rec->file, v.nfile) || v.files[rec->file].type != 'd') {
            return bad_dictionary(719, v.path, "record type's file");
        }
        int head = (rec->flags & DT_REC_STAMPED) ? 14 : 6;
        if (rec->slot_len < head || rec->slot_len > v.files[rec->file].slot_len ||
            rec->data_offset < head || rec->data_offset > rec->slot_len) {
            return bad_dictionary(720, v.path, "record slot layout");
        }
        if (rec->field_count < -1 || rec->first_field < 0 ||
            rec->first_field + (rec->field_count > 0 ? rec->field_count : 0) > v.nfld) {
            return bad_dictionary(721, v.path, "record type's fields");
        }
    }
    return 0;
}

// Field rows: their record type, a length, an offset inside the slot (a compound key: its
// parts), an optional-key bit inside the slot, a key file that holds the key. Counts the keys.
int check_fields(const rows_view &v, int *keys)
{
    for (int i = 0; i < v.nfld; i++) {
        const dt_field_row *fld = &v.fields[i];
        if (!in_range(fld->record, v.nrec)) {
            return bad_dictionary(722, v.path, "field's record type");
        }
        const dt_record_row *rec = &v.records[fld->record];
        if (i < rec->first_field || i >= rec->first_field + rec->field_count) {
            return bad_dictionary(722, v.path, "field outside its record type's fields");
        }
        if (fld->length <= 0 || fld->dims[0] < 0 || fld->dims[1] < 0 || fld->dims[2] < 0) {
            return bad_dictionary(723, v.path, "field length");
        }
        if (fld->type == 'k') {
            // A compound key: its parts are consecutive key-part rows naming it.
            if (!in_range(fld->offset, v.nkp) || v.keyparts[fld->offset].key_field != i) {
                return bad_dictionary(724, v.path, "compound key's parts");
            }
        } else if (fld->offset < rec->data_offset ||
                   static_cast<long>(fld->offset) + fld->length > rec->slot_len) {
            return bad_dictionary(725, v.path, "field outside its slot");
        }
        int optkey = fld->flags / DT_FLD_OPTKEY_UNIT;
        if (optkey != 0) {
            int head = (rec->flags & DT_REC_STAMPED) ? 14 : 6;
            if (head + (optkey - 1) / 8 >= rec->slot_len) {
                return bad_dictionary(726, v.path, "optional-key bit outside the slot");
            }
        }
        if (fld->key != 'n') {
            if (!in_range(fld->key_file, v.nfile) || v.files[fld->key_file].type != 'k' ||
                10 + fld->length > v.files[fld->key_file].slot_len) {
                return bad_dictionary(727, v.path, "key field's key file");
            }
            (*keys)++;
        }
    }
    return 0;
}

// Key numbers: each key field's among the database's keys.
int check_key_numbers(const rows_view &v, int keys)
{
    for (int i = 0; i < v.nfld; i++) {
        if (v.fields[i].key != 'n' && !in_range(v.fields[i].key_number, keys)) {
            return bad_dictionary(728, v.path, "key number");
        }
    }
    return 0;
}

// Set rows: the owner type, the owner pointer inside its slot, the member rows.
int check_sets(const rows_view &v)
{
    for (int i = 0; i < v.nset; i++) {
        const dt_set_row *set = &v.sets[i];
        if (!in_range(set->owner, v.nrec)) {
            return bad_dictionary(729, v.path, "set owner");
        }
        int plen = (set->flags & DT_SET_STAMPED) ? 16 : 12;
        if (set->owner_offset < 0 || set->owner_offset + plen > v.records[set->owner].slot_len) {
            return bad_dictionary(730, v.path, "owner pointer outside the slot");
        }
        if (set->first_member < 0 || set->member_count < 0 ||
            set->first_member + set->member_count > v.nmem) {
            return bad_dictionary(731, v.path, "set's members");
        }
    }
    return 0;
}

// Member rows: the member type, the member pointer inside its slot, the sort rows.
int check_members(const rows_view &v)
{
    for (int i = 0; i < v.nmem; i++) {
        const dt_member_row *mem = &v.members[i];
        if (!in_range(mem->record, v.nrec)) {
            return bad_dictionary(732, v.path, "member record type");
        }
        if (mem->member_offset < 0 ||
            mem->member_offset + 12 > v.records[mem->record].slot_len) {
            return bad_dictionary(733, v.path, "member pointer outside the slot");
        }
        if (mem->first_sort < 0 || mem->sort_count < 0 || mem->first_sort + mem->sort_count > v.nsort) {
            return bad_dictionary(734, v.path, "member's sort fields");
        }
    }
    return 0;
}

// Sort rows: a field and a set of the database.
int check_sorts(const rows_view &v)
{
    for (int i = 0; i < v.nsort; i++) {
        if (!in_range(v.sorts[i].field, v.nfld) || !in_range(v.sorts[i].set, v.nset)) {
            return bad_dictionary(735, v.path, "sort row");
        }
    }
    return 0;
}

// Key-part rows: a compound key and a part field, the part inside its key, the parts of
// one key consecutive.
int check_keyparts(const rows_view &v)
{
    for (int i = 0; i < v.nkp; i++) {
        const dt_keypart_row *kp = &v.keyparts[i];
        if (!in_range(kp->key_field, v.nfld) || v.fields[kp->key_field].type != 'k' ||
            !in_range(kp->part_field, v.nfld) || v.fields[kp->part_field].type == 'k') {
            return bad_dictionary(736, v.path, "key part's fields");
        }
        if (kp->offset < 0 ||
            kp->offset + v.fields[kp->part_field].length > v.fields[kp->key_field].length) {
            return bad_dictionary(737, v.path, "key part outside its key");
        }
        // Parts of one key are consecutive, starting at the row the key names.
        int first = v.fields[kp->key_field].offset;
        for (int j = first; j <= i; j++) {
            if (v.keyparts[j].key_field != kp->key_field) {
                return bad_dictionary(738, v.path, "key parts not consecutive");
            }
        }
    }
    return 0;
}

// Checks one database's rows, still in the dictionary's own numbering. Every index must
// name a row of the same dictionary, every offset plus length must lie inside its slot,
// and every page must hold its slots. Counts the database's key fields.
int check_rows(int db, const char *path, int page_size)
{
    dt_db_row *r = &db_global.dbs[db];
    const rows_view v = {db_global.files + r->first_file,   db_global.records + r->first_record,
                         db_global.fields + r->first_field, db_global.sets + r->first_set,
                         db_global.members + r->first_member, db_global.sorts + r->first_sort,
                         db_global.keyparts + r->first_keypart,
                         r->file_count, r->record_count, r->field_count, r->set_count,
                         r->member_count, r->sort_count, r->keypart_count, path, page_size};
    int keys = 0;
    if (check_files(v) != 0 || check_records(v) != 0 || check_fields(v, &keys) != 0 ||
        check_key_numbers(v, keys) != 0 || check_sets(v) != 0 || check_members(v) != 0 ||
        check_sorts(v) != 0 || check_keyparts(v) != 0) {
        return db_status;
    }
    r->key_count = static_cast<int16_t>(keys);
    return 0;
}

// Builds the file paths of one database's file rows.
int build_file_paths(int db)
{
    const dt_db_row *r = &db_global.dbs[db];
    if (r->dir[0] == '\0' && db_global.file_path[0] == '\0' && db_global.work_dir[0] == '\0') {
        return 0;
    }
    char base[DT_PATH_MAX + 1];
    size_t dlen = strlen(r->dir), nlen = strlen(r->name);
    if (dlen + nlen > DT_PATH_MAX) {
        return dberr_code(DT_E_NAME_TOO_LONG, 460, "");
    }
    memcpy(base, r->dir, dlen);
    memcpy(base + dlen, r->name, nlen + 1);
    for (int i = 0; i < r->file_count; i++) {
        dt_file_row *f = &db_global.files[r->first_file + i];
        char out[DT_PATH_MAX + 1];
        int status = con_dbf(out, f->name, base, get_element(db_global.file_path, db));
        if (status != 0) {
            return dberr_code(status, 518, "");
        }
        memcpy(f->name, out, strlen(out) + 1);
    }
    return 0;
}

// Moves one database's rows from its dictionary's numbering to the task's.
void relocate(int db)
{
    const dt_db_row *r = &db_global.dbs[db];
    for (int i = 0; i < r->record_count; i++) {
        dt_record_row *rec = &db_global.records[r->first_record + i];
        rec->file = static_cast<int16_t>(rec->file + r->first_file);
        rec->first_field = static_cast<int16_t>(rec->first_field + r->first_field);
        if (rec->flags & DT_REC_STAMPED) {
            db_global.records_stamped = 1;
        }
    }
    for (int i = 0; i < r->field_count; i++) {
        dt_field_row *fld = &db_global.fields[r->first_field + i];
        fld->record = static_cast<int16_t>(fld->record + r->first_record);
        if (fld->key != 'n') {
            fld->key_number = static_cast<int16_t>(fld->key_number + r->key_base);
            fld->key_file = static_cast<int16_t>(fld->key_file + r->first_file);
            if (fld->type == 'k') {
                fld->offset = static_cast<int16_t>(fld->offset + r->first_keypart);
            }
        }
    }
    for (int i = 0; i < r->set_count; i++) {
        dt_set_row *set = &db_global.sets[r->first_set + i];
        set->owner = static_cast<int16_t>(set->owner + r->first_record);
        set->first_member = static_cast<int16_t>(set->first_member + r->first_member);
        if (set->flags & DT_SET_STAMPED) {
            db_global.sets_stamped = 1;
        }
    }
    for (int i = 0; i < r->member_count; i++) {
        dt_member_row *mem = &db_global.members[r->first_member + i];
        mem->record = static_cast<int16_t>(mem->record + r->first_record);
        mem->first_sort = static_cast<int16_t>(mem->first_sort + r->first_sort);
    }
    for (int i = 0; i < r->sort_count; i++) {
        dt_sort_row *sort = &db_global.sorts[r->first_sort + i];
        sort->field = static_cast<int16_t>(sort->field + r->first_field);
        sort->set = static_cast<int16_t>(sort->set + r->first_set);
    }
    for (int i = 0; i < r->keypart_count; i++) {
        dt_keypart_row *kp = &db_global.keyparts[r->first_keypart + i];
        kp->key_field = static_cast<int16_t>(kp->key_field + r->first_field);
        kp->part_field = static_cast<int16_t>(kp->part_field + r->first_field);
    }
}

int16_t *total_of(int kind)
{
    switch (kind) {
    case K_FILE: return &db_global.file_count;
    case K_RECORD: return &db_global.record_count;
    case K_FIELD: return &db_global.field_count;
    case K_SET: return &db_global.set_count;
    case K_MEMBER: return &db_global.member_count;
    case K_SORT: return &db_global.sort_count;
    default: return &db_global.keypart_count;
    }
}

void set_db_kind(dt_db_row *r, int kind, int16_t first, int16_t count)
{
    int16_t *firsts[K_KINDS] = {&r->first_file,   &r->first_record, &r->first_field,
                                &r->first_set,    &r->first_member, &r->first_sort,
                                &r->first_keypart};
    int16_t *counts[K_KINDS] = {&r->file_count,   &r->record_count, &r->field_count,
                                &r->set_count,    &r->member_count, &r->sort_count,
                                &r->keypart_count};
    *firsts[kind] = first;
    *counts[kind] = count;
}

void **table_of(int kind)
{
    switch (kind) {
    case K_FILE: return reinterpret_cast<void **>(&db_global.files);
    case K_RECORD: return reinterpret_cast<void **>(&db_global.records);
    case K_FIELD: return reinterpret_cast<void **>(&db_global.fields);
    case K_SET: return reinterpret_cast<void **>(&db_global.sets);
    case K_MEMBER: return reinterpret_cast<void **>(&db_global.members);
    case K_SORT: return reinterpret_cast<void **>(&db_global.sorts);
    default: return reinterpret_cast<void **>(&db_global.keyparts);
    }
}

const size_t mem_sizes[K_KINDS] = {sizeof(dt_file_row),   sizeof(dt_record_row),
                                   sizeof(dt_field_row),  sizeof(dt_set_row),
                                   sizeof(dt_member_row), sizeof(dt_sort_row),
                                   sizeof(dt_keypart_row)};

// Grows a per-set array from old_sets to new_sets entries.
int grow_per_set(void **array, int old_sets, int new_sets, size_t entry)
{
    return alloc_table(array, static_cast<long>(entry) * new_sets,
                       static_cast<long>(entry) * old_sets);
}

// One load of the databases that the running open added: what the task had before (to put
// it back when a dictionary is refused) and what it has with the new databases.
struct load {
    int first_db, end_db;
    int16_t old_totals[K_KINDS];
    int16_t old_max_page;
    int32_t old_rec_stamped, old_set_stamped;
    int old_file_rows;          // the file table's rows, the overflow file's included
    dt_file_row old_overflow;   // the overflow file's row, which moves to the new end
    int totals[K_KINDS];        // rows of every kind with the new databases'
    int16_t max_page;
    int16_t *pages;             // page size of each new database
    bool rec_stamped, set_stamped;
    int ofile_entries;
    dt_ofile_entry *ofiles;     // the new open-file table
};

// What the task has before the load.
void load_begin(load *ld)
{
    ld->first_db = db_global.new_db_first;
    ld->end_db = db_global.db_count;
    for (int k = 0; k < K_KINDS; k++) {
        ld->old_totals[k] = *total_of(k);
    }
    ld->old_max_page = db_global.max_page_size;
    ld->old_rec_stamped = db_global.records_stamped;
    ld->old_set_stamped = db_global.sets_stamped;
    // The file table's last row is the overflow file's; it moves to the end.
    ld->old_file_rows = db_global.files != nullptr ? ld->old_totals[K_FILE] + 1 : 0;
    memset(&ld->old_overflow, 0, sizeof ld->old_overflow);
    ld->old_overflow.desc = -1;
    ld->old_overflow.state = 'c';
    ld->old_overflow.type = 'o';
    if (ld->old_file_rows > 0) {
        ld->old_overflow = db_global.files[ld->old_totals[K_FILE]];
    }
    ld->pages = nullptr;
    ld->ofiles = nullptr;
}

// 1. Headers: first rows and counts of every new database.
int read_headers(load *ld)
{
    for (int k = 0; k < K_KINDS; k++) {
        ld->totals[k] = ld->old_totals[k];
    }
    ld->max_page = ld->old_max_page;
    int status = 0;
    for (int db = ld->first_db; db < ld->end_db && status == 0; db++) {
        header h{};
        status = read_header(db, &h);
        if (status != 0) {
            break;
        }
        dt_db_row *r = &db_global.dbs[db];
        for (int k = 0; k < K_KINDS; k++) {
            // The file table keeps one row more than the files, for the overflow file.
            if (ld->totals[k] + h.counts[k] + (k == K_FILE ? 1 : 0) > 32767) {
                status = dberr_code(DT_E_BAD_DICTIONARY, 713, "too many rows in the task");
                break;
            }
            set_db_kind(r, k, static_cast<int16_t>(ld->totals[k]), h.counts[k]);
            ld->totals[k] += h.counts[k];
        }
        r->system_record = 0;
        r->page_size = h.page_size;
        ld->pages[db - ld->first_db] = h.page_size;
        if (h.page_size > ld->max_page) {
            ld->max_page = h.page_size;
        }
    }
    return status;
}

// 2. Grow the combined tables, keeping the earlier rows.
int grow_tables(const load *ld)
{
    int status = 0;
    for (int k = 0; k < K_KINDS && status == 0; k++) {
        long rows = ld->totals[k] + (k == K_FILE ? 1 : 0);
        long old_rows = k == K_FILE ? ld->old_file_rows : ld->old_totals[k];
        if (ld->totals[k] == 0) {
            continue;
        }
        // The old overflow row is dropped here and made again as the new last row.
        if (k == K_FILE && old_rows > ld->old_totals[k]) {
            old_rows = ld->old_totals[k];
        }
        status = alloc_table(table_of(k), rows * static_cast<long>(mem_sizes[k]),
                             old_rows * static_cast<long>(mem_sizes[k]));
    }
    return status;
}

// 3-6. Rows of every new database: read, check, key numbers, paths.
int read_rows(const load *ld)
{
    int status = 0;
    for (int db = ld->first_db; db < ld->end_db && status == 0; db++) {
        status = read_tables(db);
        if (status == 0) {
            char path[DT_PATH_MAX + 1];
            if (dict_path(path, db, 2) == 0) {
                status = check_rows(db, path, ld->pages[db - ld->first_db]);
            } else {
                status = db_status;
            }
        }
        if (status == 0) {
            dt_db_row *r = &db_global.dbs[db];
            r->key_base = db > 0 ? static_cast<int16_t>(db_global.dbs[db - 1].key_base +
                                                        db_global.dbs[db - 1].key_count)
                                 : 0;
            if (r->key_base + r->key_count > 32767) {
                status = dberr_code(DT_E_BAD_DICTIONARY, 713, "too many keys in the task");
            }
        }
        if (status == 0) {
            status = build_file_paths(db);
        }
    }
    return status;
}

// 9 (allocations first, so that a failure leaves the task as it was): the per-set arrays
// and the new open-file table.
int grow_task_tables(load *ld)
{
    int old_sets = ld->old_totals[K_SET];
    int new_sets = ld->totals[K_SET];
    ld->rec_stamped = ld->old_rec_stamped != 0;
    ld->set_stamped = ld->old_set_stamped != 0;
    ld->ofile_entries = db_global.ofile_last + 1;
    for (int db = ld->first_db; db < ld->end_db; db++) {
        const dt_db_row *r = &db_global.dbs[db];
        for (int i = 0; i < r->record_count; i++) {
            if (db_global.records[r->first_record + i].flags & DT_REC_STAMPED) {
                ld->rec_stamped = true;
            }
        }
        for (int i = 0; i < r->set_count; i++) {
            if (db_global.sets[r->first_set + i].flags & DT_SET_STAMPED) {
                ld->set_stamped = true;
            }
        }
    }
    int status = 0;
    if (new_sets > 0) {
        status = grow_per_set(reinterpret_cast<void **>(&db_global.curr_owner), old_sets,
                              new_sets, sizeof(db_address));
        if (status == 0) {
            status = grow_per_set(reinterpret_cast<void **>(&db_global.curr_member), old_sets,
                                  new_sets, sizeof(db_address));
        }
        if (status == 0 && ld->rec_stamped) {
            int had = ld->old_rec_stamped ? old_sets : 0;
            status = grow_per_set(reinterpret_cast<void **>(&db_global.owner_stamps), had,
                                  new_sets, sizeof(uint32_t));
            if (status == 0) {
                status = grow_per_set(reinterpret_cast<void **>(&db_global.member_stamps), had,
                                      new_sets, sizeof(uint32_t));
            }
        }
        if (status == 0 && ld->set_stamped) {
            int had = ld->old_set_stamped ? old_sets : 0;
            status = grow_per_set(reinterpret_cast<void **>(&db_global.set_stamps), had,
                                  new_sets, sizeof(uint32_t));
        }
    }
    if (status == 0) {
        ld->ofiles = static_cast<dt_ofile_entry *>(
            d_calloc(static_cast<size_t>(ld->ofile_entries), sizeof(dt_ofile_entry)));
        if (ld->ofiles == nullptr) {
            status = dberr_code(DT_E_NO_MEMORY, 153, "");
        }
    }
    return status;
}

// Refused: the earlier databases and the task's counts stay as they were; the new
// databases' rows are empty, so removing them (termfree) cuts nothing.
void refuse_load(const load *ld)
{
    for (int k = 0; k < K_KINDS; k++) {
        *total_of(k) = ld->old_totals[k];
    }
    for (int db = ld->first_db; db < ld->end_db; db++) {
        dt_db_row *r = &db_global.dbs[db];
        for (int k = 0; k < K_KINDS; k++) {
            set_db_kind(r, k, ld->old_totals[k], 0);
        }
        r->key_count = 0;
        r->key_base = 0;
    }
    if (db_global.files != nullptr && ld->old_file_rows > 0) {
        db_global.files[ld->old_totals[K_FILE]] = ld->old_overflow;
    }
    db_global.max_page_size = ld->old_max_page;
}

// 6. Relocation; the task's totals take the new rows, and the overflow file's row, as it
// was, moves to the end.
void take_rows(const load *ld)
{
    for (int db = ld->first_db; db < ld->end_db; db++) {
        relocate(db);
    }
    for (int k = 0; k < K_KINDS; k++) {
        *total_of(k) = static_cast<int16_t>(ld->totals[k]);
    }
    db_global.max_page_size = ld->max_page;
    db_global.files[db_global.file_count] = ld->old_overflow;
    db_global.overflow_file = db_global.file_count;
}

// 7. A fresh open-file table; files of earlier databases that are open keep an entry.
void renew_open_files(const load *ld)
{
    dt_ofile_entry *ofiles = ld->ofiles;
    for (int i = 0; i < ld->ofile_entries; i++) {
        ofiles[i].file = -1;
        ofiles[i].used = 0;
    }
    int open_files = 0;
    for (int i = 0; i < db_global.file_count; i++) {
        int fd = db_global.files[i].desc;
        if (fd >= 0 && fd < ld->ofile_entries) {
            ofiles[fd].file = i;
            open_files++;
        }
    }
    d_free(&db_global.ofiles);
    db_global.ofiles = ofiles;
    db_global.ofile_open = open_files;
    db_global.ofile_hand = 0;
}

// 8, 10-12. New databases start without a current record and scan position; the current
// record of the database that was current is saved in its row; the system record of each
// new database is its current record and the current owner of the sets its type owns; the
// first new database becomes current and default.
void start_databases(const load *ld)
{
    const int first_db = ld->first_db, end_db = ld->end_db;
    const int old_sets = ld->old_totals[K_SET], new_sets = ld->totals[K_SET];
    for (int db = first_db; db < end_db; db++) {
        db_global.dbs[db].saved_record = 0;
        db_global.scans[db].record = -1;
        db_global.scans[db].address = 0;
    }
    if (new_sets > old_sets) {
        size_t n = static_cast<size_t>(new_sets - old_sets);
        memset(db_global.curr_owner + old_sets, 0, n * sizeof(db_address));
        memset(db_global.curr_member + old_sets, 0, n * sizeof(db_address));
    }
    db_global.records_stamped = ld->rec_stamped ? 1 : 0;
    db_global.sets_stamped = ld->set_stamped ? 1 : 0;

    if (first_db > 0 && db_global.curr_db >= 0 && db_global.curr_db < first_db) {
        db_global.dbs[db_global.curr_db].saved_record = db_global.curr_rec;
    }

    for (int db = first_db; db < end_db; db++) {
        dt_db_row *r = &db_global.dbs[db];
        for (int i = 0; i < r->record_count; i++) {
            const dt_record_row *rec = &db_global.records[r->first_record + i];
            if (rec->field_count != -1) {
                continue;
            }
            db_address addr = (static_cast<db_address>(rec->file - r->first_file) << 24) | 1u;
            for (int s = 0; s < r->set_count; s++) {
                if (db_global.sets[r->first_set + s].owner == r->first_record + i) {
                    db_global.curr_owner[r->first_set + s] = addr;
                }
            }
            r->system_record = addr;
            r->saved_record = addr;
            break;
        }
    }

    db_global.curr_db = first_db;
    db_global.default_db = first_db;
    db_global.curr_db_row = &db_global.dbs[first_db];
    db_global.curr_scan = &db_global.scans[first_db];
    db_global.curr_rec = db_global.dbs[first_db].saved_record;
}

}  // namespace

int inittab()
{
    load ld;
    load_begin(&ld);
    int16_t page_sizes[256];
    const int count = ld.end_db - ld.first_db;
    ld.pages = count <= 256 ? page_sizes
                            : static_cast<int16_t *>(d_alloc(sizeof(int16_t) * count));
    if (ld.pages == nullptr) {
        return dberr_code(DT_E_NO_MEMORY, 714, "");
    }
    int status = read_headers(&ld);
    if (status == 0) {
        status = grow_tables(&ld);
    }
    if (status == 0) {
        status = read_rows(&ld);
    }
    if (ld.pages != page_sizes) {
        d_free(&ld.pages);
    }
    if (status == 0) {
        status = grow_task_tables(&ld);
    }
    if (status != 0) {
        refuse_load(&ld);
        return db_status = status;
    }
    take_rows(&ld);
    renew_open_files(&ld);
    start_databases(&ld);
    return db_status = 0;
}
