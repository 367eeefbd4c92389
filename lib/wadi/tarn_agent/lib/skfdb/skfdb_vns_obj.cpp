// Namespace objects: node ids handed out from the VOB record's counter, the VNS_DB_OBJ records,
// the keyed look-ups of the namespace records by (VOB, node id) and by identifier, the kind and
// file status of an object, the parent of a version and the VOB's uuid.
#include <string.h>

#include <vector>

#include "skfdb/skfdb_dir_ver.h"
#include "skfdb/skfdb_vns_obj.h"
#include "skfdb/skfdb_trace.h"
#include "skfdb_record_int.h"

namespace {

// The look-ups remembered while a reader holds the memo (Skf_Lookup_Memo): those that found
// their record, the oldest replaced first.
struct memo_entry {
    // Key, expected type, VOB and node together identify a look-up: the same node asked for under
    // another key is a separate entry.
    int64_t key;
    int expected;
    db_address vob;
    uint32_t node;
    db_address dba;
};
const int kMemoEntries = 8;
struct lookup_memo {
    // Number of live Skf_Lookup_Memo objects; they may nest and share the same entries.
    int holders;
    int used;
    // The slot written next. Once all eight are used it is also the oldest one.
    int next;
    memo_entry entries[kMemoEntries];
} memo;

// Needs both a holder and a read transaction. In a write transaction records come and go, so each
// look-up asks the engine.
bool memo_on()
{
    return memo.holders > 0 && skf_ostra_db_trans_state == DB_TRANS_READ;
}

const memo_entry *memo_find(int64_t key, int expected, db_address vob, uint32_t node)
{
    for (int i = 0; i < memo.used; i++) {
        const memo_entry &e = memo.entries[i];
        if (e.node == node && e.key == key && e.vob == vob && e.expected == expected)
            return &e;
    }
    return nullptr;
}

// Fills the entries as a ring: the eighth goes to slot 7 and sets next back to 0, so the ninth
// replaces the first, while used stays at 8.
void memo_keep(int64_t key, int expected, db_address vob, uint32_t node, db_address dba)
{
    memo.entries[memo.next] = {key, expected, vob, node, dba};
    memo.next = (memo.next + 1) % kMemoEntries;
    if (memo.used < kMemoEntries)
        memo.used++;
}

// The indexes handed to the layer (skf_node_indexes_use), null for none.
const std::vector<Skf_Node_Index> *node_indexes = nullptr;

// The index of the key and VOB, while indexes are in use in a read transaction; else null.
const Skf_Node_Index *index_of(int64_t key, db_address vob_dba)
{
    // Nothing here updates an index when a record is created or deleted, so write transactions do
    // without them.
    if (node_indexes == nullptr || skf_ostra_db_trans_state != DB_TRANS_READ)
        return nullptr;
    for (const Skf_Node_Index &index : *node_indexes)
        if (index.key == key && index.vob == vob_dba)
            return &index;
    return nullptr;
}

// The common form of the keyed look-ups by node id: found 0 when the key is missing, 1002 when
// it leads to a record of another type. A look-up the memo holds makes its record current, as
// the find did.
tbs_status_t node_lookup(int64_t key, int expected, const char *type_tag, const char *tag,
                         db_address vob_dba, uint32_t node_id, int *found, db_address *dba)
{
    *found = 0;
    *dba = 0;
    skf_db_trans_read_check();
    bool remember = memo_on();
    if (remember) {
        if (const memo_entry *e = memo_find(key, expected, vob_dba, node_id)) {
            db_address at = e->dba;
            // Callers go on with dt_recread, which takes no address and reads the current record,
            // so a remembered address alone would not do. If the record cannot be made current,
            // the full look-up below decides.
            if (dt_crset(&at, &view_db_task, SKF_DB_NO) == 0) {
                *dba = at;
                *found = 1;
                return 0;
            }
        }
    }
    tbs_status_t st = skf_node_lookup_of(key, expected, type_tag, tag, vob_dba, node_id, found, dba);
    // Only hits are kept; a missing node is searched for again each time.
    if (st == 0 && *found && remember)
        memo_keep(key, expected, vob_dba, node_id, *dba);
    return st;
}

// The object record of a node: 1002 when missing; rec receives it.
tbs_status_t obj_read(db_address vob_dba, uint32_t node_id, db_address *dba, vns_db_obj *rec)
{
    // Any answer but SKF_NO_INDEX is final: 0 has filled rec and dba already, and the rest count
    // as not found. Only without a usable index does the slower way of look-up and separate read
    // follow.
    int indexed = skf_node_index_read(OBJ_NODE_KEY, vob_dba, node_id, rec, dba);
    if (indexed != SKF_NO_INDEX)
        return indexed == 0 ? 0 : TBS_ST_NOT_FOUND;
    int found = 0;
    tbs_status_t st = node_lookup(OBJ_NODE_KEY, VNS_DB_OBJ, "D_CRGET", "OBJ_LOOKUP", vob_dba,
                                  node_id, &found, dba);
    if (st != 0)
        return st;
    if (!found)
        return TBS_ST_NOT_FOUND;
    // Reads the record that node_lookup has just left current, so no engine call may be put
    // between the two.
    int rc = dt_recread(rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRGET", "OBJ_LOOKUP", rc);
    return 0;
}

// The number of members of the set owned by the record at owner.
tbs_status_t count_members(int set, db_address owner, const char *tag, uint32_t *count)
{
    // Makes the record the current owner of the set, which is what the count below refers to. This
    // moves the engine's position, so callers must have read what they need before.
    int rc = dt_csoset(set, &owner, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_SETOR", tag, rc);
    int64_t n = 0;
    rc = dt_members(set, &n, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_MEMBERS", tag, rc);
    *count = static_cast<uint32_t>(n);
    return 0;
}

// The link count of an object of a kind, as the file status gives it.
tbs_status_t link_count(db_address vob_dba, uint32_t node_id, uint32_t mtype, uint32_t *nlink)
{
    *nlink = 0;
    db_address dba = 0;
    tbs_status_t st = 0;
    switch (mtype) {
    // Counted as Unix does for directories: two for the directory itself, and one for each
    // subdirectory. Three entries of which two are directories give 4; files and links add
    // nothing.
    case SKF_MTYPE_DIR_VER: {
        std::vector<skf_db_sub_vers> entries;
        st = skf_db_get_sub_vers(vob_dba, node_id, entries);
        if (st != 0)
            return st;
        uint32_t dirs = 0;
        for (const skf_db_sub_vers &e : entries)
            dirs += e.mtype == SKF_MTYPE_DIR_VER ? 1 : 0;
        *nlink = 2 + dirs;
        return 0;
    }
    // A file version has as many links as directory entries that name it, which are the members of
    // the set its version record owns. Symbolic links below are counted the same way through their
    // own set.
    case SKF_MTYPE_FILE_VER_6:
    case SKF_MTYPE_FILE_VER:
        st = skf_db_ver_find(vob_dba, node_id, &dba);
        if (st != 0)
            return st;
        return count_members(VER_ENT_SET, dba, "VNS_DB_OBJ2", nlink);
    case SKF_MTYPE_SLINK:
        st = skf_db_slink_find(vob_dba, node_id, &dba);
        if (st != 0)
            return st;
        return count_members(SLINK_ENT_SET, dba, "VNS_DB_OBJ2", nlink);
    // Elements are given a count of 0 and no error, so their file status can still be read.
    case SKF_MTYPE_DIR_ELEM:
    case SKF_MTYPE_FILE_ELEM:
        return 0;
    default:
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
}

}  // namespace

// Keeps the pointer and not a copy: the vector must outlive its use and stay unchanged meanwhile.
// Passing null ends the use.
void skf_node_indexes_use(const std::vector<Skf_Node_Index> *indexes)
{
    node_indexes = indexes;
}

// Tries an index first and then the engine's key search, and leaves the record found current
// either way. A caller has to look at both results: status 0 with found 0 means that the key is
// missing, while TBS_ST_NOT_FOUND means that the key led to a record of another type.
tbs_status_t skf_node_lookup_of(int64_t key, int expected, const char *type_tag, const char *tag,
                                db_address vob_dba, uint32_t node_id, int *found, db_address *dba)
{
    *found = 0;
    *dba = 0;
    // Through an index, the record read in the one call that makes it current: of the kinds
    // looked up by node id, the longest fits the buffer.
    union {
        vns_db_obj obj;
        vns_db_ver ver;
        vns_db_dir_ver dir_ver;
        vns_db_slink slink;
        vns_db_dir_ver_ent ent;
        vns_db_elem elem;
    } read;
    db_address at = 0;
    int rc = SKF_NO_INDEX;
    // The type is used as an offset into the length table, so it must lie in the table's range,
    // and the record must fit the buffer. When either fails, rc stays SKF_NO_INDEX and the key
    // search takes over.
    if (expected >= DB_VOB && expected < DB_VOB + SKF_DB_RECORD_TYPES &&
        skf_db_record_lengths[expected - DB_VOB] <= sizeof read)
        rc = skf_node_index_read_as(key, vob_dba, node_id, expected, &read, &at);
    // The contents read are dropped; what counts is the address and that the record is now
    // current.
    if (rc == 0) {
        *dba = at;
        *found = 1;
        return 0;
    }
    // The same answer as the type check after a key search gives, so the result does not depend on
    // whether an index was in use.
    if (rc == SKF_INDEX_OTHER_TYPE)
        return TBS_ST_NOT_FOUND;
    // Only SKF_NO_INDEX leads to a search. A DT_NOT_FOUND from the index is taken as it is and
    // ends at the next test.
    if (rc == SKF_NO_INDEX)
        rc = skf_node_keyfind(key, vob_dba, node_id);
    if (rc == DT_NOT_FOUND)
        return 0;
    if (rc != 0)
        return skf_ostra_err("D_KEYFIND", tag, rc);
    int type = 0;
    rc = dt_crtype(&type, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err(type_tag, tag, rc);
    if (type != expected)
        return TBS_ST_NOT_FOUND;
    rc = dt_crget(dba, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRGET", tag, rc);
    *found = 1;
    return 0;
}

// Returns one of four results: 0 with rec and dba filled, DT_NOT_FOUND when the index has no
// address for the node, SKF_INDEX_OTHER_TYPE, or SKF_NO_INDEX when the caller must search by key.
// dba is written only with 0, so callers set it beforehand.
int skf_node_index_read_as(int64_t key, db_address vob_dba, uint32_t node_id, int record,
                           void *rec, db_address *dba)
{
    const Skf_Node_Index *index = index_of(key, vob_dba);
    if (index == nullptr)
        return SKF_NO_INDEX;
    skf_db_trans_read_check();
    // An address of 0 is how the index says that it does not hold the node.
    db_address entry = index->at(node_id);
    if (entry == 0)
        return DT_NOT_FOUND;
    int found = 0;
    // The type wanted goes in as record and the type met comes back in found, which is how a wrong
    // type is told from other failures below.
    int rc = dt_recread_at(&entry, record, rec, &found, &view_db_task, SKF_DB_NO);
    if (rc == 0) {
        *dba = entry;
        return 0;
    }
    // A record of another type is what the search would find as well; anything else is left
    // to the search to tell.
    return rc == DT_E_BAD_RECORD && found != 0 && found != record ? SKF_INDEX_OTHER_TYPE
                                                                  : SKF_NO_INDEX;
}

// Only the first holder empties the memo. With one object inside another, holders goes 0, 1, 2, 1,
// 0: the entries are cleared at the first and last step, and the inner object neither loses nor
// ends what the outer one gathered.
Skf_Lookup_Memo::Skf_Lookup_Memo()
{
    if (memo.holders++ == 0)
        memo.used = memo.next = 0;
}

Skf_Lookup_Memo::~Skf_Lookup_Memo()
{
    if (--memo.holders == 0)
        memo.used = memo.next = 0;
}

// Passes element node 0, so an object that is neither an element nor a symbolic link has no
// element until skf_db_obj_update_nodeid sets one.
tbs_status_t skf_db_create_vns_obj(db_address vob_dba, const tbs_oid_t *oid, uint32_t mtype,
                                   const tbs_fstat_db_t *fstat, uint32_t *node_id)
{
    return skf_db_create_vns_obj_of(vob_dba, oid, mtype, fstat, 0, node_id);
}

// Takes the next node id from the VOB's counter, stores the object under it and then writes the
// counter back. It must run in a write transaction, so that the record and the counter are kept or
// rolled back together. node_id stays 0 on every failure.
tbs_status_t skf_db_create_vns_obj_of(db_address vob_dba, const tbs_oid_t *oid, uint32_t mtype,
                                      const tbs_fstat_db_t *fstat, uint32_t elem_node,
                                      uint32_t *node_id)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *node_id = 0;
    vns_db_obj rec;
    // Without an fstat the type, mode and times stay zero.
    memset(&rec, 0, sizeof rec);
    rec.obj_vob_dba = vob_dba;
    rec.obj_oid = *oid;
    rec.obj_mtype = mtype;
    if (fstat != nullptr) {
        rec.obj_ftype = fstat->type;
        rec.obj_fmode = fstat->mode;
        // Times are held as 32-bit seconds and microseconds. The inode number and link count are
        // not stored from fstat; skf_db_get_obj_info derives them.
        rec.obj_atime_sec = static_cast<uint32_t>(fstat->atime.tv_sec);
        rec.obj_atime_usec = static_cast<uint32_t>(fstat->atime.tv_usec);
        rec.obj_mtime_sec = static_cast<uint32_t>(fstat->mtime.tv_sec);
        rec.obj_mtime_usec = static_cast<uint32_t>(fstat->mtime.tv_usec);
        rec.obj_ctime_sec = static_cast<uint32_t>(fstat->ctime.tv_sec);
        rec.obj_ctime_usec = static_cast<uint32_t>(fstat->ctime.tv_usec);
        rec.obj_xtime_sec = static_cast<uint32_t>(fstat->xtime.tv_sec);
        rec.obj_xtime_usec = static_cast<uint32_t>(fstat->xtime.tv_usec);
    }
    skf_db_trans_write_check();
    db_vob vob;
    tbs_status_t st = skf_base_read(vob_dba, DB_VOB, "DB_VOB", &vob);
    if (st != 0)
        return st;
    // The counter holds the last id given out: 41 makes this node 42, and 42 is written back
    // below. A counter of 0 starts the ids at 1.
    uint32_t node = vob.vob_node_id + 1;
    rec.obj_node_id = node;
    // An element or symbolic link counts as its own element, so the elem_node passed in is ignored
    // for it.
    rec.obj_elem_node_id = skf_mtype_is_elem_or_slink(mtype) ? node : elem_node;
    int rc = dt_fillnew(VNS_DB_OBJ, &rec, &view_db_task, SKF_DB_NO);
    // A record with the same unique key exists. The counter has not been written yet, so the id is
    // not used up.
    if (rc == DT_DUPLICATE)
        return TBS_ST_EEXIST;
    if (rc != 0)
        return skf_ostra_err("D_FILLNEW", "VNS_DB_OBJ", rc);
    // dt_crwrite changes a field of the current record and takes no address, so the VOB has to be
    // made current again after the insert.
    rc = dt_crset(&vob_dba, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRSET", "CREATE_OBJ_2", rc);
    // Only the VOB's node counter changes.
    rc = dt_crwrite(VOB_NODE_ID, &node, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_RECWRITE", "CREATE_OBJ_2", rc);
    *node_id = node;
    return 0;
}

// Pass a null mtype when only existence or the address matters: the record itself is then not
// read. When the node is missing, the status is 0 and mtype stays 0.
tbs_status_t skf_db_obj_lookup(db_address vob_dba, uint32_t node_id, int *found, db_address *dba,
                               uint32_t *mtype)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    if (mtype != nullptr)
        *mtype = 0;
    tbs_status_t st = node_lookup(OBJ_NODE_KEY, VNS_DB_OBJ, "D_CRGET", "OBJ_LOOKUP", vob_dba,
                                  node_id, found, dba);
    if (st != 0 || !*found || mtype == nullptr)
        return st;
    vns_db_obj rec;
    int rc = dt_recread(&rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRGET", "OBJ_LOOKUP", rc);
    *mtype = rec.obj_mtype;
    return 0;
}

tbs_status_t skf_db_ver_lookup(db_address vob_dba, uint32_t node_id, int *found, db_address *dba)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return node_lookup(VER_KEY, VNS_DB_VER, "D_CRTYPE", "VER_LOOKUP", vob_dba, node_id, found, dba);
}

tbs_status_t skf_db_dir_ver_lookup(db_address vob_dba, uint32_t node_id, int *found,
                                   db_address *dba)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return node_lookup(DIR_VER_KEY, DIR_VER, "D_CRTYPE", "DIR_VER_LOOKUP", vob_dba, node_id, found,
                       dba);
}

tbs_status_t skf_db_slink_lookup(db_address vob_dba, uint32_t node_id, int *found,
                                 db_address *dba)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return node_lookup(SLINK_KEY, VNS_DB_SLINK, "D_CRTYPE", "SLINK_LOOKUP", vob_dba, node_id, found,
                       dba);
}

// The find forms serve callers for whom a missing record is an error: they fold found into the
// status, so one test is enough. The lookup forms keep the two apart.
tbs_status_t skf_db_obj_find(db_address vob_dba, uint32_t node_id, db_address *dba,
                             uint32_t *mtype)
{
    int found = 0;
    tbs_status_t st = skf_db_obj_lookup(vob_dba, node_id, &found, dba, mtype);
    return skf_found_status(st, found);
}

tbs_status_t skf_db_ver_find(db_address vob_dba, uint32_t node_id, db_address *dba)
{
    int found = 0;
    tbs_status_t st = skf_db_ver_lookup(vob_dba, node_id, &found, dba);
    return skf_found_status(st, found);
}

tbs_status_t skf_db_slink_find(db_address vob_dba, uint32_t node_id, db_address *dba)
{
    int found = 0;
    tbs_status_t st = skf_db_slink_lookup(vob_dba, node_id, &found, dba);
    return skf_found_status(st, found);
}

tbs_status_t skf_db_dir_ver_ent_lookup(db_address vob_dba, uint32_t node_id, int *found,
                                       db_address *dba)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    return node_lookup(DIR_VER_ENT_NODE_KEY, DIR_VER_ENT, "D_CRGET", "DIR_VER_ENT_LOOKUP", vob_dba,
                       node_id, found, dba);
}

// Searches by identifier within one VOB, straight through the engine: neither the memo nor the
// node indexes serve this key. There is no found flag, so a missing object comes back as
// TBS_ST_NOT_FOUND.
tbs_status_t skf_db_vns_obj_lookup(db_address vob_dba, const tbs_oid_t *oid, uint32_t *node_id,
                                   uint32_t *mtype)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *node_id = 0;
    if (mtype != nullptr)
        *mtype = 0;
    skf_db_trans_read_check();
    skf_oid_key value;
    value.vob = vob_dba;
    value.oid = *oid;
    int rc = dt_keyfind(OBJ_OID_KEY, &value, &view_db_task, SKF_DB_NO);
    if (rc == DT_NOT_FOUND)
        return TBS_ST_NOT_FOUND;
    if (rc != 0)
        return skf_ostra_err("D_KEYFIND", "VNS_DB_OBJ", rc);
    vns_db_obj rec;
    rc = dt_recread(&rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", "VNS_DB_OBJ", rc);
    *node_id = rec.obj_node_id;
    if (mtype != nullptr)
        *mtype = rec.obj_mtype;
    return 0;
}

tbs_status_t skf_db_lookup_obj_oid(tbs_dbid_t vob_dbid, const tbs_oid_t *oid, uint32_t *node_id,
                                   uint32_t *mtype)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *node_id = 0;
    if (mtype != nullptr)
        *mtype = 0;
    db_address vob_dba = 0;
    tbs_status_t st = skf_db_dbid_dba(vob_dbid, &vob_dba, TBS_ST_NOT_FOUND);
    if (st != 0)
        return st;
    // A failed engine call stays a failure: it is never taken for a missing object.
    return skf_db_vns_obj_lookup(vob_dba, oid, node_id, mtype);
}

// A stale version is still delivered: node_id is set and the status is TBS_ST_OK_WITH_EXCEPTION,
// so a caller must not take every status other than 0 for a failure.
tbs_status_t skf_db_vns_ver_lookup(tbs_dbid_t vob_dbid, const tbs_oid_t *oid, uint32_t *node_id)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    uint32_t node = 0, mtype = 0;
    *node_id = 0;
    // The node goes to a local first, so that node_id stays 0 when the object is of the wrong kind
    // or the stale check fails.
    tbs_status_t st = skf_db_lookup_obj_oid(vob_dbid, oid, &node, &mtype);
    if (st != 0)
        return st;
    if (!skf_mtype_is_version(mtype))
        return TBS_ST_NOT_FOUND;
    int stale = 0;
    st = skf_db_ver_get_stale(vob_dbid, node, &stale);
    if (st != 0)
        return st;
    *node_id = node;
    return stale ? TBS_ST_OK_WITH_EXCEPTION : 0;
}

tbs_status_t skf_db_vns_slink_lookup(tbs_dbid_t vob_dbid, const tbs_oid_t *oid, uint32_t *node_id)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    uint32_t node = 0, mtype = 0;
    *node_id = 0;
    tbs_status_t st = skf_db_lookup_obj_oid(vob_dbid, oid, &node, &mtype);
    if (st != 0)
        return st;
    // An object of another kind is an error here, whereas the version look-up above answers it
    // with TBS_ST_NOT_FOUND.
    if (mtype != SKF_MTYPE_SLINK)
        return TBS_ST_VIEW_UNKNOWN_ERR;
    *node_id = node;
    return 0;
}

