// The view database layer's messages: its one message table `_skiff_ostra_db_skfdb_msg_table`
// (catalog "skfdb_lib", component "skiff_ostra_db", set 4), the indices of its texts, and the
// two ways they are printed.
// - Catalog entries (SKF_CAT_*) sit at their catalog index; the layer's other texts (SKF_MSG_*)
//   follow the catalog's last entry. Catalog numbers are the index plus one.
// - Every message of the layer goes through skf_db_msg, and every internal-error report through
//   skf_db_int_error, which names the layer's source unit and the line of its caller.
// - A trailing "%s" of the catalog's failure texts takes the status text (tbs_strerror);
//   identifiers are printed in their dotted form.
#pragma once

#include "ks/imsg.h"

// The component of the layer's messages, traces and internal-error reports.
#define SKF_DB_COMPONENT "skiff_ostra_db"
// The source unit that the layer's internal-error reports name.
#define SKF_DB_SOURCE_UNIT "lib/wadi/tarn_agent/lib/skfdb/skiff_ostra_db"

extern const imsg_msg_table_t _skiff_ostra_db_skfdb_msg_table;

enum skf_db_msg_index {
    SKF_CAT_LINK = 12,                  // "Link of %s in dbid 0x%lx failed: %s\n"
    SKF_CAT_VOB_DELETE = 14,            // "db_vob_delete of %s, failed: %s\n"
    SKF_CAT_VOB_CREATE = 15,            // "db_vob_create of %s at %s, failed: %s\n"
    SKF_CAT_VOB_READ = 16,              // "db_vob_read of %s, failed: %s\n"
    SKF_CAT_VOB_UPDATE = 17,            // "db_vob_update of dbid 0x%lx with %s, failed: %s\n"
    SKF_CAT_INODE_WRITE_TEXT = 18,      // "Inode_write_text of 0x%lx failed: %s\n"
    SKF_CAT_DIR_CREATE = 22,            // "Dir_create of dbid 0x%lx failed: %s\n"
    SKF_CAT_DIR_DELETE = 23,            // "Dir_delete dbid 0x%lx failed: %s\n"
    SKF_CAT_DIR_ENTRY_STATE_SET = 26,   // "Dir_entry_state_set of %s from dbid 0x%lx failed: %s\n"
    SKF_CAT_INODE_SET_OID = 27,         // "Inode_set_oid of dbid 0x%lx failed: %s\n"
    SKF_CAT_INODE_FIND_PARENT = 28,     // "Inode_find_parent of dbid 0x%lx failed: %s\n"
    SKF_CAT_DIR_LOOKUP = 29,            // "Dir_lookup of dbid 0x%lx failed: %s\n"
    SKF_CAT_DIR_ENTRY_LOOKUP = 30,      // "Dir_entry_lookup of %s in dbid 0x%lx failed: %s\n"
    SKF_CAT_READDIR = 31,               // "Readdir from dbid 0x%lx failed: %s\n"
    SKF_CAT_DIR_EMPTY = 32,             // "Dir empty check of dbid 0x%lx failed: %s\n"
    SKF_CAT_FIND_PARENT = 33,           // "Find parent from dbid 0x%lx failed: %s\n"
    SKF_CAT_DIR_ENTRY_CREATE = 34,      // "Dir_entry_create of %s in dbid 0x%lx failed: %s\n"
    SKF_CAT_DIR_ENTRY_DELETE = 35,      // "Dir_entry_delete failed: %s\n"
    SKF_CAT_INODE_LOOKUP_OID = 37,      // "Inode_lookup_oid of %s failed: %s\n"
    SKF_CAT_INODE_READ_TEXT = 38,       // "Inode_read_text of 0x%lx failed: %s\n"
    SKF_CAT_INODE_DELETE = 39,          // "Inode_delete of dbid 0x%lx failed: %s\n"
    SKF_CAT_INODE_REWRITE = 40,         // "Inode_rewrite of dbid 0x%lx failed: %s\n"
    SKF_CAT_INODE_CREATE = 41,          // "Inode_create of %s failed: %s\n"
    SKF_CAT_CR_GET_READ = 46,           // "db_cr_get read from %s at 0x%lx for %ld failed:%s\n"
    SKF_CAT_CR_CREATE_WRITE = 47,       // "db_cr_create write into %s at 0x%lx for %ld failed:%s\n"
    SKF_CAT_EXITED = 66,                // "%s exited with status %d\n"
    SKF_CAT_CR_NO_SPACE = 67,           // "Not enough space %ld for cr %ld\n"
    SKF_CAT_CR_CREATE = 69,             // "db_cr_create of %s failed: %s\n"
    SKF_CAT_BYTES_READ = 70,            // "db_bytes_read failed: %s\n"
    SKF_CAT_BYTES_CMP = 71,             // "db_bytes_cmp failed: %s\n"
    SKF_CAT_BYTES_DELETE = 72,          // "db_bytes_delete failed: %s\n"
    SKF_CAT_BYTES_CREATE = 73,          // "db_bytes_create failed: %s\n"
    SKF_CAT_DIR_STRING_READ = 74,       // "db dir_string_read failed: %s\n"
    SKF_CAT_DUPLICATE_INODE = 77,       // "Duplicate DB_INODE for %s\n"
    SKF_CAT_UNEXPECTED_TYPE = 78,       // "Unexpected record type(%d) for view dbid 0x%lx\n"
    SKF_CAT_INVENTORY = 79,             // "db_inventory at offset 0x%lx failed: %s\n"
    SKF_CAT_CR_GET = 80,                // "db_cr_get of %s failed: %s\n"
    SKF_CAT_CR_RM_VOB_REF = 81,         // "db_cr_rm_vob_ref from %s failed: %s\n"
    SKF_CAT_CR_DISCON = 82,             // "db_cr_discon of dba 0x%lx failed: %s\n"
    SKF_CAT_BYTES_SHORT = 83,           // "db_bytes came up short for dba 0x%lx\n"
    SKF_CAT_BYTES_EXTRA = 84,           // "db_bytes came up with extra for dba 0x%lx\n"
    SKF_CAT_BYTES_OWNER = 85,           // "db_bytes_inconsistent_owner (0x%lx) for dba 0x%lx\n"
    SKF_CAT_CR_ADD_REF = 86,            // "db_cr_add_ref to %s failed: %s\n"
    SKF_CAT_VOB_ADD_REF = 87,           // "db_vob_add_ref to vob_dba 0x%lx, failed: %s\n"
    SKF_CAT_VOB_RM_REF = 88,            // "db_vob_rm_ref to vob_dba 0x%lx, failed: %s\n"
    SKF_CAT_VOB_GET_UUID = 89,          // "db_vob_get_uuid to vob_dba 0x%lx, failed: %s\n"
    SKF_CAT_VOB_FIND = 90,              // "db_vob_find of %s, failed: %s\n"
    SKF_CAT_CR_ADD_VOB_REF = 91,        // "db_cr_add_vob_ref to %s failed: %s\n"
    SKF_CAT_CR_RM_REF = 92,             // "db_cr_rm_ref from %s failed: %s\n"
    SKF_CAT_CR_CRC = 93,                // "db_cr_get of dba 0x%lx failed: CRC error 0x%lx was..."
    SKF_CAT_CR_READ = 94,               // "db_cr_read of dba 0x%lx failed: %s\n"
    SKF_CAT_FSCK_CRS = 95,              // "db_fsck_crs failed: %s\n"
    SKF_CAT_CHANGE_VOB_OID = 96,        // "db_change_vob_oid failed: %s\n"
    SKF_CAT_VOB_SETWORK_FLAGS = 97,     // "db_vob_set_setwork_flags failed: %s\n"
    SKF_CAT_CR_RM_BUILD_SESSION = 101,  // "db_cr_rm_build_session of %x failed: %s\n"
    SKF_CAT_VOB_HLINK_FLAGS = 102,      // "db_vob_set_hlink_flags failed: %s\n"
    SKF_CAT_INODE_STRANDED = 120,       // "db_mark_inode_stranded marking failed.\n"
    SKF_CAT_GET_DOS = 121,              // "db_get_dos at offset 0x%lx failed: %s.\n"
    SKF_CAT_DOS_FOUND = 122,            // "db_dos_found failed for do with OID = %s: %s.\n"
    SKF_CAT_DIR_ENTRY_HIJACK = 123,     // "Dir_entry_hijack of %s from dbid 0x%lx failed: %s\n"
    SKF_CAT_DIR_ENTRY_HIJACK_GET = 124, // "Dir_entry_hijack_get of %s from dbid 0x%lx failed: %s\n"
    // The layer's own texts.
    SKF_MSG_OPEN_FILE = 125,             // "Unable to open file "%s": %s.\n"
    SKF_MSG_READ_FILE = 126,             // "Unable to read file "%s": %s.\n"
    SKF_MSG_WRITE_FILE = 127,            // "Unable to write file "%s": %s.\n"
    SKF_MSG_CLOSE_FILE = 128,            // "Unable to close file "%s": %s.\n"
    SKF_MSG_CREATE_FILE = 129,           // "Unable to create file "%s": %s.\n"
    SKF_MSG_ACCESS = 130,                // "Unable to access "%s": %s.\n"
    SKF_MSG_CREATE_DIR = 131,            // "Unable to create directory "%s": %s.\n"
    SKF_MSG_OP_FAILED = 132,             // "Operation "%s" failed: %s.\n"
    SKF_MSG_WRONG_SCHEMA = 133,          // "Wrong DB schema version %d, should be %d\n"
    SKF_MSG_INTERNAL_DB = 134,           // "Internal VIEW DB error, operation '%s' on object '%..."
    SKF_MSG_NO_COMPONENT = 135,          // "could not locate view database component (op '%s')\n"
    SKF_MSG_NO_COMPONENT_OBJ = 136,      // "could not locate view database component '%s' (op '..."
    SKF_MSG_STRING_TOO_SMALL = 137,      // "String buffer too small.\n"
    SKF_MSG_NO_MEMORY = 138,             // "Unable to malloc storage.\n"
    SKF_MSG_DICT_RECORD_TYPES = 139,     // "The view database dictionary has %d record types, s..."
    SKF_MSG_DICT_RECORD_LENGTH = 140,    // "The view database dictionary gives record type %d %..."
    SKF_MSG_FUTURE_MTIME = 141,          // "fixing up mtime due to futuristic VOB\n"
    SKF_MSG_DIR_VER_ENT_TYPE = 142,      // "**Wrong type in dir_ver_ent set.\n"
    SKF_MSG_NOT_IN_ELEM_VER_SET = 143,   // "*** not in VNS_ELEM_VER_SET set.\n"
    SKF_MSG_FIND_CHECKOUTS = 144,        // "db_find_checkouts failed: %s\n"
    SKF_MSG_DUMP_TEXT_TOO_LONG = 145,    // "Inode_read_text of 0x%lx failed: text length %lu is..."
    SKF_MSG_DUMP_NAME_TOO_LONG = 146,    // "db dir_string_read failed: name length %lu is above..."
    SKF_MSG_DUMP_NO_VIEW_RECORD = 147,   // "The view database has no view record.\n"
    SKF_MSG_DUMP_SCOPE_NAME_TOO_LONG = 148, // "Scope of dbid 0x%lx left out: name length %lu is..."
    SKF_MSG_DUMP_CR_MEMBERS = 149,       // "Configuration record of dbid 0x%lx left out: %s hol..."
    SKF_MSG_DUMP_SID_TOO_LONG = 150,     // "Inode_read of dbid 0x%lx failed: %s identifier leng..."
    SKF_MSG_DUMP_DIR_CYCLE = 151,        // "Directory version %u of VOB dbid 0x%lx lies inside ..."
    SKF_MSG_DUMP_UNKNOWN_KIND = 152,     // "Entry dbid 0x%lx of kind %u in directory version %u..."
    SKF_MSG_DUMP_VOB_NAME_TOO_LONG = 153, // "db_vob_read of dba 0x%lx, failed: name length %lu ..."
    SKF_MSG_DUMPING_DB = 154,            // "Dumping DB %s\n"
    SKF_MSG_DUMP_NO_HEADER = 155,        // "Dump file "%s" does not begin with its header line.\n"
    SKF_MSG_DUMP_NO_EOF = 156,           // "Dump file "%s" does not end with "Eof": the dump is ..."
    SKF_MSG_REMOVE_FILE = 157,           // "Unable to remove file "%s": %s.\n"
    SKF_MSG_BEING_DUMPED = 158,          // "View "%s" is being dumped by process %d: ...\n"
    SKF_MSG_BEING_DUMPED_BY = 159,       // "View "%s" is being dumped by another process: ...\n"
    // The dump loader.
    SKF_MSG_LOADING_DB = 160,            // "Loading DB %s\n"
    SKF_MSG_LOAD_DECODE = 161,           // "Unable to decode record at line %d\n"
    SKF_MSG_LOAD_FILE_NUMBER = 162,      // "Load file number mismatch, expecting %d:%xl, got %d:%xl\n"
    SKF_MSG_LOAD_VOB = 163,              // "Unable to load vob record %s:%s\n"
    SKF_MSG_LOAD_INODE = 164,            // "Unable to load inode %s\n"
    SKF_MSG_LOAD_MODE = 165,             // "Invalid mode %ld\n"
    SKF_MSG_LOAD_FTYPE = 166,            // "Invalid ftype %d\n"
    SKF_MSG_LOAD_MTYPE = 167,            // "Invalid mtype %ld\n"
    SKF_MSG_LOAD_NO_VOB = 168,           // "Unable to find vob %s\n"
    SKF_MSG_LOAD_NO_DIR = 169,           // "Dir not found %s\n"
    SKF_MSG_LOAD_NO_OBJECT = 170,        // "Object not found %s\n"
    SKF_MSG_LOAD_NAME = 171,             // "Unable to load name %s->%s\n"
    SKF_MSG_LOAD_CR = 172,               // "Unable to load cr %s\n"
    SKF_MSG_LOAD_SETWORK = 173,          // "Unable to load setwork\n"
    SKF_MSG_LOAD_REMOVE = 174,           // "Unable to remove "%s": %s.\n"
    // Damaged databases and links in the view directory.
    SKF_MSG_DAMAGED_TYPE = 175,          // "Record of dbid 0x%lx holds type %d, not %d: the vi..."
    SKF_MSG_LINK_REFUSED = 176,          // "Unable to open file "%s": it, or a directory on it..."
    SKF_MSG_DUMP_DIR_TOO_MANY = 177,     // "Directory version %u of VOB dbid 0x%lx holds more ..."
    SKF_MSG_DUMP_LEFT_OUT = 178,         // "%s of entry dbid 0x%lx in VOB dbid 0x%lx left out ..."
    SKF_MSG_DUMP_ROOT_LEFT_OUT = 179,    // "Root directory version %u of VOB dbid 0x%lx left o..."
    SKF_MSG_COUNT
};

// Prints the message of the index as the imsg type (IMSG_ERROR, IMSG_WARNING, IMSG_INFO,
// IMSG_TRACE), with its printf-style arguments.
void skf_db_msg(int type, int index, ...);

// Reports an internal error (tbs_log_int_error) with the message of the index and its arguments,
// at line of the layer's source unit; callers pass their own __LINE__.
void skf_db_int_error(int line, int index, ...);
