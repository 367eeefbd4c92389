// Dictionary writer: lays out a schema given in code (slot layouts, key-entry lengths, slots
// per page, row numbering) and writes it in the dictionary file format.
#include "ct/dictwriter.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ct/byteorder.h"
#include "file_os_int.h"

namespace {

int fail(char *err, size_t err_size, const char *format, ...) __attribute__((format(printf, 3, 4)));

// Writes the reason, shortened to fit the buffer, and returns -1 so that a caller can report and
// return in one statement. A null or empty buffer drops the text but not the result.
int fail(char *err, size_t err_size, const char *format, ...)
{
    if (err != nullptr && err_size > 0) {
        va_list ap;
        va_start(ap, format);
        vsnprintf(err, err_size, format, ap);
        va_end(ap);
    }
    return -1;
}

// Bytes of one element of a field type; 0 for a type the writer does not lay out.
int element_size(char type)
{
    switch (type) {
    case 'c': return 1;
    case 's': return 2;
    case 'i':
    // An 'l' element takes 4 bytes in the slot whatever the size of long is on the host.
    case 'l':
    case 'f':
    case 'd': return 4;
    case 'F': return 8;
    default: return 0;
    }
}

// A zero key counts as no key, like 'n', so a schema field that was zero-initialized needs no key
// set. The image itself gets only 'n' for such fields.
bool is_key(char key)
{
    return key != 0 && key != 'n';
}

// Asks for at least one row, so a null result means out of memory and not an empty table. The rows
// start zeroed, which the layout counts on, for example when a group's length of 0 shows that none
// of its fields is placed yet.
template <typename T>
T *rows(int count)
{
    return static_cast<T *>(calloc(count > 0 ? static_cast<size_t>(count) : 1, sizeof(T)));
}

}  // namespace

// Clearing the image after the frees leaves null pointers and zero counts, so releasing it a
// second time does nothing.
void dt_dict_release(dt_dict_image *image)
{
    free(image->files);
    free(image->records);
    free(image->fields);
    free(image->sets);
    free(image->members);
    free(image->sorts);
    free(image->keyparts);
    memset(image, 0, sizeof *image);
}

