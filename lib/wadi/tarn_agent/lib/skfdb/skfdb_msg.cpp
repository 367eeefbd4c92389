// The view database layer's one message table and the printing of its messages.
#include "skfdb_msg.h"

#include <stdarg.h>

#include "tbs/product.h"

namespace {

// A text is found by its position alone: the number in the comment beside it is for the reader,
// and the compiler doesn't check it. Taking out or inserting an entry in the middle would give
// every later index its neighbour's text, so a new text goes at the end and the count grows with
// it. The conversions fix what a caller passes: entry 134 needs two strings, an int and a string,
// in that order. Since a call names only an index, changing a conversion here means changing the
// callers that use that index.
const char *const skf_db_msg_texts[] = {
    /*   0 */ "",
    /*   1 */ "",
    /*   2 */ "",
    /*   3 */ "",
    /*   4 */ "",
    /*   5 */ "",
    /*   6 */ "",
    /*   7 */ "",
    /*   8 */ "",
    /*   9 */ "",
    /*  10 */ "",
    /*  11 */ "",
    /*  12 */ "Link of %s in dbid 0x%lx failed: %s\n",
    /*  13 */ "",
    /*  14 */ "db_vob_delete of %s, failed: %s\n",
    /*  15 */ "db_vob_create of %s at %s, failed: %s\n",
    /*  16 */ "db_vob_read of %s, failed: %s\n",
    /*  17 */ "db_vob_update of dbid 0x%lx with %s, failed: %s\n",
    /*  18 */ "Inode_write_text of 0x%lx failed: %s\n",
    /*  19 */ "",
    /*  20 */ "",
    /*  21 */ "",
    /*  22 */ "Dir_create of dbid 0x%lx failed: %s\n",
    /*  23 */ "Dir_delete dbid 0x%lx failed: %s\n",
    /*  24 */ "",
    /*  25 */ "",
    /*  26 */ "Dir_entry_state_set of %s from dbid 0x%lx failed: %s\n",
    /*  27 */ "Inode_set_oid of dbid 0x%lx failed: %s\n",
    /*  28 */ "Inode_find_parent of dbid 0x%lx failed: %s\n",
    /*  29 */ "Dir_lookup of dbid 0x%lx failed: %s\n",
    /*  30 */ "Dir_entry_lookup of %s in dbid 0x%lx failed: %s\n",
    /*  31 */ "Readdir from dbid 0x%lx failed: %s\n",
    /*  32 */ "Dir empty check of dbid 0x%lx failed: %s\n",
    /*  33 */ "Find parent from dbid 0x%lx failed: %s\n",
    /*  34 */ "Dir_entry_create of %s in dbid 0x%lx failed: %s\n",
    /*  35 */ "Dir_entry_delete failed: %s\n",
    /*  36 */ "",
    /*  37 */ "Inode_lookup_oid of %s failed: %s\n",
    /*  38 */ "Inode_read_text of 0x%lx failed: %s\n",
    /*  39 */ "Inode_delete of dbid 0x%lx failed: %s\n",
    /*  40 */ "Inode_rewrite of dbid 0x%lx failed: %s\n",
    /*  41 */ "Inode_create of %s failed: %s\n",
    /*  42 */ "",
    /*  43 */ "",
    /*  44 */ "",
    /*  45 */ "",
    /*  46 */ "db_cr_get read from %s at 0x%lx for %ld failed:%s\n",
    /*  47 */ "db_cr_create write into %s at 0x%lx for %ld failed:%s\n",
    /*  48 */ "",
    /*  49 */ "",
    /*  50 */ "",
    /*  51 */ "",
    /*  52 */ "",
    /*  53 */ "",
    /*  54 */ "",
    /*  55 */ "",
    /*  56 */ "",
    /*  57 */ "",
    /*  58 */ "",
    /*  59 */ "",
    /*  60 */ "",
    /*  61 */ "",
    /*  62 */ "",
    /*  63 */ "",
    /*  64 */ "",
    /*  65 */ "",
    /*  66 */ "%s exited with status %d\n",
    /*  67 */ "Not enough space %ld for cr %ld\n",
    /*  68 */ "",
    /*  69 */ "db_cr_create of %s failed: %s\n",
    /*  70 */ "db_bytes_read failed: %s\n",
    /*  71 */ "db_bytes_cmp failed: %s\n",
    /*  72 */ "db_bytes_delete failed: %s\n",
    /*  73 */ "db_bytes_create failed: %s\n",
    /*  74 */ "db dir_string_read failed: %s\n",
    /*  75 */ "",
    /*  76 */ "",
    /*  77 */ "Duplicate DB_INODE for %s\n",
    /*  78 */ "Unexpected record type(%d) for view dbid 0x%lx\n",
    /*  79 */ "db_inventory at offset 0x%lx failed: %s\n",
    /*  80 */ "db_cr_get of %s failed: %s\n",
    /*  81 */ "db_cr_rm_vob_ref from %s failed: %s\n",
    /*  82 */ "db_cr_discon of dba 0x%lx failed: %s\n",
    /*  83 */ "db_bytes came up short for dba 0x%lx\n",
    /*  84 */ "db_bytes came up with extra for dba 0x%lx\n",
    /*  85 */ "db_bytes_inconsistent_owner (0x%lx) for dba 0x%lx\n",
    /*  86 */ "db_cr_add_ref to %s failed: %s\n",
    /*  87 */ "db_vob_add_ref to vob_dba 0x%lx, failed: %s\n",
    /*  88 */ "db_vob_rm_ref to vob_dba 0x%lx, failed: %s\n",
    /*  89 */ "db_vob_get_uuid to vob_dba 0x%lx, failed: %s\n",
    /*  90 */ "db_vob_find of %s, failed: %s\n",
    /*  91 */ "db_cr_add_vob_ref to %s failed: %s\n",
    /*  92 */ "db_cr_rm_ref from %s failed: %s\n",
    /*  93 */ "db_cr_get of dba 0x%lx failed: CRC error 0x%lx was 0x%lx\n",
    /*  94 */ "db_cr_read of dba 0x%lx failed: %s\n",
    /*  95 */ "db_fsck_crs failed: %s\n",
    /*  96 */ "db_change_vob_oid failed: %s\n",
    /*  97 */ "db_vob_set_setwork_flags failed: %s\n",
    /*  98 */ "",
    /*  99 */ "",
    /* 100 */ "",
    /* 101 */ "db_cr_rm_build_session of %x failed: %s\n",
    /* 102 */ "db_vob_set_hlink_flags failed: %s\n",
    /* 103 */ "",
    /* 104 */ "",
    /* 105 */ "",
    /* 106 */ "",
    /* 107 */ "",
    /* 108 */ "",
    /* 109 */ "",
    /* 110 */ "",
    /* 111 */ "",
    /* 112 */ "",
    /* 113 */ "",
    /* 114 */ "",
    /* 115 */ "",
    /* 116 */ "",
    /* 117 */ "",
    /* 118 */ "",
    /* 119 */ "",
    /* 120 */ "db_mark_inode_stranded marking failed.\n",
    /* 121 */ "db_get_dos at offset 0x%lx failed: %s.\n",
    /* 122 */ "db_dos_found failed for do with OID = %s: %s.\n",
    /* 123 */ "Dir_entry_hijack of %s from dbid 0x%lx failed: %s\n",
    /* 124 */ "Dir_entry_hijack_get of %s from dbid 0x%lx failed: %s\n",
    /* 125 */ "Unable to open file \"%s\": %s.\n",
    /* 126 */ "Unable to read file \"%s\": %s.\n",
    /* 127 */ "Unable to write file \"%s\": %s.\n",
    /* 128 */ "Unable to close file \"%s\": %s.\n",
    /* 129 */ "Unable to create file \"%s\": %s.\n",
    /* 130 */ "Unable to access \"%s\": %s.\n",
    /* 131 */ "Unable to create directory \"%s\": %s.\n",
    /* 132 */ "Operation \"%s\" failed: %s.\n",
    /* 133 */ "Wrong DB schema version %d, should be %d\n",
    /* 134 */ "Internal VIEW DB error, operation '%s' on object '%s' failed: %d (errno=%s)\n",
    /* 135 */ "could not locate view database component (op '%s')\n",
    /* 136 */ "could not locate view database component '%s' (op '%s')\n",
    /* 137 */ "String buffer too small.\n",
    /* 138 */ "Unable to malloc storage.\n",
    /* 139 */ "The view database dictionary has %d record types, should be %d\n",
    /* 140 */ "The view database dictionary gives record type %d %d bytes, should be %d\n",
    /* 141 */ "fixing up mtime due to futuristic VOB\n",
    /* 142 */ "**Wrong type in dir_ver_ent set.\n",
    /* 143 */ "*** not in VNS_ELEM_VER_SET set.\n",
    /* 144 */ "db_find_checkouts failed: %s\n",
    /* 145 */ "Inode_read_text of 0x%lx failed: text length %lu is too long\n",
    /* 146 */ "db dir_string_read failed: name length %lu is above %d\n",
    /* 147 */ "The view database has no view record.\n",
    /* 148 */ "Scope of dbid 0x%lx left out: name length %lu is above %d\n",
    /* 149 */ "Configuration record of dbid 0x%lx left out: %s holds more than its %ld members\n",
    /* 150 */ "Inode_read of dbid 0x%lx failed: %s identifier length %u is above %d\n",
    /* 151 */ "Directory version %u of VOB dbid 0x%lx lies inside itself: not walked again\n",
    /* 152 */ ("Entry dbid 0x%lx of kind %u in directory version %u of VOB dbid 0x%lx "
               "left out of the dump: unknown kind\n"),
    /* 153 */ "db_vob_read of dba 0x%lx, failed: name length %lu is too long\n",
    /* 154 */ "Dumping DB %s\n",
    /* 155 */ "Dump file \"%s\" does not begin with its header line.\n",
    /* 156 */ "Dump file \"%s\" does not end with \"Eof\": the dump is incomplete.\n",
    /* 157 */ "Unable to remove file \"%s\": %s.\n",
    /* 158 */ "View \"%s\" is being dumped by process %d: not dumped again.\n",
    /* 159 */ "View \"%s\" is being dumped by another process: not dumped again.\n",
    /* 160 */ "Loading DB %s\n",
    /* 161 */ "Unable to decode record at line %d\n",
    /* 162 */ "Load file number mismatch, expecting %d:%xl, got %d:%xl\n",
    /* 163 */ "Unable to load vob record %s:%s\n",
    /* 164 */ "Unable to load inode %s\n",
    /* 165 */ "Invalid mode %ld\n",
    /* 166 */ "Invalid ftype %d\n",
    /* 167 */ "Invalid mtype %ld\n",
    /* 168 */ "Unable to find vob %s\n",
    /* 169 */ "Dir not found %s\n",
    /* 170 */ "Object not found %s\n",
    /* 171 */ "Unable to load name %s->%s\n",
    /* 172 */ "Unable to load cr %s\n",
    /* 173 */ "Unable to load setwork\n",
    /* 174 */ "Unable to remove \"%s\": %s.\n",
    /* 175 */ "Record of dbid 0x%lx holds type %d, not %d: the view database is damaged.\n",
    /* 176 */ "Unable to open file \"%s\": it, or a directory on its way, is a symbolic link, "
              "which is not followed.\n",
    /* 177 */ "Directory version %u of VOB dbid 0x%lx holds more than its %ld entries: not walked\n",
    /* 178 */ "%s of entry dbid 0x%lx in VOB dbid 0x%lx left out of the dump: %s\n",
    /* 179 */ "Root directory version %u of VOB dbid 0x%lx left out of the dump: %s\n",
};

// The array takes its length from its initialisers, so this compares the texts really written with
// the count the rest of the layer uses. With entries 0 to 179 the count has to be 180. A lost
// comma would join two neighbouring literals into one text, leave 179 entries and stop the build
// here. Two texts that changed places would still pass.
static_assert(sizeof skf_db_msg_texts / sizeof skf_db_msg_texts[0] == SKF_MSG_COUNT, "text count");

// Catalog numbers: the index plus one.
struct Numbers {
    // Runs parallel to the texts: slot i holds the number of text i, which is why both have the
    // same length. The numbers are 16 bits wide, so the count can't go beyond 32767.
    int16_t of[SKF_MSG_COUNT];
    // The empty initialiser zeroes the array first. Before C++20 a constexpr constructor has to
    // initialise every member, and filling the array in the loop alone wouldn't count.
    constexpr Numbers() : of()
    {
        // Index 0 gets number 1, index 133 gets 134 and the last, 179, gets 180. The sum is an
        // int, so the cast states the narrowing, which loses nothing while the count fits the
        // type.
        for (int i = 0; i < SKF_MSG_COUNT; i++)
            of[i] = static_cast<int16_t>(i + 1);
    }
};
// Being constexpr, the numbers are worked out at compile time. They are in place before any
// start-up code runs, so a message printed from another unit's static constructor already finds
// them filled.
constexpr Numbers skf_db_msg_numbers;

}  // namespace

