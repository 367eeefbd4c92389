// The view database's schema: record types, field numbers, keys and sets as the engine numbers
// them, and the record layouts as structs. This one header is shared by every operation of the
// layer, by the dump writer and loader, and by the table the dictionary file is generated from.
//
// Contract:
// - Record types are DB_VOB (10000) .. VNS_VIEW (10019), sets DO_OID_SET (20000) ..
//   LR_SCOPE_SET (20010). A field's number is its record's position times 1000 plus the field's
//   position, counting each component of a structured field and compound keys after the data
//   fields; the numbers below are the ones passed to the engine and must not be reordered.
// - The structs are the records' data parts byte for byte (host byte order, padded to 4 bytes);
//   their sizes are checked below and against the dictionary when the database opens.
// - dba fields hold plain engine addresses (high bit clear), 0 for none. A dbid handed to a
//   caller is the address with SKF_DB_DBID_BIT set.
// - Names and texts are stored without a terminator: the first bytes inline, the rest in a byte
//   chain owned by the record (its *_BYTES_DBA field).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ct/dt.h"
#include "tbs/oid.h"
#include "tbs/status.h"
#include "tbs/xdr_tbs.h"

// ---- Record types ----
enum skf_db_record_type {
    DB_VOB = 10000,
    DB_DIR = 10001,
    DB_DIR_ENT = 10002,
    DB_INODE = 10003,
    DB_CR = 10004,
    DB_DO = 10005,
    DB_SUB_DO = 10006,
    DB_UNELEVATED_REF = 10007,
    DB_CR_FREE = 10008,
    DB_BYTES = 10009,
    DB_BYTES_SMALL = 10010,
    DB_BYTES_MED = 10011,
    VNS_DB_OBJ = 10012,
    DIR_VER = 10013,
    DIR_VER_ENT = 10014,
    VNS_DB_VER = 10015,
    VNS_DB_SLINK = 10016,
    VNS_DB_ELEM = 10017,
    LR_SCOPE = 10018,
    VNS_VIEW = 10019,
};
#define SKF_DB_RECORD_TYPES 20

// ---- Sets ----
enum skf_db_set {
    DO_OID_SET = 20000,         // DB_CR -> DB_DO (first member: the representative)
    SUB_DO_SET = 20001,         // DB_CR -> DB_SUB_DO
    UNELEVATED_CR_SET = 20002,  // DB_CR -> DB_UNELEVATED_REF
    DB_BYTES_SET = 20003,       // DB_BYTES -> DB_BYTES_SMALL, DB_BYTES_MED (order last)
    DIR_ENT_SET = 20004,        // DB_DIR -> DB_DIR_ENT (order last)
    INODE_OID_SET = 20005,      // DB_INODE -> DB_DIR, DB_DIR_ENT
    DIR_VER_ENT_SET = 20006,    // DIR_VER -> DIR_VER_ENT
    VER_ENT_SET = 20007,        // VNS_DB_VER -> DIR_VER_ENT
    SLINK_ENT_SET = 20008,      // VNS_DB_SLINK -> DIR_VER_ENT
    VNS_ELEM_VER_SET = 20009,   // VNS_DB_ELEM -> VNS_DB_VER (first member: the view's version)
    LR_SCOPE_SET = 20010,       // LR_SCOPE -> DIR_VER_ENT (insertion order)
};
#define SKF_DB_SETS 11