namespace {

// Row counts of a schema.
struct row_counts {
    // Totals over the whole schema of fields, members, sort fields and key parts. Files, record
    // types and sets need no total, as the schema gives their counts directly.
    int nfld, nmem, nsort, nkp;
};

// Checks the schema's types, sets and members and counts the rows it needs: 0, or -1 with
// the reason in err.
int count_rows(const dt_schema *schema, row_counts *n, char *err, size_t err_size)
{
    const int nfile = schema->file_count, nrec = schema->record_count, nset = schema->set_count;
    *n = row_counts{0, 0, 0, 0};
    for (int r = 0; r < nrec; r++) {
        const dt_schema_record *rec = &schema->records[r];
        // Checked here once, so that lay_out_record can index the schema's files with the record's
        // file number without a test of its own.
        if (rec->file < 0 || rec->file >= nfile || schema->files[rec->file].type != 'd') {
            return fail(err, err_size, "record type %d: file %d is not a data file", r, rec->file);
        }
        if (rec->system && rec->field_count != 0) {
            return fail(err, err_size, "record type %d: the system record has no fields", r);
        }
        n->nfld += rec->field_count;
        for (int f = 0; f < rec->field_count; f++) {
            // Only compound keys take key-part rows. A group also uses part_count, but there it is
            // the number of fields the group spans.
            if (rec->fields[f].type == 'k') {
                n->nkp += rec->fields[f].part_count;
            }
        }
    }
    for (int s = 0; s < nset; s++) {
        const dt_schema_set *set = &schema->sets[s];
        if (set->owner < 0 || set->owner >= nrec) {
            return fail(err, err_size, "set %d: owner %d is not a record type", s, set->owner);
        }
        n->nmem += set->member_count;
        for (int m = 0; m < set->member_count; m++) {
            const dt_schema_member *mem = &set->members[m];
            // lay_out_sets later uses this number as an index into the records and into
            // first_field without checking it again.
            if (mem->record < 0 || mem->record >= nrec) {
                return fail(err, err_size, "set %d: member %d is not a record type", s, mem->record);
            }
            n->nsort += mem->sort_count;
        }
    }
    // The image holds these counts and the row indexes in 16 bits, so 32767 is the limit. The
    // totals are compared as int, before allocate_rows narrows them.
    if (n->nfld > 32767 || n->nmem > 32767 || n->nsort > 32767 || n->nkp > 32767 ||
        nrec > 32767 || nset > 32767) {
        return fail(err, err_size, "too many rows");
    }
    return 0;
}

// The image's counts and its empty rows; false when out of memory.
bool allocate_rows(const dt_schema *schema, const row_counts &n, dt_dict_image *out)
{
    out->page_size = static_cast<int16_t>(schema->page_size);
    out->file_count = static_cast<int16_t>(schema->file_count);
    out->record_count = static_cast<int16_t>(schema->record_count);
    out->field_count = static_cast<int16_t>(n.nfld);
    out->set_count = static_cast<int16_t>(schema->set_count);
    out->member_count = static_cast<int16_t>(n.nmem);
    out->sort_count = static_cast<int16_t>(n.nsort);
    out->keypart_count = static_cast<int16_t>(n.nkp);
    out->files = rows<dt_file_row>(schema->file_count);
    out->records = rows<dt_record_row>(schema->record_count);
    out->fields = rows<dt_field_row>(n.nfld);
    out->sets = rows<dt_set_row>(schema->set_count);
    out->members = rows<dt_member_row>(n.nmem);
    out->sorts = rows<dt_sort_row>(n.nsort);
    out->keyparts = rows<dt_keypart_row>(n.nkp);
    // On false some tables may already exist. They hang in the image, so the caller's
    // dt_dict_release frees them.
    return out->files && out->records && out->fields && out->sets && out->members &&
           out->sorts && out->keyparts;
}

// The layout under way: the schema, the image, the first field row of each record type, the
// next field and key-part rows and key number, and the reason of a refusal (a status other
// than 0 is the length snprintf gave it).
struct layout {
    const dt_schema *schema;
    dt_dict_image *out;
    // Filled by lay_out_record and read by lay_out_sets to turn a field's position in its record
    // type into a field row. dt_dict_build allocates and frees it.
    int *first_field;
    // field_index stays on the first field of the current record type until that type is finished,
    // whereas keypart_index and key_number advance with each part and key. All three run on across
    // record types.
    int field_index, keypart_index, key_number;
    char reason[256];
};

// Slot header, optional-key bits, then the owner pointers of the sets that record type r
// owns and its member pointers: the offset where its data may start.
int place_pointers(layout *l, int r, int optional)
{
    const dt_schema *schema = l->schema;
    const int nset = schema->set_count;
    // One bit per optional key, rounded up to whole bytes: a stamped record type with 9 optional
    // keys starts its pointers at 14 + 2 = 16, an unstamped one without optional keys at 6.
    int pos = (schema->records[r].stamped ? 14 : 6) + (optional + 7) / 8;
    for (int s = 0; s < nset; s++) {
        const dt_schema_set *set = &schema->sets[s];
        if (set->owner == r) {
            l->out->sets[s].owner_offset = static_cast<int16_t>(pos);
            // An owner pointer takes 16 bytes in a stamped set and 12 otherwise. An unstamped type
            // with no optional keys that owns one stamped set and is a member of another has its
            // owner pointer at 6, its member pointer at 22 and its data from 34.
            pos += set->stamped ? 16 : 12;
        }
    }
    // mrow counts the members of all sets, matching or not, in the order lay_out_sets uses. If the
    // two orders differed, the offsets would land on the wrong member rows.
    for (int s = 0, mrow = 0; s < nset; s++) {
        const dt_schema_set *set = &schema->sets[s];
        for (int m = 0; m < set->member_count; m++, mrow++) {
            if (set->members[m].record == r) {
                l->out->members[mrow].member_offset = static_cast<int16_t>(pos);
                pos += 12;
            }
        }
    }
    return pos;
}

// The fields of record type r at their natural alignment (at most 4) in order from *pos;
// compound keys take no room, nor does a group, which spans the fields after it. Returns the
// status.
int place_fields(layout *l, int r, int *pos)
{
    const dt_schema_record *rec = &l->schema->records[r];
    dt_dict_image *out = l->out;
    // Field numbers in the schema count within the record type; adding field_index gives the row
    // in the image.
    const int field_index = l->field_index;
    char *reason = l->reason;
    const size_t reason_size = sizeof l->reason;
    int status = 0;
    int opt_number = 0;
    // group is the image row of the open group and group_left the number of its fields still to be
    // placed. At 0 no group is open.
    int group = -1, group_left = 0;
    for (int f = 0; f < rec->field_count; f++) {
        const dt_schema_field *sf = &rec->fields[f];
        dt_field_row *fld = &out->fields[field_index + f];
        // Refused because a compound key's offset is a key-part index and not a place in the slot,
        // and because only one group can be tracked at a time.
        if (group_left > 0 && (sf->type == 'k' || sf->type == 'g')) {
            status = snprintf(reason, reason_size, "field %d.%d: a group holds no key or group", r, f);
            break;
        }
        fld->key = is_key(sf->key) ? sf->key : 'n';
        fld->type = sf->type;
        fld->record = static_cast<int16_t>(r);
        for (int d = 0; d < 3; d++) {
            if (sf->dims[d] < 0) {
                // There is no break here, nor after the optional test below, so the loop goes on.
                // The status stays other than 0, though a later refusal may replace the text.
                status = snprintf(reason, reason_size, "field %d.%d: negative dimension", r, f);
            }
            fld->dims[d] = sf->dims[d];
        }
        fld->flags = static_cast<uint16_t>(sf->is_unsigned ? DT_FLD_UNSIGNED : 0);
        if (sf->optional) {
            if (!is_key(sf->key)) {
                status = snprintf(reason, reason_size, "field %d.%d: optional but not a key", r, f);
            }
            // Optional keys are numbered from 1 within the record type and the number is added in
            // steps of the unit: the third one adds 3 units. A field whose number is 0 is
            // therefore not optional.
            fld->flags = static_cast<uint16_t>(fld->flags + (++opt_number) * DT_FLD_OPTKEY_UNIT);
        }
        if (sf->type == 'k') {
            if (!is_key(sf->key) || sf->part_count < 1) {
                status = snprintf(reason, reason_size, "field %d.%d: compound key without parts", r, f);
                break;
            }
            // For a compound key offset holds the index of its first key-part row.
            // size_compound_keys finds the parts through it, and renumber_later in dict_remove.cpp
            // treats it the same way.
            fld->offset = static_cast<int16_t>(l->keypart_index);
            int at = 0;
            for (int p = 0; p < sf->part_count; p++) {
                const dt_schema_part *part = &sf->parts[p];
                // A part must be a field of the same record type and not itself a compound key. A
                // group may be a part.
                if (part->field < 0 || part->field >= rec->field_count ||
                    rec->fields[part->field].type == 'k') {
                    status = snprintf(reason, reason_size, "field %d.%d: bad key part %d", r, f, p);
                    // Leaves only the loop over the parts; the status set above is what makes the
                    // build fail in the end.
                    break;
                }
                dt_keypart_row *kp = &out->keyparts[l->keypart_index++];
                kp->key_field = static_cast<int16_t>(field_index + f);
                kp->part_field = static_cast<int16_t>(field_index + part->field);
                kp->offset = static_cast<int16_t>(at);
                kp->order = part->descending ? 'd' : 'a';
                // A part that comes later in the record type still has length 0 here, so this sum
                // is provisional until size_compound_keys repeats it.
                at += out->fields[field_index + part->field].length > 0
                          ? out->fields[field_index + part->field].length
                          : 0;
            }
            fld->length = static_cast<int16_t>(at);
            continue;
        }
        if (sf->type == 'g') {
            // The spanned fields must all exist behind the group. With 5 fields, a group at
            // position 2 may span 2 fields, as 2 + 2 is below 5, but not 3.
            if (sf->parts != nullptr || sf->part_count < 1 || f + sf->part_count >= rec->field_count) {
                status = snprintf(reason, reason_size, "field %d.%d: group without its fields", r, f);
                break;
            }
            for (int d = 0; d < 3; d++) {
                fld->dims[d] = 0;
            }
            // The group's own offset and length stay 0 for now and are filled in as its fields are
            // placed.
            group = field_index + f;
            group_left = sf->part_count;
            continue;
        }
        int elem = element_size(sf->type);
        if (elem == 0) {
            status = snprintf(reason, reason_size, "field %d.%d: type '%c' not supported", r, f, sf->type);
            break;
        }
        // Dimensions of 0 are unused and leave the length alone: 'i' with dimensions 3, 4, 0 takes
        // 4 * 3 * 4 = 48 bytes, and without dimensions 4.
        long length = elem;
        for (int d = 0; d < 3; d++) {
            if (sf->dims[d] > 0) {
                length *= sf->dims[d];
            }
        }
        // An 8-byte 'F' is aligned to 4 only. Rounding up moves a 4-byte field from position 7 to
        // 8, a 2-byte field from 7 to 8, and a 'c' not at all.
        int align = elem < 4 ? elem : 4;
        *pos = (*pos + align - 1) / align * align;
        // The end of the field is tested before offset and length are narrowed to 16 bits.
        if (*pos + length > 32767) {
            status = snprintf(reason, reason_size, "record type %d: slot too long", r);
            break;
        }
        fld->length = static_cast<int16_t>(length);
        fld->offset = static_cast<int16_t>(*pos);
        *pos += static_cast<int>(length);
        if (group_left > 0) {
            dt_field_row *g = &out->fields[group];
            fld->flags = static_cast<uint16_t>(fld->flags | DT_FLD_GROUPED);
            // The first field placed fixes the group's start, after that field's alignment, so
            // padding in front of it is not part of the group.
            if (g->length == 0) {
                g->offset = fld->offset;
            }
            // Measured from the group's start to the end of the newest field, so padding between
            // the fields counts: a 'c' at 6 and an 'i' at 8 give 12 - 6 = 6 bytes.
            g->length = static_cast<int16_t>(*pos - g->offset);
            group_left--;
        }
    }
    return status;
}

// Compound keys whose parts come after them: lengths and part offsets are known only now.
void size_compound_keys(layout *l, int r)
{
    const dt_schema_record *rec = &l->schema->records[r];
    dt_dict_image *out = l->out;
    // Needs place_fields to have finished the record type, and has to run before lay_out_files,
    // which sizes key slots by these lengths. Parts of 4 and 8 bytes get offsets 0 and 4 and give
    // a key of 12 bytes.
    for (int f = 0; f < rec->field_count; f++) {
        dt_field_row *fld = &out->fields[l->field_index + f];
        if (fld->type != 'k') {
            continue;
        }
        int at = 0;
        for (int p = 0; p < rec->fields[f].part_count; p++) {
            dt_keypart_row *kp = &out->keyparts[fld->offset + p];
            kp->offset = static_cast<int16_t>(at);
            at += out->fields[kp->part_field].length;
        }
        fld->length = static_cast<int16_t>(at);
    }
}

// Key files and key numbers of record type r's keys. Returns the status.
int number_keys(layout *l, int r)
{
    const dt_schema *schema = l->schema;
    const dt_schema_record *rec = &schema->records[r];
    // Numbers the keys in field order and carries on from the previous record type, so key numbers
    // have no gaps: after a type with 2 keys, the next type's first key is number 2.
    for (int f = 0; f < rec->field_count; f++) {
        dt_field_row *fld = &l->out->fields[l->field_index + f];
        if (fld->key == 'n') {
            continue;
        }
        const dt_schema_field *sf = &rec->fields[f];
        // The key file is checked only for fields that are keys, which is why a field without a
        // key may hold any number there.
        if (sf->key_file < 0 || sf->key_file >= schema->file_count ||
            schema->files[sf->key_file].type != 'k') {
            return snprintf(l->reason, sizeof l->reason, "field %d.%d: key file %d is not a key file", r, f, sf->key_file);
        }
        fld->key_file = sf->key_file;
        fld->key_number = static_cast<int16_t>(l->key_number++);
    }
    return 0;
}

// Record type r: slot header, owner and member pointers, then the data. Returns the status.
int lay_out_record(layout *l, int r)
{
    const dt_schema_record *rec = &l->schema->records[r];
    dt_record_row *row = &l->out->records[r];
    // Recorded before any step can fail or advance field_index, as the sets may refer to this
    // record type in any order.
    l->first_field[r] = l->field_index;
    int optional = 0;
    for (int f = 0; f < rec->field_count; f++) {
        if (rec->fields[f].optional) {
            optional++;
        }
    }
    // Limits the number that place_fields packs into the 16-bit field flags next to the other
    // flags.
    if (optional > 63) {
        return snprintf(l->reason, sizeof l->reason, "record type %d: more than 63 optional keys", r);
    }
    int pos = place_pointers(l, r, optional);
    const bool aligned = (l->schema->files[rec->file].flags & DT_SCHEMA_ALIGNED) != 0;
    if (aligned) {
        // With the aligned flag on the file the data starts at a multiple of 4: position 13
        // becomes 16.
        pos = (pos + 3) / 4 * 4;
    }
    const int data_start = pos;
    row->file = rec->file;
    row->data_offset = static_cast<int16_t>(pos);
    row->first_field = static_cast<int16_t>(l->field_index);
    // The system record is marked by a field count of -1. count_rows has made sure that it has no
    // fields, so no row is lost by this.
    row->field_count = static_cast<int16_t>(rec->system ? -1 : rec->field_count);
    row->flags = static_cast<uint8_t>((rec->stamped ? DT_REC_STAMPED : 0) |
                                      (rec->is_static ? DT_REC_STATIC : 0));
    int status = place_fields(l, r, &pos);
    if (aligned && status == 0) {
        // Rounds the length of the data up to a multiple of 4: data from 16 to 23 ends at 24.
        pos = data_start + (pos - data_start + 3) / 4 * 4;
    }
    if (status == 0) {
        // Compound lengths come first and key numbers after them, and both look up their rows
        // through field_index, which therefore advances only at the end.
        size_compound_keys(l, r);
        status = number_keys(l, r);
    }
    row->slot_len = static_cast<int16_t>(pos);
    l->field_index += rec->field_count;
    return status;
}

// Sets, their member rows and sort rows; the sort fields are flagged. Returns the status.
int lay_out_sets(layout *l)
{
    const dt_schema *schema = l->schema;
    dt_dict_image *out = l->out;
    int status = 0;
    // mrow and srow run on over all sets, so each set and member stores where its own rows begin.
    // The status in the condition is what ends the outer loop, since the break below leaves only
    // the loop over the sort fields.
    for (int s = 0, mrow = 0, srow = 0; s < schema->set_count && status == 0; s++) {
        const dt_schema_set *set = &schema->sets[s];
        dt_set_row *row = &out->sets[s];
        row->order = set->order;
        row->owner = set->owner;
        row->first_member = static_cast<int16_t>(mrow);
        row->member_count = static_cast<int16_t>(set->member_count);
        row->flags = set->stamped ? DT_SET_STAMPED : 0;
        for (int m = 0; m < set->member_count; m++, mrow++) {
            const dt_schema_member *mem = &set->members[m];
            dt_member_row *mr = &out->members[mrow];
            mr->record = mem->record;
            mr->first_sort = static_cast<int16_t>(srow);
            mr->sort_count = static_cast<int16_t>(mem->sort_count);
            for (int k = 0; k < mem->sort_count; k++, srow++) {
                // The schema gives the sort field by its position in the member's record type. If
                // that type's first field row is 7, position 2 becomes row 9.
                int pos = mem->sort_fields[k];
                if (pos < 0 || pos >= schema->records[mem->record].field_count) {
                    status = snprintf(l->reason, sizeof l->reason, "set %d: bad sort field %d", s, pos);
                    break;
                }
                out->sorts[srow].field = static_cast<int16_t>(l->first_field[mem->record] + pos);
                out->sorts[srow].set = static_cast<int16_t>(s);
                // Added to the flags that place_fields assigned, so the record types must all have
                // been laid out before this.
                out->fields[l->first_field[mem->record] + pos].flags |= DT_FLD_SORT;
            }
        }
    }
    return status;
}

// Files: slot length and slots per page from what they hold. Returns the status.
int lay_out_files(layout *l)
{
    const dt_schema *schema = l->schema;
    dt_dict_image *out = l->out;
    const int page = schema->page_size;
    for (int i = 0; i < schema->file_count; i++) {
        const dt_schema_file *sf = &schema->files[i];
        dt_file_row *row = &out->files[i];
        // The name must leave room for its ending zero in the fixed array of the row.
        if (sf->name == nullptr || strlen(sf->name) >= sizeof row->name) {
            return snprintf(l->reason, sizeof l->reason, "file %d: missing or too long name", i);
        }
        memcpy(row->name, sf->name, strlen(sf->name) + 1);
        row->desc = 0;
        row->state = 'c';
        row->type = sf->type;
        // Only the static flag reaches the image; the aligned flag has done its work in
        // lay_out_record.
        row->flags = static_cast<int16_t>(sf->flags & DT_FILE_STATIC);
        // A page size of 0 takes the schema's. A file may use smaller pages, but not larger ones
        // than the schema's page size.
        int psize = sf->page_size != 0 ? sf->page_size : page;
        if (psize < 64 || psize > page) {
            return snprintf(l->reason, sizeof l->reason, "file %d: page size %d outside 64..%d", i, psize, page);
        }
        row->page_size = static_cast<int16_t>(psize);
        int len = 0;
        if (sf->type == 'd') {
            // A data file's slots are as long as its longest record type, and at least 6 bytes
            // even when no record type is stored in it.
            len = 6;
            for (int r = 0; r < schema->record_count; r++) {
                if (out->records[r].file == i && out->records[r].slot_len > len) {
                    len = out->records[r].slot_len;
                }
            }
            // Four bytes of the page are not available for slots, and a remainder stays unused:
            // 512-byte pages with 50-byte slots hold 508 / 50 = 10.
            row->slots = static_cast<int16_t>((psize - 4) / len);
        } else if (sf->type == 'k') {
            // A key slot is 10 bytes plus the longest key in the file. With a longest key of 20
            // bytes the slot is 30, and a 512-byte page holds 502 / 30 = 16.
            len = 10;
            for (int f = 0; f < out->field_count; f++) {
                if (out->fields[f].key != 'n' && out->fields[f].key_file == i &&
                    10 + out->fields[f].length > len) {
                    len = 10 + out->fields[f].length;
                }
            }
            row->slots = static_cast<int16_t>((psize - 10) / len);
        } else {
            return snprintf(l->reason, sizeof l->reason, "file %d: type '%c' not 'd' or 'k'", i, sf->type);
        }
        row->slot_len = static_cast<int16_t>(len);
        // A 64-byte data page just passes with slots of 20 bytes, 60 / 20 = 3, and is refused with
        // 21.
        if (row->slots < 3) {
            return snprintf(l->reason, sizeof l->reason, "file %d: a page of %d bytes holds fewer than 3 slots of %d", i, psize, len);
        }
    }
    return 0;
}

}  // namespace