// Ties the two parallel arrays together under one count. The table refers to the arrays and
// doesn't hold copies, which works because both have static storage and last as long as the
// process. A const at namespace scope is local to its unit unless an earlier declaration makes it
// extern, so other units can name this table only through such a declaration.
const imsg_msg_table_t _skiff_ostra_db_skfdb_msg_table = {
    "skfdb_lib", SKF_DB_COMPONENT, 4, SKF_MSG_COUNT, skf_db_msg_texts, skf_db_msg_numbers.of,
};

// Prints the text at a table index, filled in with the arguments that follow. The caller passes
// the index, not the catalog number, which is one higher: index 133 with 5 and 6 gives "Wrong DB
// schema version 5, should be 6". The index must lie between 0 and SKF_MSG_COUNT - 1, and the
// arguments must match that text's conversions in number, order and width, so a value for %lx has
// to be passed as a long. The type goes through unchanged.
void skf_db_msg(int type, int index, ...)
{
    // The list starts after the last named parameter, so a parameter added behind index has to be
    // named here instead.
    va_list ap;
    va_start(ap, index);
    // The callee may read through the list, after which its position is undefined. To use the
    // arguments a second time, take a va_copy before this call.
    imsg_print_sharedv(type, NULL, &_skiff_ostra_db_skfdb_msg_table, index, ap);
    va_end(ap);
}

// Logs an internal error with a text of the same table, under the same rules for index and
// arguments as skf_db_msg. The line comes from the caller, while the source unit is named here, so
// the call site has to pass its own line for the entry to point to it. Nothing is returned: a
// caller that must fail carries its status itself.
void skf_db_int_error(int line, int index, ...)
{
    va_list ap;
    va_start(ap, index);
    // The order differs from the print call above: the component comes first, then table and
    // index, and the argument list stands last, behind the source position.
    tbs_log_int_errorv(SKF_DB_COMPONENT, &_skiff_ostra_db_skfdb_msg_table, index,
                       SKF_DB_SOURCE_UNIT, line, NULL, ap);
    va_end(ap);
}