// Links an object to its element by storing the element's node id in the object's record, for
// objects created before that id was known.
tbs_status_t skf_db_obj_update_nodeid(tbs_dbid_t vob_dbid, uint32_t node_id, uint32_t elem_node_id)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    db_address vob_dba = 0;
    tbs_status_t st = skf_vob_dba_for_write(vob_dbid, &vob_dba);
    if (st != 0)
        return st;
    int found = 0;
    db_address dba = 0;
    // Only asks whether the element's object exists, so that no link to a missing node is stored;
    // the address is overwritten by the next look-up.
    st = skf_db_obj_lookup(vob_dba, elem_node_id, &found, &dba, nullptr);
    if (st != 0)
        return st;
    if (!found)
        return TBS_ST_VIEW_UNKNOWN_ERR;
    st = skf_db_obj_find(vob_dba, node_id, &dba, nullptr);
    if (st != 0)
        return st;
    vns_db_obj rec;
    // dt_recwrite writes back to the current record, so nothing that moves the engine's position
    // may come between this read and the write. The whole record is read because the whole record
    // is rewritten.
    int rc = skf_read_at(dba, &rec);
    if (rc != 0)
        return skf_ostra_err("D_RECREAD", "OBJ_NODEID", rc);
    rec.obj_elem_node_id = elem_node_id;
    rc = dt_recwrite(&rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_RECWRITE", "OBJ_NODEID", rc);
    return 0;
}