// Builds the image in a fixed order: check and count, allocate, lay out the record types, then the
// sets, then the files, each step reading what the earlier ones stored. On success the caller owns
// the rows and frees them with dt_dict_release; on failure the image comes back empty.
int dt_dict_build(const dt_schema *schema, dt_dict_image *out, char *err, size_t err_size)
{
    // Cleared first, so the image can be released on every path, even when only some of its tables
    // were allocated.
    memset(out, 0, sizeof *out);
    const int nfile = schema->file_count, nrec = schema->record_count;
    if (schema->page_size < 64) {
        return fail(err, err_size, "page size %d too small", schema->page_size);
    }
    if (nfile < 1 || nrec < 1 || nfile > 255) {
        return fail(err, err_size, "a schema needs 1 to 255 files and at least one record type");
    }
    row_counts n;
    if (count_rows(schema, &n, err, err_size) != 0) {
        return -1;
    }
    layout l = {schema, out, rows<int>(nrec), 0, 0, 0, ""};
    // The two allocations are tested together, and both are given back whichever of them failed.
    if (!allocate_rows(schema, n, out) || l.first_field == nullptr) {
        free(l.first_field);
        dt_dict_release(out);
        return fail(err, err_size, "out of memory");
    }
    int status = 0;
    for (int r = 0; r < nrec && status == 0; r++) {
        status = lay_out_record(&l, r);
    }
    // Parts of compound keys are flagged.
    for (int i = 0; i < n.nkp && status == 0; i++) {
        // Waits until all record types are done, because place_fields assigns a field's flags
        // afresh and would wipe the flag from a part that follows its key. A field used in several
        // keys simply gets the flag again.
        out->fields[out->keyparts[i].part_field].flags |= DT_FLD_COMPOUND;
    }
    if (status == 0) {
        status = lay_out_sets(&l);
    }
    if (status == 0) {
        status = lay_out_files(&l);
    }
    free(l.first_field);
    if (status != 0) {
        dt_dict_release(out);
        // The reason is passed as an argument and not as the format, since it can contain a
        // character from the schema, even a percent sign.
        return fail(err, err_size, "%s", l.reason);
    }
    return 0;
}