// ---- Field numbers ----
enum skf_db_field {
    // DB_VOB
    REPLICA_UUID = 0,
    VOB_REF_CNT = 1,
    VOB_NODE_ID = 2,
    VOB_GEN_NUM = 3,
    VOB_ROOT_DIR = 4,
    VOB_BYTES_DBA = 5,
    VOB_FLAGS = 6,
    VOB_NAME_LEN = 7,
    VOB_NAME = 8,
    // DB_DIR
    DIR_RESERVED = 1000,
    // DB_DIR_ENT
    DIR_ENT_DIR_DBA = 2000,
    DIR_ENT_VOB_DBA = 2001,
    DIR_ENT_HIJACK_OID1 = 2002,
    DIR_ENT_HIJACK_OID2 = 2003,
    DIR_ENT_HASH = 2004,
    DIR_ENT_OFFSET = 2005,
    DIR_ENT_BYTES_DBA = 2006,
    DIR_ENT_NAME_STATE = 2007,
    DIR_ENT_NAME_LEN = 2008,
    DIR_ENT_NAME = 2009,
    DIR_ENT_KEY = 2010,          // (DIR_ENT_DIR_DBA, DIR_ENT_HASH), duplicates
    DIR_ENT_HIJACK_VER = 2011,   // (DIR_ENT_HIJACK_OID1, DIR_ENT_HIJACK_OID2), optional, duplicates
    // DB_INODE
    INODE_VOB_DBA = 3000,
    INODE_OID = 3001,
    INODE_FSTAT = 3002,          // structure of fields 3003..3022
    INODE_FSTAT_FTYPE = 3003,
    INODE_FSTAT_MODE = 3004,
    INODE_FSTAT_NLINK = 3005,
    INODE_FSTAT_SPARE = 3006,
    INODE_FSTAT_SIZE_LO = 3007,
    INODE_FSTAT_SIZE_HI = 3008,
    INODE_FSTAT_ATIME_SEC = 3009,
    INODE_FSTAT_ATIME_USEC = 3010,
    INODE_FSTAT_MTIME_SEC = 3011,
    INODE_FSTAT_MTIME_USEC = 3012,
    INODE_FSTAT_CTIME_SEC = 3013,
    INODE_FSTAT_CTIME_USEC = 3014,
    INODE_FSTAT_XTIME_SEC = 3015,
    INODE_FSTAT_XTIME_USEC = 3016,
    INODE_FSTAT_USID_BYTES_DBA = 3017,
    INODE_FSTAT_GSID_BYTES_DBA = 3018,
    INODE_FSTAT_USID_LEN = 3019,
    INODE_FSTAT_GSID_LEN = 3020,
    INODE_FSTAT_USID = 3021,
    INODE_FSTAT_GSID = 3022,
    INODE_MTYPE = 3023,
    INODE_GEN = 3024,
    INODE_TEXT_BYTES_DBA = 3025,
    INODE_TEXT_LEN = 3026,
    INODE_TEXT = 3027,
    INODE_KEY = 3028,            // (INODE_VOB_DBA, INODE_OID), unique
    // DB_CR
    CR_PARENT_REF_CNT = 4000,
    CR_CRC = 4001,
    CR_OFFSET = 4002,
    CR_FORMAT = 4003,
    CR_LENGTH = 4004,
    // DB_DO
    DO_VOB_UUID = 5000,
    DO_OID = 5001,               // unique key
    DO_SESSION_HOLD = 5002,      // optional key, duplicates
    // DB_SUB_DO
    SUB_DO_OIDS = 6000,
    // DB_UNELEVATED_REF
    UNELEVATED_VOB_UUID = 7000,
    // DB_CR_FREE
    CR_FREE_LEN = 8000,          // key, duplicates
    CR_FREE_OFFSET = 8001,       // key
    // DB_BYTES, DB_BYTES_SMALL, DB_BYTES_MED
    OWNER_DBA = 9000,
    BYTES_DATA = 9001,
    SMALL_OWNER_DBA = 10000,
    SMALL_DATA = 10001,
    MED_OWNER_DBA = 11000,
    MED_DATA = 11001,
    // VNS_DB_OBJ
    OBJ_VOB_DBA = 12000,
    OBJ_OID = 12001,
    OBJ_MTYPE = 12002,
    OBJ_NODE_ID = 12003,
    OBJ_FTYPE = 12004,
    OBJ_FMODE = 12005,
    OBJ_ELEM_NODE_ID = 12006,
    OBJ_ATIME_SEC = 12007,
    OBJ_ATIME_USEC = 12008,
    OBJ_MTIME_SEC = 12009,
    OBJ_MTIME_USEC = 12010,
    OBJ_CTIME_SEC = 12011,
    OBJ_CTIME_USEC = 12012,
    OBJ_XTIME_SEC = 12013,
    OBJ_XTIME_USEC = 12014,
    OBJ_NODE_KEY = 12015,        // (OBJ_VOB_DBA, OBJ_NODE_ID), unique
    OBJ_OID_KEY = 12016,         // (OBJ_VOB_DBA, OBJ_OID), unique
    // DIR_VER
    DIR_VER_VOB_DBA = 13000,
    DIR_VER_NODE_ID = 13001,
    DIR_VER_PARENT_NODE_ID = 13002,
    DIR_VER_MTYPE = 13003,
    DIR_VER_RDDIR_DONE = 13004,
    DIR_VER_SAVED = 13005,
    DIR_VER_KEY = 13006,         // (DIR_VER_VOB_DBA, DIR_VER_NODE_ID), unique
    // DIR_VER_ENT
    DIR_VER_ENT_VOB_DBA = 14000,
    DIR_VER_ENT_BYTES_DBA = 14001,
    DIR_VER_ENT_NODE_ID = 14002,
    DIR_VER_ENT_PARENT_NODE_ID = 14003,
    DIR_VER_ENT_SCOPE_OID = 14004,
    DIR_VER_ENT_NAME_HASH = 14005,
    DIR_VER_ENT_SPARE = 14006,
    DIR_VER_ENT_MTYPE = 14007,
    DIR_VER_ENT_VALID = 14008,
    DIR_VER_ENT_SCOPE_GN = 14009,
    DIR_VER_ENT_NAME_LEN = 14010,
    DIR_VER_ENT_MARKED = 14011,
    DIR_VER_ENT_NAME = 14012,
    DIR_VER_ENT_NODE_KEY = 14013,   // (VOB dba, node id), duplicates
    DIR_VER_ENT_NAME_KEY = 14014,   // (VOB dba, parent node id, name hash), duplicates
    // VNS_DB_VER
    VER_VOB_DBA = 15000,
    VER_NODE_ID = 15001,
    VER_TIME_SEC = 15002,
    VER_SIZE_LO = 15003,
    VER_SIZE_HI = 15004,
    VER_TIME_USEC = 15005,
    VER_FSTAT_SPARE = 15006,
    VER_MTYPE = 15007,
    VER_STALE = 15008,
    VER_KEY = 15009,             // (VER_VOB_DBA, VER_NODE_ID), unique
    // VNS_DB_SLINK
    SLINK_VOB_DBA = 16000,
    SLINK_NODE_ID = 16001,
    SLINK_BYTES_DBA = 16002,
    SLINK_TIME_SEC = 16003,
    SLINK_TIME_USEC = 16004,
    SLINK_TEXT_LEN = 16005,
    SLINK_TEXT = 16006,
    SLINK_KEY = 16007,           // (SLINK_VOB_DBA, SLINK_NODE_ID), unique
    // VNS_DB_ELEM
    ELEM_VOB_DBA = 17000,
    ELEM_NODE_ID = 17001,
    ELEM_CO_VER_OID = 17002,
    ELEM_TIME_SEC = 17003,
    ELEM_TIME_USEC = 17004,
    ELEM_SPARE = 17005,
    ELEM_CHECKED_OUT = 17006,    // optional key, duplicates
    ELEM_KEY = 17007,            // (ELEM_VOB_DBA, ELEM_NODE_ID), unique
    // LR_SCOPE
    LR_SCOPE_OID = 18000,        // unique key
    LR_SCOPE_NAME_HASH = 18001,  // key, duplicates
    LR_SCOPE_GN = 18002,
    LR_SCOPE_DONE_GN = 18003,
    LR_SCOPE_NAME_LEN = 18004,
    LR_SCOPE_BYTES_DBA = 18005,
    LR_SCOPE_SPARE = 18006,
    LR_SCOPE_STATE = 18007,
    LR_SCOPE_NAME = 18008,
    // VNS_VIEW
    VNS_VIEW_UUID = 19000,
    VNS_VIEW_GN = 19001,
    VNS_VIEW_CREATE_GN = 19002,
};

