// The dump format of the view database: the names of the dump files, the header line, the line
// kinds with their keywords, the values each line carries and the limits a reader applies. The
// writer formats lines from the structs below; a loader reads them back into the same structs.
//
// Contract of the format:
// - The dump is text, one record per line: a keyword, then fields, each preceded by one blank,
//   then "\n". String fields carry raw bytes (" %ld:" then exactly that many bytes), so they may
//   hold any byte, a newline or a NUL included; readers skip white space between other fields.
//   The names of Vns-Version and Vns-Slink lines are preceded by two blanks.
// - Numbers: "%x" (unsigned 32-bit, two's complement for negative values), "%lx" (64-bit) and
//   "%d". Identifiers (uuid, oid): the dotted text form; security identifiers: the raw text form
//   "SID:<type>.<hex pairs>". FS: eleven fields of a stored file status (type, mode, inode
//   number, then seconds "%lx" and microseconds "%x" of access, modification, change and
//   creation time).
// - File n of one dump is SKF_DB_DUMP_FILE for n = 0, else that name with ".n". Every file
//   begins with its own "Ver <format> <file number> <stamp>" line; the stamp is the dump's start
//   time and the same in every file. A file ends after the first line that takes it past
//   SKF_DB_DUMP_SWITCH_SIZE bytes; no line is split. The last line of the last file is "Eof".
// - The writer emits the kinds in the order of skf_dump_kind, except that "Setwork" is only
//   read, never written.
// - The reader (below) takes exactly what the writer writes: one keyword, the fields of its kind,
//   then the end of the line. Every field is checked against its form and its limit (lengths
//   over a field's limit, negative lengths, numbers that do not fit their field, a NUL byte in
//   a name or text, fewer bytes left than a string's length); a failed check makes the line
//   undecodable and nothing is read past what the stream holds.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "ks/credutl_sid.h"
#include "tbs/fstat.h"
#include "tbs/oid.h"

// ---- Files ----
#define SKF_DB_DUMP_FILE "tarn_db.dump_file"
#define SKF_DB_DUMP_SUFFIX_FORMAT ".%d"
#define SKF_DB_DUMP_SUFFIX_SIZE 32
#define SKF_DB_DUMP_NAME_SIZE 1024
#define SKF_DB_DUMP_FORMAT 1
#define SKF_DB_DUMP_HEADER_FORMAT "Ver %d %d %x\n"
// A file larger than this is continued in the next file of the series after the current line.
#define SKF_DB_DUMP_SWITCH_SIZE 0x3fffffffu

// The name of file number of the series ("tarn_db.dump_file", then ".1", ".2", ...).
std::string skf_db_dump_file_name(uint32_t number);

// ---- Tokens ----
#define SKF_DB_DUMP_KEYWORD_MAX 19      // the reader reads "%19s"
#define SKF_DB_DUMP_ID_TOKEN_MAX 50     // an identifier token
#define SKF_DB_DUMP_SID_TOKEN_MAX 184   // a security-identifier token
#define SKF_DB_DUMP_STRING_FORMAT " %ld:"

// Reader limits of the string fields (bytes, without the terminator the reader adds). Every
// value the view database stores fits its field's limit, so a dump never leaves one out: VOB
// names and inode texts are kept with a 16-bit length and may be as long as that length can
// say; the other names and texts are refused longer than their limit when they are stored.
#define SKF_DB_DUMP_VOB_NAME_MAX 65535
#define SKF_DB_DUMP_INODE_TEXT_MAX 65535
#define SKF_DB_DUMP_NAME_MAX 255
#define SKF_DB_DUMP_SCOPE_NAME_MAX 1023
#define SKF_DB_DUMP_VER_NAME_MAX 255
#define SKF_DB_DUMP_SLINK_NAME_MAX 255
#define SKF_DB_DUMP_SLINK_TEXT_MAX 1023

