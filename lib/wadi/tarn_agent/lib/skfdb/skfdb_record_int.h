// Shared pieces of every record unit of the view database: the engine's database number, the
// record type of each record struct and the read of the current record into one, which checks
// that type first, the compound key values as the engine packs them (parts back to back, no
// padding), the null-oid and kind tests, the check of a record made current by address, the
// report of a record of an unexpected type, the reads of a record by address, the saved
// currency that is always given back, and the members of a set collected before they are
// worked on.
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

#include "ct/currency.h"
#include "ct/dt.h"
#include "ct/key.h"
#include "ct/record.h"
#include "ct/set.h"
#include "ks/imsg.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_schema.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_msg.h"
#include "tbs/oid.h"
#include "tbs/product.h"

// Every engine call of the layer names the default database of view_db_task.
#ifndef SKF_DB_NO
#define SKF_DB_NO DT_DB_DEFAULT
#endif

// The record type whose data part each record struct lays out.
template <typename T>
struct skf_record_type {};
#define SKF_RECORD_TYPE(T, R)                                                                      \
    template <>                                                                                    \
    struct skf_record_type<T> {                                                                    \
        static constexpr int value = R;                                                            \
    }
SKF_RECORD_TYPE(db_vob, DB_VOB);
SKF_RECORD_TYPE(db_dir, DB_DIR);
SKF_RECORD_TYPE(db_dir_ent, DB_DIR_ENT);
SKF_RECORD_TYPE(db_inode, DB_INODE);
SKF_RECORD_TYPE(db_cr, DB_CR);
SKF_RECORD_TYPE(db_do, DB_DO);
SKF_RECORD_TYPE(db_sub_do, DB_SUB_DO);
SKF_RECORD_TYPE(db_unelevated_ref, DB_UNELEVATED_REF);
SKF_RECORD_TYPE(db_cr_free, DB_CR_FREE);
SKF_RECORD_TYPE(db_bytes, DB_BYTES);
SKF_RECORD_TYPE(db_bytes_small, DB_BYTES_SMALL);
SKF_RECORD_TYPE(db_bytes_med, DB_BYTES_MED);
SKF_RECORD_TYPE(vns_db_obj, VNS_DB_OBJ);
SKF_RECORD_TYPE(vns_db_dir_ver, DIR_VER);
SKF_RECORD_TYPE(vns_db_dir_ver_ent, DIR_VER_ENT);
SKF_RECORD_TYPE(vns_db_ver, VNS_DB_VER);
SKF_RECORD_TYPE(vns_db_slink, VNS_DB_SLINK);
SKF_RECORD_TYPE(vns_db_elem, VNS_DB_ELEM);
SKF_RECORD_TYPE(vns_db_lr_scope, LR_SCOPE);
SKF_RECORD_TYPE(vns_db_view, VNS_VIEW);
#undef SKF_RECORD_TYPE

// Tells that the current record, at dba, holds a record of type found where one of type
// expected was to be read: a damaged database.
void skf_db_report_damaged_type(db_address dba, int found, int expected);

// The engine copies the whole data part of the type its slot claims. Every read of the current
// record into a record struct of the layer goes through this overload, which the compiler takes
// over the engine's untyped one for those structs: it reads only a slot of the struct's own
// type, so a damaged type word never makes the engine copy a longer data part over the struct.
// A slot of another type is told and refused with DT_E_BAD_RECORD (-3), like a read of a slot
// whose type is not in the dictionary; a deleted one gives DT_DELETED as the plain read does.
template <typename T, int R = skf_record_type<T>::value>
inline int skf_typed_result(int rc, int found, dt_task *task, int db)
{
    if (rc == DT_E_BAD_RECORD && found != 0 && found != R) {
        db_address dba = 0;
        dt_crget(&dba, task, db);
        skf_db_report_damaged_type(dba, found, R);
    }
    return rc;
}

template <typename T, int R = skf_record_type<T>::value>
inline int dt_recread(T *rec, dt_task *task, int db)
{
    int found = 0;
    int rc = dt_recread_type(R, static_cast<void *>(rec), &found, task, db);
    return skf_typed_result<T>(rc, found, task, db);
}

