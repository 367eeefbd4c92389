// Dictionary file format (the database name followed by ".dbd"): a 22-byte header, then
// the file, record-type, field, set, member, sort and key-part tables with no gaps. All
// integers are little-endian. The row structs below are also the engine's in-memory rows;
// in a file, every index a row holds counts from 0 within that dictionary.
#pragma once

#include <cstdint>

// Capacity (including the NUL) of a file row's name.
enum {
    DT_FILE_NAME_CAP = 1026,
};

// On-disk sizes.
enum {
    DT_DICT_HEADER_SIZE = 22,
    DT_DICT_FILE_ROW = 1038,
    DT_DICT_RECORD_ROW = 12,
    DT_DICT_FIELD_ROW = 20,
    DT_DICT_SET_ROW = 12,
    DT_DICT_MEMBER_ROW = 8,
    DT_DICT_SORT_ROW = 4,
    DT_DICT_KEYPART_ROW = 8,
};

// Version text at the start of every dictionary: "V3.00" and the byte 0x1A.
extern const char dt_dict_version[6];

// File row. While loaded: desc is the open descriptor or -1, state 'o' or 'c'.
struct dt_file_row {
    char name[DT_FILE_NAME_CAP];  // path (after loading: with directory and working dir)
    int16_t desc;                 // open descriptor, -1 when closed
    char state;                   // 'c' closed, 'o' open
    char type;                    // 'd' data, 'k' key, 'o' overflow (added by the engine)
    int16_t slots;                // data: slots per page; key: entries per node
    int16_t slot_len;             // data: slot length; key: entry length
    int16_t page_size;            // bytes
    int16_t flags;                // DT_FILE_* below
};
enum {
    DT_FILE_WRITTEN = 0x1,   // written since the last sync (engine only)
    DT_FILE_STATIC = 0x2,    // static file (from the dictionary)
    DT_FILE_JOURNAL = 0x8,   // has journal entries in the running transaction (engine only)
};

// Record-type row.
struct dt_record_row {
    int16_t file;         // task file index of its data file
    int16_t slot_len;     // bytes
    int16_t data_offset;  // offset of the data in the slot
    int16_t first_field;  // task field index
    int16_t field_count;  // -1 marks the system record type
    uint8_t flags;        // DT_REC_* below
};
enum { DT_REC_STAMPED = 0x1, DT_REC_STATIC = 0x2 };

// Field row.
struct dt_field_row {
    char key;             // 'n' no key, 'u' unique key, any other letter duplicates allowed
    char type;            // type letter ('c', 's', 'i', 'l', 'f', 'F', 'd', 'g', 'k', ...)
    int16_t length;       // bytes
    int16_t dims[3];      // dimensions, 0 = none
    int16_t key_file;     // task file index of the key file (keys only)
    int16_t key_number;   // task-wide key number (keys only)
    int16_t offset;       // offset in the slot; compound key: task index of its first key part
    int16_t record;       // task record-type index
    uint16_t flags;       // attribute bits; flags / 1024 = optional-key number + 1
};
enum {
    DT_FLD_SORT = 0x1,       // sort field of some set
    DT_FLD_GROUPED = 0x2,    // element of the group field before it
    DT_FLD_UNSIGNED = 0x4,
    DT_FLD_COMPOUND = 0x10,  // part of a compound key
    DT_FLD_OPTKEY_UNIT = 1024,
};

// Set row.
struct dt_set_row {
    int16_t order;         // set order letter
    int16_t owner;         // task record-type index of the owner
    int16_t owner_offset;  // offset of the owner pointer in the owner's slot
    int16_t first_member;  // task member-row index
    int16_t member_count;
    uint8_t flags;         // DT_SET_STAMPED
};
enum { DT_SET_STAMPED = 0x1 };

// Member row.
struct dt_member_row {
    int16_t record;          // task record-type index of the member type
    int16_t member_offset;   // offset of the member pointer in the member's slot
    int16_t first_sort;      // task sort-row index
    int16_t sort_count;
};

// Sort row.
struct dt_sort_row {
    int16_t field;  // task field index
    int16_t set;    // task set index
};

// Key-part row of a compound key; the rows of one key are consecutive.
struct dt_keypart_row {
    int16_t key_field;   // task field index of the compound key
    int16_t part_field;  // task field index of the part
    int16_t offset;      // offset of the part in the compound key value
    int16_t order;       // 'd' (100) descending, any other value ascending
};