tbs_status_t skf_db_obj_get_mtype(tbs_dbid_t vob_dbid, uint32_t node_id, uint32_t *mtype)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *mtype = 0;
    db_address vob_dba = 0;
    tbs_status_t st = skf_db_dbid_dba(vob_dbid, &vob_dba, TBS_ST_NOT_FOUND);
    if (st != 0)
        return st;
    db_address dba = 0;
    vns_db_obj rec;
    st = obj_read(vob_dba, node_id, &dba, &rec);
    if (st != 0)
        return st;
    *mtype = rec.obj_mtype;
    return 0;
}

// Each of oid, mtype and fstat may be null when not wanted. With fstat null the work ends after a
// single record; otherwise the link count needs further look-ups.
tbs_status_t skf_db_get_obj_info(db_address vob_dba, uint32_t node_id, tbs_oid_t *oid,
                                 uint32_t *mtype, tbs_fstat_db_t *fstat)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    db_address dba = 0;
    vns_db_obj rec;
    tbs_status_t st = obj_read(vob_dba, node_id, &dba, &rec);
    if (st != 0)
        return st;
    if (oid != nullptr)
        *oid = rec.obj_oid;
    if (mtype != nullptr)
        *mtype = rec.obj_mtype;
    if (fstat == nullptr)
        return 0;
    memset(fstat, 0, sizeof *fstat);
    fstat->type = rec.obj_ftype;
    fstat->mode = rec.obj_fmode;
    // The inode number is the element's node, not the object's own: versions with nodes 12 and 15
    // of element 10 both report 10.
    fstat->ino = rec.obj_elem_node_id;
    fstat->atime.tv_sec = rec.obj_atime_sec;
    fstat->atime.tv_usec = rec.obj_atime_usec;
    fstat->mtime.tv_sec = rec.obj_mtime_sec;
    fstat->mtime.tv_usec = rec.obj_mtime_usec;
    fstat->ctime.tv_sec = rec.obj_ctime_sec;
    fstat->ctime.tv_usec = rec.obj_ctime_usec;
    fstat->xtime.tv_sec = rec.obj_xtime_sec;
    fstat->xtime.tv_usec = rec.obj_xtime_usec;
    // Done last because it moves the current record; everything else has been copied by then. If
    // it fails, the other outputs are already filled, so only the status tells that nlink is not
    // valid.
    return link_count(vob_dba, node_id, rec.obj_mtype, &fstat->nlink);
}