// ---- Inline sizes and limits ----
#define SKF_DB_VOB_NAME_INLINE 208
#define SKF_DB_DIR_ENT_NAME_INLINE 25
#define SKF_DB_DIR_ENT_NAME_MAX 255
#define SKF_DB_INODE_TEXT_INLINE 74
#define SKF_DB_SID_INLINE 30
#define SKF_DB_SID_MAX 34
#define SKF_DB_BYTES_HEAD_DATA 90
#define SKF_DB_BYTES_SMALL_DATA 90
#define SKF_DB_BYTES_MED_DATA 232
#define SKF_DB_SUB_DO_SLOTS 14
#define SKF_DB_DIR_VER_ENT_NAME_INLINE 144
#define SKF_DB_DIR_VER_ENT_NAME_MAX 255
#define SKF_DB_SLINK_TEXT_INLINE 72
#define SKF_DB_SLINK_TEXT_MAX 1023
#define SKF_DB_LR_SCOPE_NAME_INLINE 54
#define SKF_DB_LENGTH_MAX 65535          // a 16-bit length field

// Object kinds (vob_mtype_t) of the namespace records.
#define SKF_MTYPE_DIR_ELEM 2
#define SKF_MTYPE_DIR_VER 3
#define SKF_MTYPE_FILE_ELEM 5
#define SKF_MTYPE_FILE_VER_6 6
#define SKF_MTYPE_SLINK 7
#define SKF_MTYPE_FILE_VER 8