// (VOB dba, node id): OBJ_NODE_KEY, DIR_VER_KEY, VER_KEY, SLINK_KEY, ELEM_KEY,
// DIR_VER_ENT_NODE_KEY, ...
struct skf_node_key {
    db_address vob;
    uint32_t node;
};
static_assert(sizeof(skf_node_key) == 8, "node key");

// (VOB dba, oid): OBJ_OID_KEY, INODE_KEY.
struct skf_oid_key {
    db_address vob;
    tbs_oid_t oid;
};
static_assert(sizeof(skf_oid_key) == 20, "oid key");

// (VOB dba, parent node id, name hash): DIR_VER_ENT_NAME_KEY.
struct skf_name_key {
    db_address vob;
    uint32_t parent;
    uint32_t hash;
};
static_assert(sizeof(skf_name_key) == 12, "name key");

// True for no oid or the null oid.
static inline bool skf_oid_is_null(const tbs_oid_t *oid)
{
    return oid == nullptr || tbs_oid_eq(oid, &TBS_OID_NULL);
}

// The oid's dotted text, for messages.
struct Skf_Oid_Text {
    explicit Skf_Oid_Text(const tbs_oid_t *oid) { tbs_oid_to_dstr(oid, text); }
    char text[TBS_OID_DSTR_SIZE];
};

// Versions: directory versions and file versions of both kinds.
static inline bool skf_mtype_is_version(uint32_t mtype)
{
    return mtype == SKF_MTYPE_DIR_VER || mtype == SKF_MTYPE_FILE_VER_6 || mtype == SKF_MTYPE_FILE_VER;
}

// Elements proper: directory and file elements (not symbolic links).
static inline bool skf_mtype_is_elem(uint32_t mtype)
{
    return mtype == SKF_MTYPE_DIR_ELEM || mtype == SKF_MTYPE_FILE_ELEM;
}

// Elements and symbolic links.
static inline bool skf_mtype_is_elem_or_slink(uint32_t mtype)
{
    return skf_mtype_is_elem(mtype) || mtype == SKF_MTYPE_SLINK;
}

// Logs an internal error for a record of type found where another was expected; dba is the
// record concerned (printed as a dbid). The report names the caller's line.
static inline void skf_base_unexpected_type(int type, db_address dba, int line = __builtin_LINE())
{
    skf_db_int_error(line, SKF_CAT_UNEXPECTED_TYPE, type,
                     static_cast<unsigned long>(skf_db_dbid(dba)));
}