// ---- Line kinds: the reader's keyword table order ----
enum skf_dump_kind {
    SKF_DUMP_VER,
    SKF_DUMP_VOB,
    SKF_DUMP_INODE,
    SKF_DUMP_NAME,
    SKF_DUMP_CR,
    SKF_DUMP_SETWORK,       // read only
    SKF_DUMP_VNS_VIEW,
    SKF_DUMP_LR_SCOPE,
    SKF_DUMP_VNS_ELEMENT,
    SKF_DUMP_VNS_ROOT_DIR,
    SKF_DUMP_VNS_VERSION,
    SKF_DUMP_VNS_SLINK,
    SKF_DUMP_EOF,
    SKF_DUMP_KINDS
};

// The keyword of each kind ("Ver", "Vob", ..., "Eof"), indexed by skf_dump_kind.
extern const char *const skf_db_dump_keywords[SKF_DUMP_KINDS];
// The kind of a keyword (exact comparison), or -1.
int skf_db_dump_kind_of(const char *keyword);

// ---- Values of the lines ----
typedef struct skf_dump_ver {
    int32_t format;          // SKF_DB_DUMP_FORMAT; read and kept, not compared
    int32_t number;          // the file's number in the series
    uint32_t stamp;          // the dump's stamp
} skf_dump_ver;

// A string field: len bytes at bytes (bytes may be null when len is 0).
typedef struct skf_dump_str {
    const char *bytes;
    size_t len;
} skf_dump_str;

typedef struct skf_dump_vob {
    tbs_uuid_t replica_uuid;
    skf_dump_str name;
    uint32_t setwork;
    uint32_t hlink;
} skf_dump_vob;

typedef struct skf_dump_inode {
    tbs_uuid_t vob_uuid;     // null when the inode's VOB is not dumped
    tbs_oid_t oid;
    uint32_t mtype;
    uint32_t type;
    uint32_t mode;
    credutl_sid_t usid;
    credutl_sid_t gsid;
    uint64_t size;
    uint32_t atime_sec, atime_usec;
    uint32_t mtime_sec, mtime_usec;
    uint32_t ctime_sec, ctime_usec;
    uint32_t xtime_sec, xtime_usec;
    skf_dump_str text;
} skf_dump_inode;

typedef struct skf_dump_name {
    tbs_uuid_t vob_uuid;     // null when unknown
    tbs_oid_t dir_oid;       // null when unknown
    skf_dump_str name;
    tbs_oid_t target_oid;    // null for a name without an inode
    uint32_t state[3];       // bits 0, 1 and 2 of the entry's name state, each 0 or 1
    tbs_oid_t hijack_oid1;
    tbs_oid_t hijack_oid2;
} skf_dump_name;

typedef struct skf_dump_cr {
    int32_t format_version;
    skf_dump_str blob;                 // the compressed record's bytes as stored
    uint32_t do_count;
    const tbs_uuid_t *do_vob_uuids;    // do_count each
    const tbs_oid_t *do_oids;
    uint32_t sub_do_count;
    const tbs_oid_t *sub_do_oids;
    uint32_t unelevated_count;
    const tbs_uuid_t *unelevated_uuids;
} skf_dump_cr;

typedef struct skf_dump_vns_view {
    tbs_uuid_t uuid;
    uint32_t gn;
    uint32_t create_gn;
} skf_dump_vns_view;

typedef struct skf_dump_lr_scope {
    tbs_oid_t oid;
    uint32_t gn;
    uint32_t done_gn;
    uint16_t spare;
    uint16_t state;          // 0 idle, 1 removed, 2 update in progress
    skf_dump_str name;
} skf_dump_lr_scope;

typedef struct skf_dump_vns_element {
    tbs_uuid_t vob_uuid;
    tbs_oid_t elem_oid;
    tbs_oid_t co_ver_oid;    // null when none
    uint32_t mtype;
    struct timeval time;
    int32_t checked_out;
    tbs_fstat_db_t fstat;
} skf_dump_vns_element;

typedef struct skf_dump_vns_root_dir {
    tbs_uuid_t vob_uuid;
    tbs_oid_t elem_oid;
    tbs_oid_t ver_oid;
    tbs_oid_t scope_oid;
    uint32_t scope_gn;
    struct timeval time;
    uint32_t valid;
    uint32_t rddir_done;
    uint32_t stale;
    uint32_t saved;
    tbs_fstat_db_t fstat;
} skf_dump_vns_root_dir;