// The kinds of view-private inodes: view-private files and directories (19 and 22), the objects
// of build sessions (21 and 23) and derived objects no other view shares (26).
static inline bool skf_mtype_is_private(uint32_t mtype)
{
    return mtype == 19 || mtype == 21 || mtype == 22 || mtype == 23 || mtype == 26;
}

// ---- Record layouts ----
typedef struct db_vob {
    tbs_uuid_t replica_uuid;
    int32_t vob_ref_cnt;
    uint32_t vob_node_id;
    uint32_t vob_gen_num;
    uint32_t vob_root_dir;
    db_address vob_bytes_dba;
    uint16_t vob_flags;
    uint16_t vob_name_len;
    char vob_name[SKF_DB_VOB_NAME_INLINE];
} db_vob;

typedef struct db_dir {
    uint32_t dir_reserved;
} db_dir;

typedef struct db_dir_ent {
    db_address dir_ent_dir_dba;
    db_address dir_ent_vob_dba;
    tbs_oid_t dir_ent_hijack_oid1;
    tbs_oid_t dir_ent_hijack_oid2;
    uint32_t dir_ent_hash;
    uint32_t dir_ent_offset;
    db_address dir_ent_bytes_dba;
    uint16_t dir_ent_name_state;
    uint16_t dir_ent_name_len;
    char dir_ent_name[SKF_DB_DIR_ENT_NAME_INLINE];
    char pad[3];
} db_dir_ent;

// The stored file status of an inode (the structured field INODE_FSTAT).
typedef struct db_inode_fstat {
    uint32_t ftype;
    uint32_t mode;
    uint32_t nlink;
    uint32_t spare;
    uint32_t size_lo;
    uint32_t size_hi;
    uint32_t atime_sec, atime_usec;
    uint32_t mtime_sec, mtime_usec;
    uint32_t ctime_sec, ctime_usec;
    uint32_t xtime_sec, xtime_usec;
    db_address usid_bytes_dba;
    db_address gsid_bytes_dba;
    uint16_t usid_len;
    uint16_t gsid_len;
    unsigned char usid[SKF_DB_SID_INLINE];
    unsigned char gsid[SKF_DB_SID_INLINE];
} db_inode_fstat;

typedef struct db_inode {
    db_address inode_vob_dba;
    tbs_oid_t inode_oid;
    db_inode_fstat inode_fstat;
    int32_t inode_mtype;
    uint32_t inode_gen;
    db_address inode_text_bytes_dba;
    uint16_t inode_text_len;
    char inode_text[SKF_DB_INODE_TEXT_INLINE];
} db_inode;

typedef struct db_cr {
    int32_t cr_parent_ref_cnt;
    uint32_t cr_crc;
    uint32_t cr_offset;
    int32_t cr_format;
    uint32_t cr_length;
} db_cr;