// Makes dba current and checks that it holds a record of type expected: 0; 1087 for a deleted
// record; wrong_type (1087 unless given) for one of another type; 1008 for a failed engine call
// (reported with tag).
static inline tbs_status_t skf_base_current(db_address dba, int expected, const char *tag,
                                            tbs_status_t wrong_type = TBS_ST_ESTALE)
{
    int rc = dt_crset(&dba, &view_db_task, SKF_DB_NO);
    if (rc == DT_DELETED)
        return TBS_ST_ESTALE;
    if (rc != 0)
        return skf_ostra_err("D_CRSET", tag, rc);
    int type = 0;
    rc = dt_crtype(&type, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRTYPE", tag, rc);
    return type == expected ? 0 : wrong_type;
}

// skf_base_current, then the record read into rec: the same statuses, and 1008 for a failed
// read (reported with tag).
template <typename T>
static inline tbs_status_t skf_base_read(db_address dba, int expected, const char *tag, T *rec,
                                         tbs_status_t wrong_type = TBS_ST_ESTALE)
{
    tbs_status_t st = skf_base_current(dba, expected, tag, wrong_type);
    if (st != 0)
        return st;
    int rc = dt_recread(rec, &view_db_task, SKF_DB_NO);
    return rc != 0 ? skf_ostra_err("D_RECREAD", tag, rc) : 0;
}

// The status of a keyed look-up whose record must be there: st, or 1002 when it succeeded
// without finding one.
static inline tbs_status_t skf_found_status(tbs_status_t st, int found)
{
    return st == 0 && !found ? TBS_ST_NOT_FOUND : st;
}

// The address of VOB vob_dbid (1002 for dbid 0, the dbid statuses), then the check that a
// transaction (any, or a write one) is open.
static inline tbs_status_t skf_vob_dba_for_read(tbs_dbid_t vob_dbid, db_address *vob_dba)
{
    tbs_status_t st = skf_db_dbid_dba(vob_dbid, vob_dba, TBS_ST_NOT_FOUND);
    if (st == 0)
        skf_db_trans_read_check();
    return st;
}

static inline tbs_status_t skf_vob_dba_for_write(tbs_dbid_t vob_dbid, db_address *vob_dba)
{
    tbs_status_t st = skf_db_dbid_dba(vob_dbid, vob_dba, TBS_ST_NOT_FOUND);
    if (st == 0)
        skf_db_trans_write_check();
    return st;
}

// The VOB record of vob_dbid read under any transaction: 1002 for dbid 0, the dbid statuses,
// 1008 when the address holds another kind of record or the read fails.
static inline tbs_status_t skf_vob_read_by_dbid(tbs_dbid_t vob_dbid, db_vob *vob)
{
    db_address vob_dba = 0;
    tbs_status_t st = skf_vob_dba_for_read(vob_dbid, &vob_dba);
    if (st != 0)
        return st;
    return skf_base_read(vob_dba, DB_VOB, "DB_VOB", vob, TBS_ST_VIEW_UNKNOWN_ERR);
}

// Inside a read transaction nothing changes, so a reader that repeats the keyed look-ups of the
// same objects (the dump walks every version this way) may hold this memo for the length of one
// read transaction: while one lives, the layer's look-ups by (VOB, node id) that found their
// record are remembered, the last few of them, and a repeated one makes the record current
// without searching the key again. Nothing is remembered outside read transactions, and all is
// forgotten when the last holder goes.
class Skf_Lookup_Memo {
public:
    Skf_Lookup_Memo();
    ~Skf_Lookup_Memo();
    Skf_Lookup_Memo(const Skf_Lookup_Memo &) = delete;
    Skf_Lookup_Memo &operator=(const Skf_Lookup_Memo &) = delete;
};

// The whole of one key by (VOB, node id) for one VOB, read in key order by a reader that then
// looks up most of its entries: the address each node's entry leads to, 0 for a node the key
// does not hold, for the nodes from first on (every entry of that VOB lies in the span). The
// addresses are kept in blocks, so that a long index never has to be copied whole to grow.
// While the layer is given a list of such indexes (skf_node_indexes_use) and a read
// transaction is open, the look-ups of an indexed key and VOB by node id are answered from the
// index as the key itself would answer them.
struct Skf_Node_Index {
    enum : uint32_t { BLOCK_BITS = 14, BLOCK = 1u << BLOCK_BITS };
    int64_t key;
    db_address vob;
    uint32_t first;
    uint32_t span;   // nodes first to first + span - 1
    std::vector<std::vector<db_address>> blocks;

    // The address of the node's entry, 0 for none.
    db_address at(uint32_t node) const
    {
        uint32_t offset = node - first;   // wraps below the first node
        if (node < first || offset >= span)
            return 0;
        return blocks[offset >> BLOCK_BITS][offset & (BLOCK - 1)];
    }
};

// Hands the indexes to the layer, null for none; the caller keeps them alive while in use.
void skf_node_indexes_use(const std::vector<Skf_Node_Index> *indexes);

// The record of a node's entry read through its index in one read, made current as a find and
// a read would make it: 0 when read (dba is its address); DT_NOT_FOUND when the key holds no
// entry for the node; SKF_INDEX_OTHER_TYPE when the entry leads to a record of another type;
// SKF_NO_INDEX when no index answers or the record cannot be read (a search tells why).
enum { SKF_NO_INDEX = 1, SKF_INDEX_OTHER_TYPE = 3 };
int skf_node_index_read_as(int64_t key, db_address vob_dba, uint32_t node_id, int record,
                           void *rec, db_address *dba);
template <typename T>
static inline int skf_node_index_read(int64_t key, db_address vob_dba, uint32_t node_id, T *rec,
                                      db_address *dba)
{
    return skf_node_index_read_as(key, vob_dba, node_id, skf_record_type<T>::value, rec, dba);
}

// The record of type expected that the key leads to for the node, made current, through its
// index or a search: 0 with found 0 when the key holds no entry for the node; 1002 when it leads
// to a record of another type; 1008 for a failed engine call (told with type_tag for the type
// check and tag).
tbs_status_t skf_node_lookup_of(int64_t key, int expected, const char *type_tag, const char *tag,
                                db_address vob_dba, uint32_t node_id, int *found, db_address *dba);

// Makes the record at dba current and reads it into rec; the engine status.
template <typename T>
static inline int skf_read_at(db_address dba, T *rec)
{
    int found = 0;
    int rc = dt_recread_at(&dba, skf_record_type<T>::value, static_cast<void *>(rec), &found,
                           &view_db_task, SKF_DB_NO);
    return skf_typed_result<T>(rc, found, &view_db_task, SKF_DB_NO);
}

// Makes the record of the compound key {VOB, node} current; the engine status.
static inline int skf_node_keyfind(int64_t key, db_address vob, uint32_t node)
{
    skf_node_key value = {vob, node};
    return dt_keyfind(key, &value, &view_db_task, SKF_DB_NO);
}

// Makes the record of the compound key {VOB, node} current and reads it; the engine status.
template <typename T>
static inline int skf_node_read(int64_t key, db_address vob, uint32_t node, T *rec)
{
    int rc = skf_node_keyfind(key, vob, node);
    return rc != 0 ? rc : dt_recread(rec, &view_db_task, SKF_DB_NO);
}

// The members of the set owned by the record at owner, appended to members in set order (room
// for them reserved first). Work that changes the set, or moves the engine's currency, walks
// this list instead of the set. A failed engine call is reported with tag and gives 1008.
static inline tbs_status_t skf_set_members(int set, db_address owner, const char *tag,
                                           std::vector<db_address> &members)
{
    int rc = dt_csoset(set, &owner, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_SETOR", tag, rc);
    int64_t count = 0;
    if ((rc = dt_members(set, &count, &view_db_task, SKF_DB_NO)) != 0)
        return skf_ostra_err("D_MEMBERS", tag, rc);
    members.reserve(members.size() + static_cast<size_t>(count));
    for (rc = dt_findfm(set, &view_db_task, SKF_DB_NO); rc == 0; rc = dt_findnm(set, &view_db_task, SKF_DB_NO)) {
        db_address member = 0;
        if ((rc = dt_crget(&member, &view_db_task, SKF_DB_NO)) != 0)
            return skf_ostra_err("D_CRGET", tag, rc);
        members.push_back(member);
    }
    return rc == DT_END_OF_SET ? 0 : skf_ostra_err("D_FINDNM", tag, rc);
}

// The whole engine currency, saved on construction and restored by restore() or at the end of
// the scope (the buffer is always freed). A failed restore is reported and returns 1008.
class Skf_Saved_Currency {
public:
    Skf_Saved_Currency() : buffer_(nullptr), rc_(0)
    {
        int size = 0;
        rc_ = dt_rdcurr(&buffer_, &size, &view_db_task);
        if (rc_ != 0)
            buffer_ = nullptr;
    }
    ~Skf_Saved_Currency() { restore(); }
    Skf_Saved_Currency(const Skf_Saved_Currency &) = delete;
    Skf_Saved_Currency &operator=(const Skf_Saved_Currency &) = delete;
    // The engine status of the save (0 when saved).
    int status() const { return rc_; }
    tbs_status_t restore()
    {
        if (buffer_ == nullptr)
            return 0;
        int32_t *buffer = buffer_;
        buffer_ = nullptr;
        int rc = dt_wrcurr(buffer, &view_db_task);
        return rc != 0 ? skf_ostra_err("D_WRCURR", "", rc) : 0;
    }

private:
    int32_t *buffer_;
    int rc_;
};