// On success the caller gets a buffer from calloc and must free it; on failure neither output is
// set.
int dt_dict_encode(const dt_dict_image *img, unsigned char **bytes, size_t *size)
{
    // The total must match the row sizes by which p advances below, or the writes would run past
    // the buffer.
    size_t total = DT_DICT_HEADER_SIZE + static_cast<size_t>(img->file_count) * DT_DICT_FILE_ROW +
                   static_cast<size_t>(img->record_count) * DT_DICT_RECORD_ROW +
                   static_cast<size_t>(img->field_count) * DT_DICT_FIELD_ROW +
                   static_cast<size_t>(img->set_count) * DT_DICT_SET_ROW +
                   static_cast<size_t>(img->member_count) * DT_DICT_MEMBER_ROW +
                   static_cast<size_t>(img->sort_count) * DT_DICT_SORT_ROW +
                   static_cast<size_t>(img->keypart_count) * DT_DICT_KEYPART_ROW;
    // Zeroed, so bytes that no statement below sets, such as the rest of a short file name, are
    // written as 0 and the same image gives the same bytes.
    unsigned char *buf = static_cast<unsigned char *>(calloc(1, total));
    if (buf == nullptr) {
        return -1;
    }
    unsigned char *p = buf;
    memcpy(p, dt_dict_version, 6);
    dt_put16(p + 6, img->page_size);
    const int counts[7] = {img->file_count,   img->record_count, img->field_count,
                           img->set_count,    img->member_count, img->sort_count,
                           img->keypart_count};
    // The seven counts fill bytes 8 to 21 of the header, in the order in which the tables follow
    // it.
    for (int k = 0; k < 7; k++) {
        dt_put16(p + 8 + 2 * k, counts[k]);
    }
    p += DT_DICT_HEADER_SIZE;
    for (int i = 0; i < img->file_count; i++, p += DT_DICT_FILE_ROW) {
        const dt_file_row *f = &img->files[i];
        // Copies at most one byte less than the array holds, so a zero always follows the name.
        // The fields are put at fixed positions one by one, which keeps the padding of the structs
        // out of the file.
        memcpy(p, f->name, strnlen(f->name, sizeof f->name - 1));
        dt_put16(p + 1026, f->desc);
        p[1028] = static_cast<unsigned char>(f->state);
        p[1029] = static_cast<unsigned char>(f->type);
        dt_put16(p + 1030, f->slots);
        dt_put16(p + 1032, f->slot_len);
        dt_put16(p + 1034, f->page_size);
        dt_put16(p + 1036, f->flags);
    }
    for (int i = 0; i < img->record_count; i++, p += DT_DICT_RECORD_ROW) {
        const dt_record_row *r = &img->records[i];
        dt_put16(p, r->file);
        dt_put16(p + 2, r->slot_len);
        dt_put16(p + 4, r->data_offset);
        dt_put16(p + 6, r->first_field);
        dt_put16(p + 8, r->field_count);
        p[10] = r->flags;
    }
    for (int i = 0; i < img->field_count; i++, p += DT_DICT_FIELD_ROW) {
        const dt_field_row *f = &img->fields[i];
        p[0] = static_cast<unsigned char>(f->key);
        p[1] = static_cast<unsigned char>(f->type);
        dt_put16(p + 2, f->length);
        dt_put16(p + 4, f->dims[0]);
        dt_put16(p + 6, f->dims[1]);
        dt_put16(p + 8, f->dims[2]);
        dt_put16(p + 10, f->key_file);
        dt_put16(p + 12, f->key_number);
        dt_put16(p + 14, f->offset);
        dt_put16(p + 16, f->record);
        dt_put16(p + 18, f->flags);
    }
    for (int i = 0; i < img->set_count; i++, p += DT_DICT_SET_ROW) {
        const dt_set_row *s = &img->sets[i];
        dt_put16(p, s->order);
        dt_put16(p + 2, s->owner);
        dt_put16(p + 4, s->owner_offset);
        dt_put16(p + 6, s->first_member);
        dt_put16(p + 8, s->member_count);
        p[10] = s->flags;
    }
    for (int i = 0; i < img->member_count; i++, p += DT_DICT_MEMBER_ROW) {
        const dt_member_row *m = &img->members[i];
        dt_put16(p, m->record);
        dt_put16(p + 2, m->member_offset);
        dt_put16(p + 4, m->first_sort);
        dt_put16(p + 6, m->sort_count);
    }
    for (int i = 0; i < img->sort_count; i++, p += DT_DICT_SORT_ROW) {
        dt_put16(p, img->sorts[i].field);
        dt_put16(p + 2, img->sorts[i].set);
    }
    for (int i = 0; i < img->keypart_count; i++, p += DT_DICT_KEYPART_ROW) {
        const dt_keypart_row *k = &img->keyparts[i];
        dt_put16(p, k->key_field);
        dt_put16(p + 2, k->part_field);
        dt_put16(p + 4, k->offset);
        dt_put16(p + 6, k->order);
    }
    *bytes = buf;
    *size = total;
    return 0;
}