typedef struct db_do {
    tbs_uuid_t do_vob_uuid;
    tbs_oid_t do_oid;
    uint32_t do_session_hold;
} db_do;

typedef struct db_sub_do {
    tbs_oid_t sub_do_oids[SKF_DB_SUB_DO_SLOTS];
} db_sub_do;

typedef struct db_unelevated_ref {
    tbs_uuid_t unelevated_vob_uuid;
} db_unelevated_ref;

typedef struct db_cr_free {
    uint32_t cr_free_len;
    uint32_t cr_free_offset;
} db_cr_free;

typedef struct db_bytes {
    db_address owner_dba;
    char bytes_data[SKF_DB_BYTES_HEAD_DATA];
    char pad[2];
} db_bytes;

typedef struct db_bytes_small {
    db_address small_owner_dba;
    char small_data[SKF_DB_BYTES_SMALL_DATA];
    char pad[2];
} db_bytes_small;

typedef struct db_bytes_med {
    db_address med_owner_dba;
    char med_data[SKF_DB_BYTES_MED_DATA];
} db_bytes_med;

typedef struct vns_db_obj {
    db_address obj_vob_dba;
    tbs_oid_t obj_oid;
    uint32_t obj_mtype;
    uint32_t obj_node_id;
    uint32_t obj_ftype;
    uint32_t obj_fmode;
    uint32_t obj_elem_node_id;
    uint32_t obj_atime_sec, obj_atime_usec;
    uint32_t obj_mtime_sec, obj_mtime_usec;
    uint32_t obj_ctime_sec, obj_ctime_usec;
    uint32_t obj_xtime_sec, obj_xtime_usec;
} vns_db_obj;

typedef struct vns_db_dir_ver {
    db_address dir_ver_vob_dba;
    uint32_t dir_ver_node_id;
    uint32_t dir_ver_parent_node_id;
    uint32_t dir_ver_mtype;
    uint16_t dir_ver_rddir_done;
    uint16_t dir_ver_saved;
} vns_db_dir_ver;

typedef struct vns_db_dir_ver_ent {
    db_address dir_ver_ent_vob_dba;
    db_address dir_ver_ent_bytes_dba;
    uint32_t dir_ver_ent_node_id;
    uint32_t dir_ver_ent_parent_node_id;
    tbs_oid_t dir_ver_ent_scope_oid;
    uint32_t dir_ver_ent_name_hash;
    uint32_t dir_ver_ent_spare;
    uint32_t dir_ver_ent_mtype;
    uint32_t dir_ver_ent_valid;
    uint32_t dir_ver_ent_scope_gn;
    uint16_t dir_ver_ent_name_len;
    uint16_t dir_ver_ent_marked;
    char dir_ver_ent_name[SKF_DB_DIR_VER_ENT_NAME_INLINE];
} vns_db_dir_ver_ent;

typedef struct vns_db_ver {
    db_address ver_vob_dba;
    uint32_t ver_node_id;
    uint32_t ver_time_sec;
    uint32_t ver_size_lo;
    uint32_t ver_size_hi;
    int32_t ver_time_usec;
    uint32_t ver_fstat_spare;
    uint32_t ver_mtype;
    uint32_t ver_stale;
} vns_db_ver;

typedef struct vns_db_slink {
    db_address slink_vob_dba;
    uint32_t slink_node_id;
    db_address slink_bytes_dba;
    uint32_t slink_time_sec;
    uint32_t slink_time_usec;
    uint16_t slink_text_len;
    char slink_text[SKF_DB_SLINK_TEXT_INLINE];
    char pad[2];
} vns_db_slink;

typedef struct vns_db_elem {
    db_address elem_vob_dba;
    uint32_t elem_node_id;
    tbs_oid_t elem_co_ver_oid;
    uint32_t elem_time_sec;
    int32_t elem_time_usec;
    uint32_t elem_spare;
    int32_t elem_checked_out;
} vns_db_elem;