// Goes from the object to its kind, from there to the version or link record, then to the first
// directory entry in the set which that record owns, and takes the parent from that entry. An
// object with several names yields only the first entry's parent.
tbs_status_t skf_db_ver_get_parent(tbs_dbid_t vob_dbid, uint32_t node_id, uint32_t *parent_node_id,
                                   vns_db_dir_ver_ent *entry, db_address *entry_dba)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *parent_node_id = 0;
    if (entry_dba != nullptr)
        *entry_dba = 0;
    db_address vob_dba = 0;
    tbs_status_t st = skf_db_dbid_dba(vob_dbid, &vob_dba, TBS_ST_NOT_FOUND);
    if (st != 0)
        return st;
    uint32_t mtype = 0;
    db_address dba = 0;
    // The kind decides which set is followed. The address found here is the object record's, and
    // the look-up below replaces it with that of the record owning the set.
    st = skf_db_obj_find(vob_dba, node_id, &dba, &mtype);
    if (st != 0)
        return st;
    int set = 0;
    if (skf_mtype_is_version(mtype)) {
        set = VER_ENT_SET;
        st = skf_db_ver_find(vob_dba, node_id, &dba);
    } else if (mtype == SKF_MTYPE_SLINK) {
        set = SLINK_ENT_SET;
        st = skf_db_slink_find(vob_dba, node_id, &dba);
    } else {
        // Directories and files known only as elements have no set of entries to follow.
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    if (st != 0)
        return st;
    int rc = dt_csoset(set, &dba, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_SETOR", "VER_TO_DIR_ENT", rc);
    rc = dt_findfm(set, &view_db_task, SKF_DB_NO);
    // An empty set means that no directory entry names the object: it exists but has no parent.
    if (rc == DT_END_OF_SET)
        return TBS_ST_NOT_FOUND;
    if (rc != 0)
        return skf_ostra_err("D_FINDFM", "VER_TO_DIR_ENT", rc);
    db_address ent_dba = 0;
    rc = dt_crget(&ent_dba, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRGET", "VER_TO_DIR_ENT", rc);
    vns_db_dir_ver_ent local;
    // The entry is read straight into the caller's record when one is given, else into a local
    // that lives just long enough to yield the parent.
    vns_db_dir_ver_ent *rec = entry != nullptr ? entry : &local;
    rc = dt_recread(rec, &view_db_task, SKF_DB_NO);
    if (rc != 0)
        return skf_ostra_err("D_CRGET", "VER_TO_DIR_ENT", rc);
    // Set only after the last read has succeeded, so on a failure the address and the parent node
    // both stay 0.
    if (entry_dba != nullptr)
        *entry_dba = ent_dba;
    *parent_node_id = rec->dir_ver_ent_parent_node_id;
    return 0;
}

// The uuid starts as TBS_UUID_NULL and keeps that value if the VOB record cannot be read.
tbs_status_t skf_db_vob_get_uuid(tbs_dbid_t vob_dbid, tbs_uuid_t *uuid)
{
    Skiff_Trace trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__);
    *uuid = TBS_UUID_NULL;
    db_vob vob;
    tbs_status_t st = skf_vob_read_by_dbid(vob_dbid, &vob);
    if (st != 0)
        return st;
    *uuid = vob.replica_uuid;
    return 0;
}