int dt_dict_write(const char *path, const dt_dict_image *image, char *err, size_t err_size)
{
    unsigned char *bytes;
    size_t size;
    if (dt_dict_encode(image, &bytes, &size) != 0) {
        return fail(err, err_size, "out of memory");
    }
    // An existing file is emptied at this point, before anything is written. The image has been
    // encoded by then, so running out of memory leaves the old file untouched.
    int fd = fos_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Saved because free, and fos_close further down, may change errno before the message is
        // made.
        int e = errno;
        free(bytes);
        return fail(err, err_size, "cannot create %s: %s", path, strerror(e));
    }
    // Writing fewer bytes than asked counts as a failure too, not only a result of -1.
    if (fos_write(fd, bytes, size) != static_cast<ssize_t>(size)) {
        int e = errno;
        fos_close(fd);
        free(bytes);
        return fail(err, err_size, "cannot write %s: %s", path, strerror(e));
    }
    free(bytes);
    // The result of closing is checked because a write error may show up only then.
    if (fos_close(fd) != 0) {
        return fail(err, err_size, "cannot close %s: %s", path, strerror(errno));
    }
    return 0;
}

// A failed build has already released its image, so the first return leaves nothing to free. After
// that the image is released whether or not the write succeeded, and the write's status is
// returned.
int dt_dict_write_schema(const char *path, const dt_schema *schema, char *err, size_t err_size)
{
    dt_dict_image image;
    if (dt_dict_build(schema, &image, err, err_size) != 0) {
        return -1;
    }
    int status = dt_dict_write(path, &image, err, err_size);
    dt_dict_release(&image);
    return status;
}
