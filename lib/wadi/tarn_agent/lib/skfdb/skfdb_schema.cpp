// The view database's schema table: its 20 record types with their fields and keys, its 11
// sets and its files, in the order that gives the engine's record, field and set numbers. The
// dictionary file tarn_db.dbd is written from this one table at build time, and the open of a
// view database checks the dictionary it loads against the record lengths below.
#include "ct/dictwriter.h"
#include "skfdb/skfdb_schema.h"

namespace {

// Files: a data file's slots are as long as its longest record type, so the record types are
// grouped by length (about 240, 200, 96, 72 and 40 bytes), which keeps the slack of every slot
// small; the keys of the base and of the namespace records lie in two key files.
enum { F_LARGE, F_NAME, F_MID, F_OBJ, F_SMALL, K_BASE, K_VNS, FILE_COUNT };

const dt_schema_file files[FILE_COUNT] = {
    {"tarn_db.d01", 'd', DT_SCHEMA_ALIGNED, 0},
    {"tarn_db.d02", 'd', DT_SCHEMA_ALIGNED, 0},
    {"tarn_db.d03", 'd', DT_SCHEMA_ALIGNED, 0},
    {"tarn_db.d04", 'd', DT_SCHEMA_ALIGNED, 0},
    {"tarn_db.d05", 'd', DT_SCHEMA_ALIGNED, 0},
    {"tarn_db.k01", 'k', 0, 0},
    {"tarn_db.k02", 'k', 0, 0},
};

// Field kinds. Byte arrays (identifiers, names, texts, chunks) are two-dimensional character
// fields, which the engine stores and compares as raw bytes, not as terminated strings.
constexpr dt_schema_field u32() { return {'i', {0, 0, 0}, 'n', 0, false, true, nullptr, 0}; }
constexpr dt_schema_field i32() { return {'i', {0, 0, 0}, 'n', 0, false, false, nullptr, 0}; }
constexpr dt_schema_field u16() { return {'s', {0, 0, 0}, 'n', 0, false, true, nullptr, 0}; }
constexpr dt_schema_field dba() { return {'d', {0, 0, 0}, 'n', 0, false, false, nullptr, 0}; }
constexpr dt_schema_field bytes(int16_t n) { return {'c', {n, 1, 0}, 'n', 0, false, false, nullptr, 0}; }
constexpr dt_schema_field id16() { return bytes(16); }
constexpr dt_schema_field group(int count) { return {'g', {0, 0, 0}, 'n', 0, false, false, nullptr, count}; }

// A field made a key: 'u' unique or 'd' duplicates, in key file kf.
constexpr dt_schema_field key(dt_schema_field f, char kind, int16_t kf, bool optional = false)
{
    f.key = kind;
    f.key_file = kf;
    f.optional = optional;
    return f;
}

// A compound key over parts.
template <int N>
constexpr dt_schema_field compound(const dt_schema_part (&parts)[N], char kind, int16_t kf,
                                   bool optional = false)
{
    return {'k', {0, 0, 0}, kind, kf, optional, false, parts, N};
}

// ---- Base records ----
const dt_schema_field vob_fields[] = {
    key(id16(), 'u', K_BASE),  // REPLICA_UUID
    i32(),                     // VOB_REF_CNT
    u32(),                     // VOB_NODE_ID
    u32(),                     // VOB_GEN_NUM
    u32(),                     // VOB_ROOT_DIR
    dba(),                     // VOB_BYTES_DBA
    u16(),                     // VOB_FLAGS
    u16(),                     // VOB_NAME_LEN
    bytes(SKF_DB_VOB_NAME_INLINE),
};

const dt_schema_field dir_fields[] = {
    u32(),  // DIR_RESERVED
};

const dt_schema_part dir_ent_key_parts[] = {{0, false}, {4, false}};
const dt_schema_part dir_ent_hijack_parts[] = {{2, false}, {3, false}};
const dt_schema_field dir_ent_fields[] = {
    dba(),   // DIR_ENT_DIR_DBA
    dba(),   // DIR_ENT_VOB_DBA
    id16(),  // DIR_ENT_HIJACK_OID1
    id16(),  // DIR_ENT_HIJACK_OID2
    u32(),   // DIR_ENT_HASH
    u32(),   // DIR_ENT_OFFSET
    dba(),   // DIR_ENT_BYTES_DBA
    u16(),   // DIR_ENT_NAME_STATE
    u16(),   // DIR_ENT_NAME_LEN
    bytes(SKF_DB_DIR_ENT_NAME_INLINE),
    compound(dir_ent_key_parts, 'd', K_BASE),           // DIR_ENT_KEY
    compound(dir_ent_hijack_parts, 'd', K_BASE, true),  // DIR_ENT_HIJACK_VER
};

const dt_schema_part inode_key_parts[] = {{0, false}, {1, false}};
const dt_schema_field inode_fields[] = {
    dba(),      // INODE_VOB_DBA
    id16(),     // INODE_OID
    group(20),  // INODE_FSTAT: the 20 fields below
    u32(),      // INODE_FSTAT_FTYPE
    u32(),      // INODE_FSTAT_MODE
    u32(),      // INODE_FSTAT_NLINK
    u32(),      // INODE_FSTAT_SPARE
    u32(),      // INODE_FSTAT_SIZE_LO
    u32(),      // INODE_FSTAT_SIZE_HI
    u32(), u32(),  // INODE_FSTAT_ATIME_SEC, _USEC
    u32(), u32(),  // INODE_FSTAT_MTIME_SEC, _USEC
    u32(), u32(),  // INODE_FSTAT_CTIME_SEC, _USEC
    u32(), u32(),  // INODE_FSTAT_XTIME_SEC, _USEC
    dba(),      // INODE_FSTAT_USID_BYTES_DBA
    dba(),      // INODE_FSTAT_GSID_BYTES_DBA
    u16(),      // INODE_FSTAT_USID_LEN
    u16(),      // INODE_FSTAT_GSID_LEN
    bytes(SKF_DB_SID_INLINE),  // INODE_FSTAT_USID
    bytes(SKF_DB_SID_INLINE),  // INODE_FSTAT_GSID
    i32(),      // INODE_MTYPE
    u32(),      // INODE_GEN
    dba(),      // INODE_TEXT_BYTES_DBA
    u16(),      // INODE_TEXT_LEN
    bytes(SKF_DB_INODE_TEXT_INLINE),
    compound(inode_key_parts, 'u', K_BASE),  // INODE_KEY
};

const dt_schema_field cr_fields[] = {
    i32(),  // CR_PARENT_REF_CNT
    u32(),  // CR_CRC
    u32(),  // CR_OFFSET
    i32(),  // CR_FORMAT
    u32(),  // CR_LENGTH
};

const dt_schema_field do_fields[] = {
    id16(),                           // DO_VOB_UUID
    key(id16(), 'u', K_BASE),         // DO_OID
    key(u32(), 'd', K_BASE, true),    // DO_SESSION_HOLD
};

const dt_schema_field sub_do_fields[] = {
    {'c', {SKF_DB_SUB_DO_SLOTS, 16, 0}, 'n', 0, false, false, nullptr, 0},  // SUB_DO_OIDS
};

const dt_schema_field unelevated_fields[] = {
    id16(),  // UNELEVATED_VOB_UUID
};

const dt_schema_field cr_free_fields[] = {
    key(u32(), 'd', K_BASE),  // CR_FREE_LEN
    key(u32(), 'u', K_BASE),  // CR_FREE_OFFSET
};

const dt_schema_field bytes_fields[] = {dba(), bytes(SKF_DB_BYTES_HEAD_DATA)};
const dt_schema_field bytes_small_fields[] = {dba(), bytes(SKF_DB_BYTES_SMALL_DATA)};
const dt_schema_field bytes_med_fields[] = {dba(), bytes(SKF_DB_BYTES_MED_DATA)};

// ---- Namespace records ----
const dt_schema_part obj_node_parts[] = {{0, false}, {3, false}};
const dt_schema_part obj_oid_parts[] = {{0, false}, {1, false}};
const dt_schema_field obj_fields[] = {
    dba(),   // OBJ_VOB_DBA
    id16(),  // OBJ_OID
    u32(),   // OBJ_MTYPE
    u32(),   // OBJ_NODE_ID
    u32(),   // OBJ_FTYPE
    u32(),   // OBJ_FMODE
    u32(),   // OBJ_ELEM_NODE_ID
    u32(), u32(),  // OBJ_ATIME_SEC, _USEC
    u32(), u32(),  // OBJ_MTIME_SEC, _USEC
    u32(), u32(),  // OBJ_CTIME_SEC, _USEC
    u32(), u32(),  // OBJ_XTIME_SEC, _USEC
    compound(obj_node_parts, 'u', K_VNS),  // OBJ_NODE_KEY
    compound(obj_oid_parts, 'u', K_VNS),   // OBJ_OID_KEY
};

const dt_schema_part dir_ver_key_parts[] = {{0, false}, {1, false}};
const dt_schema_field dir_ver_fields[] = {
    dba(),  // DIR_VER_VOB_DBA
    u32(),  // DIR_VER_NODE_ID
    u32(),  // DIR_VER_PARENT_NODE_ID
    u32(),  // DIR_VER_MTYPE
    u16(),  // DIR_VER_RDDIR_DONE
    u16(),  // DIR_VER_SAVED
    compound(dir_ver_key_parts, 'u', K_VNS),  // DIR_VER_KEY
};

const dt_schema_part dve_node_parts[] = {{0, false}, {2, false}};
const dt_schema_part dve_name_parts[] = {{0, false}, {3, false}, {5, false}};
const dt_schema_field dir_ver_ent_fields[] = {
    dba(),   // DIR_VER_ENT_VOB_DBA
    dba(),   // DIR_VER_ENT_BYTES_DBA
    u32(),   // DIR_VER_ENT_NODE_ID
    u32(),   // DIR_VER_ENT_PARENT_NODE_ID
    id16(),  // DIR_VER_ENT_SCOPE_OID
    u32(),   // DIR_VER_ENT_NAME_HASH
    u32(),   // DIR_VER_ENT_SPARE
    u32(),   // DIR_VER_ENT_MTYPE
    u32(),   // DIR_VER_ENT_VALID
    u32(),   // DIR_VER_ENT_SCOPE_GN
    u16(),   // DIR_VER_ENT_NAME_LEN
    u16(),   // DIR_VER_ENT_MARKED
    bytes(SKF_DB_DIR_VER_ENT_NAME_INLINE),
    compound(dve_node_parts, 'd', K_VNS),  // DIR_VER_ENT_NODE_KEY
    compound(dve_name_parts, 'd', K_VNS),  // DIR_VER_ENT_NAME_KEY
};

const dt_schema_part ver_key_parts[] = {{0, false}, {1, false}};
const dt_schema_field ver_fields[] = {
    dba(),  // VER_VOB_DBA
    u32(),  // VER_NODE_ID
    u32(),  // VER_TIME_SEC
    u32(),  // VER_SIZE_LO
    u32(),  // VER_SIZE_HI
    i32(),  // VER_TIME_USEC
    u32(),  // VER_FSTAT_SPARE
    u32(),  // VER_MTYPE
    u32(),  // VER_STALE
    compound(ver_key_parts, 'u', K_VNS),  // VER_KEY
};

const dt_schema_part slink_key_parts[] = {{0, false}, {1, false}};
const dt_schema_field slink_fields[] = {
    dba(),  // SLINK_VOB_DBA
    u32(),  // SLINK_NODE_ID
    dba(),  // SLINK_BYTES_DBA
    u32(),  // SLINK_TIME_SEC
    u32(),  // SLINK_TIME_USEC
    u16(),  // SLINK_TEXT_LEN
    bytes(SKF_DB_SLINK_TEXT_INLINE),
    compound(slink_key_parts, 'u', K_VNS),  // SLINK_KEY
};

const dt_schema_part elem_key_parts[] = {{0, false}, {1, false}};
const dt_schema_field elem_fields[] = {
    dba(),   // ELEM_VOB_DBA
    u32(),   // ELEM_NODE_ID
    id16(),  // ELEM_CO_VER_OID
    u32(),   // ELEM_TIME_SEC
    i32(),   // ELEM_TIME_USEC
    u32(),   // ELEM_SPARE
    key(i32(), 'd', K_VNS, true),          // ELEM_CHECKED_OUT
    compound(elem_key_parts, 'u', K_VNS),  // ELEM_KEY
};

const dt_schema_field lr_scope_fields[] = {
    key(id16(), 'u', K_VNS),  // LR_SCOPE_OID
    key(u32(), 'd', K_VNS),   // LR_SCOPE_NAME_HASH
    u32(),                    // LR_SCOPE_GN
    u32(),                    // LR_SCOPE_DONE_GN
    u32(),                    // LR_SCOPE_NAME_LEN
    dba(),                    // LR_SCOPE_BYTES_DBA
    u16(),                    // LR_SCOPE_SPARE
    u16(),                    // LR_SCOPE_STATE
    bytes(SKF_DB_LR_SCOPE_NAME_INLINE),
};

const dt_schema_field view_fields[] = {
    id16(),  // VNS_VIEW_UUID
    u32(),   // VNS_VIEW_GN
    u32(),   // VNS_VIEW_CREATE_GN
};

template <int N>
constexpr dt_schema_record record(int16_t file, const dt_schema_field (&fields)[N])
{
    return {file, fields, N, false, false, false};
}

// By record number: the engine's record type is DB_VOB plus the position.
const dt_schema_record records[SKF_DB_RECORD_TYPES] = {
    record(F_LARGE, vob_fields),         // DB_VOB
    record(F_SMALL, dir_fields),         // DB_DIR
    record(F_MID, dir_ent_fields),       // DB_DIR_ENT
    record(F_LARGE, inode_fields),       // DB_INODE
    record(F_SMALL, cr_fields),          // DB_CR
    record(F_SMALL, do_fields),          // DB_DO
    record(F_LARGE, sub_do_fields),      // DB_SUB_DO
    record(F_SMALL, unelevated_fields),  // DB_UNELEVATED_REF
    record(F_SMALL, cr_free_fields),     // DB_CR_FREE
    record(F_MID, bytes_fields),         // DB_BYTES
    record(F_MID, bytes_small_fields),   // DB_BYTES_SMALL
    record(F_LARGE, bytes_med_fields),   // DB_BYTES_MED
    record(F_OBJ, obj_fields),           // VNS_DB_OBJ
    record(F_SMALL, dir_ver_fields),     // DIR_VER
    record(F_NAME, dir_ver_ent_fields),  // DIR_VER_ENT
    record(F_SMALL, ver_fields),         // VNS_DB_VER
    record(F_MID, slink_fields),         // VNS_DB_SLINK
    record(F_SMALL, elem_fields),        // VNS_DB_ELEM
    record(F_MID, lr_scope_fields),      // LR_SCOPE
    record(F_SMALL, view_fields),        // VNS_VIEW
};

constexpr int16_t rec(int type) { return static_cast<int16_t>(type - DB_VOB); }

const dt_schema_member do_members[] = {{rec(DB_DO), nullptr, 0}};
const dt_schema_member sub_do_members[] = {{rec(DB_SUB_DO), nullptr, 0}};
const dt_schema_member unelevated_members[] = {{rec(DB_UNELEVATED_REF), nullptr, 0}};
const dt_schema_member bytes_members[] = {{rec(DB_BYTES_SMALL), nullptr, 0}, {rec(DB_BYTES_MED), nullptr, 0}};
const dt_schema_member dir_ent_members[] = {{rec(DB_DIR_ENT), nullptr, 0}};
const dt_schema_member inode_members[] = {{rec(DB_DIR), nullptr, 0}, {rec(DB_DIR_ENT), nullptr, 0}};
const dt_schema_member dve_members[] = {{rec(DIR_VER_ENT), nullptr, 0}};
const dt_schema_member ver_members[] = {{rec(VNS_DB_VER), nullptr, 0}};

template <int N>
constexpr dt_schema_set set(char order, int owner, const dt_schema_member (&members)[N])
{
    return {order, rec(owner), members, N, false};
}

// By set number: the engine's set is DO_OID_SET plus the position. Members are appended
// (order last) except in VNS_ELEM_VER_SET, where the version that joined last comes first and
// so is the element's version in the view.
const dt_schema_set sets[SKF_DB_SETS] = {
    set('l', DB_CR, do_members),             // DO_OID_SET
    set('l', DB_CR, sub_do_members),         // SUB_DO_SET
    set('l', DB_CR, unelevated_members),     // UNELEVATED_CR_SET
    set('l', DB_BYTES, bytes_members),       // DB_BYTES_SET
    set('l', DB_DIR, dir_ent_members),       // DIR_ENT_SET
    set('l', DB_INODE, inode_members),       // INODE_OID_SET
    set('l', DIR_VER, dve_members),          // DIR_VER_ENT_SET
    set('l', VNS_DB_VER, dve_members),       // VER_ENT_SET
    set('l', VNS_DB_SLINK, dve_members),     // SLINK_ENT_SET
    set('f', VNS_DB_ELEM, ver_members),      // VNS_ELEM_VER_SET
    set('l', LR_SCOPE, dve_members),         // LR_SCOPE_SET
};

const dt_schema schema = {4096, files, FILE_COUNT, records, SKF_DB_RECORD_TYPES, sets, SKF_DB_SETS};

}  // namespace

const dt_schema *skf_db_schema(void)
{
    return &schema;
}

const uint16_t skf_db_record_lengths[SKF_DB_RECORD_TYPES] = {
    sizeof(db_vob),           sizeof(db_dir),           sizeof(db_dir_ent),
    sizeof(db_inode),         sizeof(db_cr),            sizeof(db_do),
    sizeof(db_sub_do),        sizeof(db_unelevated_ref), sizeof(db_cr_free),
    sizeof(db_bytes),         sizeof(db_bytes_small),   sizeof(db_bytes_med),
    sizeof(vns_db_obj),       sizeof(vns_db_dir_ver),   sizeof(vns_db_dir_ver_ent),
    sizeof(vns_db_ver),       sizeof(vns_db_slink),     sizeof(vns_db_elem),
    sizeof(vns_db_lr_scope),  sizeof(vns_db_view),
};