typedef struct skf_dump_vns_version {
    tbs_uuid_t vob_uuid;
    tbs_oid_t parent_oid;
    tbs_oid_t elem_oid;
    tbs_oid_t ver_oid;
    tbs_oid_t scope_oid;
    uint32_t scope_gn;
    uint32_t mtype;
    struct timeval time;
    uint32_t valid;
    uint32_t rddir_done;     // 0 but for a directory version
    uint32_t stale;
    uint32_t saved;          // 0 but for a directory version
    int64_t size;
    tbs_fstat_db_t fstat;
    skf_dump_str name;
} skf_dump_vns_version;

typedef struct skf_dump_vns_slink {
    tbs_uuid_t vob_uuid;
    tbs_oid_t parent_oid;
    tbs_oid_t link_oid;
    tbs_oid_t scope_oid;
    uint32_t scope_gn;
    struct timeval time;
    uint32_t valid;          // written as 0
    tbs_fstat_db_t fstat;
    skf_dump_str name;
    skf_dump_str text;
} skf_dump_vns_slink;

// "Setwork" (read only): VOBs to mark with the set-work flag.
typedef struct skf_dump_setwork {
    uint32_t count;
    const tbs_uuid_t *uuids;
} skf_dump_setwork;

// ---- Reading ----
// One line as read: its kind and the values of that kind. The strings and lists point into the
// reader that read the line and stay valid until its next read.
typedef struct skf_dump_line {
    int kind;
    union {
        skf_dump_ver ver;
        skf_dump_vob vob;
        skf_dump_inode inode;
        skf_dump_name name;
        skf_dump_cr cr;
        skf_dump_setwork setwork;
        skf_dump_vns_view vns_view;
        skf_dump_lr_scope lr_scope;
        skf_dump_vns_element vns_element;
        skf_dump_vns_root_dir vns_root_dir;
        skf_dump_vns_version vns_version;
        skf_dump_vns_slink vns_slink;
    };
} skf_dump_line;

// The outcome of a read.
enum skf_dump_read_result {
    SKF_DUMP_READ_OK,       // read
    SKF_DUMP_READ_END,      // only white space up to the end of the stream: no keyword
    SKF_DUMP_READ_FAILED,   // the stream failed; the reader keeps the errno
    SKF_DUMP_READ_BAD       // not a line of the format (an unknown keyword, a field that does not
                            // read, a line that goes on after its last field)
};

// The reader over one stream: the stream and the storage of the last line's strings and lists.
// The stream is read in blocks: the bytes after the last line read stay in the reader's own
// buffer (read nothing else from the stream in between; a reader given another stream starts
// afresh on it).
struct skf_dump_reader {
    FILE *in = nullptr;
    int error = 0;                          // errno of SKF_DUMP_READ_FAILED
    std::string strings[2];                 // the line's string fields, in their order
    std::vector<tbs_uuid_t> uuids[2];       // a "Cr" line's VOB uuids, a "Setwork" line's uuids
    std::vector<tbs_oid_t> oids[2];         // a "Cr" line's derived objects and sub-derived ones
    std::vector<char> ahead;                // bytes read from ahead_of, taken from ahead_at
    size_t ahead_at = 0, ahead_end = 0;
    FILE *ahead_of = nullptr;
};

// Reads the next keyword (white space before it skipped) into keyword, which holds
// SKF_DB_DUMP_KEYWORD_MAX + 1 bytes; a word longer than that is SKF_DUMP_READ_BAD.
skf_dump_read_result skf_db_dump_read_keyword(skf_dump_reader *reader,
                                              char keyword[SKF_DB_DUMP_KEYWORD_MAX + 1]);
// Reads the fields of a line of kind after its keyword, up to and with the line's end.
skf_dump_read_result skf_db_dump_read_fields(skf_dump_reader *reader, int kind,
                                             skf_dump_line *line);
// A whole line: its keyword, its kind (skf_db_dump_kind_of) and its fields.
skf_dump_read_result skf_db_dump_read_line(skf_dump_reader *reader, skf_dump_line *line);
