// The agent's object cache as the view database layer sees it: the cached object (obj_entry),
// the agent's record of a VOB (view_vob), the cache operations that the object-level operations
// call to keep the cache in step with the database, the object functions that belong with
// them, and the text forms of objects for messages.
//
// Contract of this layer:
// - The cache itself lives in the agent process. Its operations reach it through the table
//   that the agent installs (tarn_obj_cache_install); until one is installed, and whenever null
//   is installed, the stand-ins answer: they do nothing, fstat_get and locate_cover_set return
//   1001, locate_activate_view_obj gives no object with status 1001. The table is read without
//   a lock: install it before any other thread calls into the layer.
// - The operations are called with the layer's transaction mutex held (inside a transaction),
//   except the calls that follow the end of an operation's transaction; a cache must not start
//   a view database transaction of its own from them.
// - An object whose dbid has SKF_DB_DBID_BIT is a view database inode; any other is a VOB
//   object, whose view database inode is its cover (none until one is made).
// - obj_free gives up one reference held by the caller; the reference count never wraps (a
//   free of an object without references is a broken invariant that ends the process).
// - Text forms are written into the caller's buffer (TARN_OBJ_STR_SIZE bytes is always
//   enough room for the identifier part; a long display tag is cut, the identifier never), so
//   any number of them can stand in one message and any thread may make them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <string>

#include "tbs/fstat.h"
#include "tbs/oid.h"
#include "tbs/status.h"
#include "tbs/xdr_tbs.h"
#include "tbs/xdr_vob.h"

// The agent's record of a VOB.
struct view_vob {
    tbs_uuid_t uuid;          // the VOB's replica uuid
    std::string host;         // the VOB's host
    std::string path;         // the VOB's path on its host
    std::string display_tag;  // the name the VOB is shown by
    tbs_dbid_t dbid;          // the view database's VOB record; 0 while it has none
};

// Element link kinds of obj_entry.elem_link.
#define OBJ_ELEM_SELF 1     // the object is its own element
#define OBJ_ELEM_OPTIONAL 2 // its element when it has one, else itself
#define OBJ_ELEM_LINKED 3   // its element

// Flag word bits of obj_entry.flags.
#define OBJ_FLAG_FREED 0x2  // a reference has been given up (obj_free)

// The bytes an object without references counts in obj_zero_ref_size.
#define OBJ_ENTRY_SIZE 160

// One cached object.
struct obj_entry {
    tbs_oid_t oid;
    tbs_dbid_t dbid;          // SKF_DB_DBID_BIT set: a view database inode
    view_vob *vob;            // the object's VOB
    tbs_fstat_db_t fstat;     // the cached file status (present once fstat_get says so)
    obj_entry *cover;         // the view database object covering a VOB object, or null
    int32_t elem_link;        // OBJ_ELEM_*
    obj_entry *elem;          // the element object, or null
    vob_mtype_t mtype;        // the object's kind
    uint16_t ref_cnt;         // references held
    uint32_t flags;           // OBJ_FLAG_*
};

// The bytes of the objects whose reference count reached 0.
extern std::atomic<uint64_t> obj_zero_ref_size;

// ---- The cache operations ----
// The agent's cache: one function for each operation below (none may be null).
struct tarn_obj_cache_ops {
    void (*cache_flush)(void);
    void (*obj_flush)(obj_entry *obj);
    tbs_status_t (*fstat_get)(obj_entry *obj);
    void (*fstat_cache_update_obj)(obj_entry *obj, const tbs_fstat_db_t *fstat);
    void (*lookup_invalidate)(obj_entry *obj, const char *name);
    void (*lookup_view_rm)(obj_entry *dir, const char *name, uint32_t state);
    void (*lookup_view_add)(obj_entry *dir, const char *name, obj_entry *target, uint32_t state,
                            uint32_t cookie, tbs_dbid_t target_dbid);
    tbs_status_t (*locate_cover_set)(obj_entry *obj, tbs_dbid_t dbid, uint32_t gen);
    void (*locate_cache_update)(view_vob *vob, tbs_dbid_t dbid, const tbs_fstat_db_t *fstat);
    obj_entry *(*locate_activate_view_obj)(view_vob *vob, tbs_dbid_t dbid, const tbs_oid_t *oid,
                                           vob_mtype_t mtype, uint32_t gen,
                                           const tbs_fstat_db_t *fstat, tbs_status_t *status);
};

// Installs the agent's cache; null puts the stand-ins back.
void tarn_obj_cache_install(const tarn_obj_cache_ops *ops);

// Drops every cached object (before a load or a recovery).
void cache_flush(void);
// Drops the object after its deletion or identifier change; the caller's reference ends.
void obj_flush(obj_entry *obj);
// 0 once the object's cached status (obj->fstat) is present.
tbs_status_t fstat_get(obj_entry *obj);
// The object's stored status changed to fstat.
void fstat_cache_update_obj(obj_entry *obj, const tbs_fstat_db_t *fstat);
// Forget what is cached for name in the object.
void lookup_invalidate(obj_entry *obj, const char *name);
// name is being unlinked from dir; state: its entry flags after the unlink, 0 when it is gone.
void lookup_view_rm(obj_entry *dir, const char *name, uint32_t state);
// name was linked in dir to target (null for a white-out) with the entry flags and cookie.
void lookup_view_add(obj_entry *dir, const char *name, obj_entry *target, uint32_t state,
                     uint32_t cookie, tbs_dbid_t target_dbid);
// 0 once obj->cover names the object of the new inode dbid (generation gen).
tbs_status_t locate_cover_set(obj_entry *obj, tbs_dbid_t dbid, uint32_t gen);
// The inode dbid of the VOB has the status fstat, or is gone (fstat null).
void locate_cache_update(view_vob *vob, tbs_dbid_t dbid, const tbs_fstat_db_t *fstat);
// The cached object of the new inode, or null with a non-zero *status.
obj_entry *locate_activate_view_obj(view_vob *vob, tbs_dbid_t dbid, const tbs_oid_t *oid,
                                    vob_mtype_t mtype, uint32_t gen, const tbs_fstat_db_t *fstat,
                                    tbs_status_t *status);

// ---- Object functions ----
// The element of an object by its link kind; an unknown link kind ends the process.
obj_entry *obj_2elem(obj_entry *obj);
// The object that holds the view's data of obj: obj itself when it is a view database inode,
// else the cover of its element (null when there is none).
obj_entry *obj_2view_obj(obj_entry *obj);
// Gives up one reference to obj (null is ignored).
void obj_free(obj_entry *obj);

// ---- Text forms for messages ----
#define TARN_OBJ_STR_SIZE 256

// "<display tag>:0x<dbid in hexadecimal>"; a null VOB has an empty tag. Returns buf.
char *tarn_dbid2str(const view_vob *vob, tbs_dbid_t dbid, char *buf, size_t size);
// "<display tag>:<the oid's dotted form>". Returns buf.
char *tarn_oid2str(const view_vob *vob, const tbs_oid_t *oid, char *buf, size_t size);
// tarn_dbid2str of the object's VOB and dbid; "(NULL)" for no object. Returns buf.
char *obj_2str(const obj_entry *obj, char *buf, size_t size);

// A text form held by the caller: Tarn_Obj_Text(obj).text.
struct Tarn_Obj_Text {
    explicit Tarn_Obj_Text(const obj_entry *obj) { obj_2str(obj, text, sizeof text); }
    Tarn_Obj_Text(const view_vob *vob, const tbs_oid_t *oid) { tarn_oid2str(vob, oid, text, sizeof text); }
    char text[TARN_OBJ_STR_SIZE];
};
