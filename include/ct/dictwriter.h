// Dictionary writer: lays out a database schema given in code and writes it as a ".dbd"
// dictionary file that the engine's loader reads.
//
// The caller describes files, record types (with their fields), sets (with their member
// types and sort fields) and compound keys; the writer computes every slot layout (type
// word, address, stamps, optional-key bits, owner and member pointers, data), the slot and
// key-entry lengths and the slots per page, and numbers the rows as the format wants.
//
//   static const dt_schema_field person_fields[] = {
//       {'c', {32}, 'u', 1},          // name: 32 characters, unique key in file 1
//       {'i', {},   'n'},             // age
//   };
//   static const dt_schema_record records[] = {{0, person_fields, 2}};
//   static const dt_schema_file files[] = {{"people.dat", 'd'}, {"people.key", 'k'}};
//   dt_schema schema = {1024, files, 2, records, 1};
//   dt_dict_write_schema("people.dbd", &schema, err, sizeof err);
#pragma once

#include <cstddef>
#include <cstdint>

#include "ct/dictformat.h"

// A data file's flag for the writer alone (not stored in the dictionary): the data part of
// every record type in the file starts on a 4-byte boundary of its slot and its length is a
// multiple of 4, so that a struct with natural alignment is the data part byte for byte.
enum { DT_SCHEMA_ALIGNED = 0x100 };

struct dt_schema_file {
    const char *name;   // file name as the dictionary gives it (relative or absolute)
    char type;          // 'd' data file, 'k' key file
    int16_t flags;      // DT_FILE_STATIC, DT_SCHEMA_ALIGNED or 0
    int16_t page_size;  // 0 = the schema's page size
};

// One part of a compound key: a field of the same record type, by its position.
struct dt_schema_part {
    int16_t field;
    bool descending;
};

// A group ('g', parts null, part_count N) is a structured field made of the N fields that
// follow it (neither keys nor groups): it takes no room of its own, its offset and length span
// theirs, and they are marked as its elements. A group is read and written whole like any field
// and compares element by element; it can be a key.
struct dt_schema_field {
    char type;             // 'c' character, 's' 16-bit, 'i' and 'l' 32-bit, 'f' float,
                           // 'F' double, 'd' db_address, 'k' compound key, 'g' group
    int16_t dims[3];       // dimensions, 0 = none ('c' with dims {32} is a 32-byte string)
    char key;              // 'n' (or 0) no key, 'u' unique key, 'd' duplicates allowed
    int16_t key_file;      // schema file index of the key file (keys only)
    bool optional;         // optional key (stored in its key file only on request)
    bool is_unsigned;
    const dt_schema_part *parts;  // compound key ('k') parts
    int part_count;               // 'k': parts; 'g': the number of fields in the group
};

struct dt_schema_record {
    int16_t file;                  // schema file index of its data file
    const dt_schema_field *fields;
    int field_count;
    bool stamped;                  // creation and update stamps
    bool is_static;
    bool system;                   // the system record type (no fields, slot 1 of its file)
};

struct dt_schema_member {
    int16_t record;                // schema record index of the member type
    const int16_t *sort_fields;    // field positions within the member type
    int sort_count;
};

struct dt_schema_set {
    char order;                    // set order letter ('f' first, 'l' last, 'a' ascending, ...)
    int16_t owner;                 // schema record index of the owner type
    const dt_schema_member *members;
    int member_count;
    bool stamped;
};

struct dt_schema {
    int16_t page_size;             // page size of the database's files
    const dt_schema_file *files;
    int file_count;
    const dt_schema_record *records;
    int record_count;
    const dt_schema_set *sets;
    int set_count;
};

// A dictionary in memory: its header values and rows in the file's own numbering.
struct dt_dict_image {
    int16_t page_size;
    int16_t file_count, record_count, field_count, set_count, member_count, sort_count,
        keypart_count;
    dt_file_row *files;
    dt_record_row *records;
    dt_field_row *fields;
    dt_set_row *sets;
    dt_member_row *members;
    dt_sort_row *sorts;
    dt_keypart_row *keyparts;
};

// Lays out a schema. 0, or -1 with a reason in err (when err is not null); the image then
// holds nothing. Release a built image with dt_dict_release.
int dt_dict_build(const dt_schema *schema, dt_dict_image *out, char *err, size_t err_size);
void dt_dict_release(dt_dict_image *image);

// The bytes of a dictionary file for an image, in a heap block the caller frees with
// free(). 0, or -1 when memory runs out.
int dt_dict_encode(const dt_dict_image *image, unsigned char **bytes, size_t *size);

// Writes an image (or a schema) as the dictionary file path. 0, or -1 with a reason in err.
int dt_dict_write(const char *path, const dt_dict_image *image, char *err, size_t err_size);
int dt_dict_write_schema(const char *path, const dt_schema *schema, char *err, size_t err_size);