typedef struct vns_db_lr_scope {
    tbs_oid_t lr_scope_oid;
    uint32_t lr_scope_name_hash;
    uint32_t lr_scope_gn;
    uint32_t lr_scope_done_gn;
    uint32_t lr_scope_name_len;
    db_address lr_scope_bytes_dba;
    uint16_t lr_scope_spare;
    uint16_t lr_scope_state;
    char lr_scope_name[SKF_DB_LR_SCOPE_NAME_INLINE];
    char pad[2];
} vns_db_lr_scope;

typedef struct vns_db_view {
    tbs_uuid_t vns_view_uuid;
    uint32_t vns_view_gn;
    uint32_t vns_view_create_gn;
} vns_db_view;

// Layout checks: sizes and the offsets the schema fixes.
static_assert(sizeof(db_vob) == 248 && offsetof(db_vob, vob_name) == 40, "DB_VOB layout");
static_assert(sizeof(db_dir) == 4, "DB_DIR layout");
static_assert(sizeof(db_dir_ent) == 84 && offsetof(db_dir_ent, dir_ent_name) == 56, "DB_DIR_ENT layout");
static_assert(sizeof(db_inode) == 236 && offsetof(db_inode, inode_fstat) == 20 &&
                  offsetof(db_inode, inode_mtype) == 148 && offsetof(db_inode, inode_text) == 162,
              "DB_INODE layout");
static_assert(offsetof(db_inode_fstat, usid) == 68 && offsetof(db_inode_fstat, gsid) == 98,
              "DB_INODE file status layout");
static_assert(sizeof(db_cr) == 20, "DB_CR layout");
static_assert(sizeof(db_do) == 36, "DB_DO layout");
static_assert(sizeof(db_sub_do) == 224, "DB_SUB_DO layout");
static_assert(sizeof(db_unelevated_ref) == 16, "DB_UNELEVATED_REF layout");
static_assert(sizeof(db_cr_free) == 8, "DB_CR_FREE layout");
static_assert(sizeof(db_bytes) == 96 && sizeof(db_bytes_small) == 96 && sizeof(db_bytes_med) == 236,
              "byte chain layouts");
static_assert(sizeof(vns_db_obj) == 72 && offsetof(vns_db_obj, obj_xtime_usec) == 68, "VNS_DB_OBJ layout");
static_assert(sizeof(vns_db_dir_ver) == 20, "DIR_VER layout");
static_assert(sizeof(vns_db_dir_ver_ent) == 200 && offsetof(vns_db_dir_ver_ent, dir_ver_ent_name) == 56,
              "DIR_VER_ENT layout");
static_assert(sizeof(vns_db_ver) == 36, "VNS_DB_VER layout");
static_assert(sizeof(vns_db_slink) == 96 && offsetof(vns_db_slink, slink_text) == 22, "VNS_DB_SLINK layout");
static_assert(sizeof(vns_db_elem) == 40 && offsetof(vns_db_elem, elem_checked_out) == 36, "VNS_DB_ELEM layout");
static_assert(sizeof(vns_db_lr_scope) == 96 && offsetof(vns_db_lr_scope, lr_scope_name) == 40,
              "LR_SCOPE layout");
static_assert(sizeof(vns_db_view) == 24, "VNS_VIEW layout");

// ---- Record identifiers ----
#define SKF_DB_DBID_BIT 0x80000000u

// The dbid of an engine address.
static inline tbs_dbid_t skf_db_dbid(db_address dba)
{
    return (tbs_dbid_t)(dba | SKF_DB_DBID_BIT);
}

// The engine address of a dbid: 0; 1002 for 0 when zero_status is 1002 (else 0 is refused like
// any dbid without the bit); 1008 for a value without the high bit. Prints nothing.
tbs_status_t skf_db_dbid_dba(tbs_dbid_t dbid, db_address *dba, tbs_status_t zero_status);

// The name hash: h = rotate-left-5(h) + signed byte, from 0.
uint32_t skf_db_hash_name(const char *name);

// ---- The schema table the dictionary file is written from ----
struct dt_schema;
const struct dt_schema *skf_db_schema(void);
// The data length of each record type by position (the struct sizes above).
extern const uint16_t skf_db_record_lengths[SKF_DB_RECORD_TYPES];
