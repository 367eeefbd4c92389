// The service layer of the view database: the flat tarn_db_* functions through which the agent
// reaches the scope, namespace, configuration-record and inode operations of the layer without
// handling transactions itself. Each member brackets exactly one layer operation (skf_db_*) in a
// read or write transaction of its own and hands the operation's status back.
//
// Contract of this layer:
// - A member takes the arguments and results of the layer operation it calls (the declaration of
//   that operation, named beside each member, says what they mean) and returns its status.
// - Every member runs the same steps: start a transaction of its kind (R read, W write); when the
//   start fails, return its status and call nothing; call the operation; when it fails, abort the
//   transaction and return the operation's status; else end the transaction. A failed commit is
//   reported, rolled back and returned as 1008, so a write member whose operation or commit fails
//   leaves the database as it was before the member began.
// - Which state letters (tarn_db.state) let a member run, by kind:
//
//       letter            R members           W members
//       none, d, r        run                 1022 (the view needs recovery)
//       i                 run, letter kept    run, the letter becomes m first
//       m                 run                 run
//       n, any other      1008                1008
//       database closed   1023 when the last open gave 1023, or gave 0 or 1002 with the
//                         letter d; else 1008 (both kinds)
//
//   R members never mark the database as changed: they leave the letter i, and the idle sync's
//   modified flag, as they were.
// - Outputs marked "cleared" are set to 0 (a file status record to all zeros) before the start,
//   so they hold a defined value whatever the member returns. Outputs marked "identities" carry,
//   after a successful end, the owner and group identifiers of the running process in place of
//   the stored ones (1008 when the process's credentials cannot be read, printed once).
// - Each member holds the transaction, and with it skiff_ostra_mutex, from its start to its end:
//   members of different threads run one at a time. A thread that already holds a transaction
//   must not call a member (the start ends the process: broken invariant).
// - Only tarn_db_close, tarn_db_get_dos and tarn_db_dbid2oid print a message of their own; every
//   other message is the layer operation's.
// - Members that are not bracketed (marked "-") forward to the operation, which manages its own
//   transactions or needs none.
// - Members do not authorise their caller: the agent's server authenticates its clients and
//   checks who may ask before it calls them.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include <vector>

#include "ks/pfm.h"
#include "skfdb/skfdb_dir_ver.h"
#include "skfdb/skfdb_elem.h"
#include "skfdb/skfdb_obj_cache.h"
#include "skfdb/skfdb_schema.h"
#include "skfdb/skfdb_scope.h"
#include "tbs/fstat.h"
#include "tbs/oid.h"
#include "tbs/status.h"

// ---- Load-rule scopes and the view record (skfdb_scope.h, skfdb_scope_load.h) ----
// R skf_db_get_removed_lr_scopes: the scopes marked for deletion.
tbs_status_t tarn_db_get_lrs_for_delete(std::vector<tarn_scope> &list);
// W skf_db_mark_lr_scope_removed.
tbs_status_t tarn_db_mark_lr_scope_for_delete(const tbs_oid_t *scope_oid);
// W skf_db_cleanup_vns_recs (skfdb_vns_valid.h).
tbs_status_t tarn_db_cleanup_vns_recs(int elements);
// W skf_db_remove_lr_scope.
tbs_status_t tarn_db_remove_lr_scope(const tbs_oid_t *scope_oid, int delete_scope,
                                     const tbs_oid_t *target_oid);
// W skf_db_delete_lr_scope.
tbs_status_t tarn_db_delete_lr_scope(const tbs_oid_t *scope_oid);
// R skf_db_scope_get_elements (skfdb_elem.h).
tbs_status_t tarn_db_scope_get_elements(const tbs_oid_t *scope_oid,
                                        std::vector<skiff_scope_elem> *list);
// R skf_db_scope_get_versions.
tbs_status_t tarn_db_scope_get_versions(const tbs_oid_t *scope_oid,
                                        std::vector<skiff_scope_vers> &list);
// R skf_db_is_def_scope_vob_empty: the default scope as a whole; vob_uuid is not passed on.
tbs_status_t tarn_db_is_def_scope_vob_empty(const tbs_uuid_t *vob_uuid, int *empty);
// W skf_db_begin_def_scope_vob_load, skf_db_end_def_scope_vob_load,
//   skf_db_begin_def_scope_vob_update, skf_db_end_def_scope_vob_update.
tbs_status_t tarn_db_begin_def_scope_vob_load(const tbs_uuid_t *vob_uuid, uint32_t gn);
tbs_status_t tarn_db_end_def_scope_vob_load(const tbs_uuid_t *vob_uuid, uint32_t gn);
tbs_status_t tarn_db_begin_def_scope_vob_update(const tbs_uuid_t *vob_uuid, uint32_t gn);
tbs_status_t tarn_db_end_def_scope_vob_update(const tbs_uuid_t *vob_uuid, uint32_t gn);
// W skf_db_begin_def_scope, skf_db_end_def_scope.
tbs_status_t tarn_db_begin_def_scope(uint32_t gn);
tbs_status_t tarn_db_end_def_scope(uint32_t gn);
// R skf_db_is_lr_scope_empty.
tbs_status_t tarn_db_is_lr_scope_empty(const tbs_oid_t *scope_oid, int *empty);
// W skf_db_begin_lr_scope_update: a load begins as an update does (the scope goes to the update
// state, 2).
tbs_status_t tarn_db_begin_lr_scope_load(const tbs_oid_t *scope_oid, uint32_t gn);
// W skf_db_end_lr_scope_load.
tbs_status_t tarn_db_end_lr_scope_load(const tbs_oid_t *scope_oid, uint32_t gn, int commit,
                                       int restore_readdir);
// W skf_db_begin_lr_scope_update, skf_db_end_lr_scope_update.
tbs_status_t tarn_db_begin_lr_scope_update(const tbs_oid_t *scope_oid, uint32_t gn);
tbs_status_t tarn_db_end_lr_scope_update(const tbs_oid_t *scope_oid, uint32_t gn);
// W skf_db_mark_dir_ent_remove (skfdb_dir_ver.h).
tbs_status_t tarn_db_ver_mark_remove(const tbs_uuid_t *vob_uuid, const tbs_oid_t *dir_elem_oid,
                                     const tbs_oid_t *obj_oid, const char *name);
// R skf_db_get_vns_view_gn; W skf_db_set_vns_view_gn, skf_db_create_vns_view.
tbs_status_t tarn_db_get_vns_view_gn(uint32_t *gn);
tbs_status_t tarn_db_set_vns_view_gn(uint32_t gn);
tbs_status_t tarn_db_create_vns_view(const tbs_uuid_t *view_uuid, uint32_t gn);
// R skf_db_get_scope_by_name, skf_db_get_lr_scopes.
tbs_status_t tarn_db_get_scope_by_name(const char *name, tarn_scope *scope);
tbs_status_t tarn_db_get_lr_scopes(int include_first, std::vector<tarn_scope> &list);
// R skf_db_get_ver_scope_oid, skf_db_get_ver_scope.
tbs_status_t tarn_db_get_ver_scope_oid(tbs_dbid_t vob_dbid, const tbs_oid_t *obj_oid,
                                       tbs_oid_t *scope_oid, uint32_t *scope_gn);
tbs_status_t tarn_db_get_ver_scope(tbs_dbid_t vob_dbid, uint32_t node_id, tbs_oid_t *scope_oid,
                                   uint32_t *scope_gn);
// R skf_db_get_lr_scope_gn_name, skf_db_get_lr_scope_gn.
tbs_status_t tarn_db_get_lr_scope_gn_name(const char *name, uint32_t *gn);
tbs_status_t tarn_db_get_lr_scope_gn(const tbs_oid_t *scope_oid, uint32_t *gn);
// W skf_db_create_lr_scope.
tbs_status_t tarn_db_create_lr_scope(const tbs_oid_t *scope_oid, uint32_t gn, const char *name);
// R skf_db_get_def_scope_gn; W skf_db_create_def_scope.
tbs_status_t tarn_db_get_def_scope_gn(uint32_t *gn);
tbs_status_t tarn_db_create_def_scope(void);

// ---- Elements and checkouts (skfdb_elem.h) ----
// R skf_db_elem_get_ver.
tbs_status_t tarn_db_elem_get_ver(tbs_dbid_t vob_dbid, uint32_t elem_node, uint32_t *ver_node);
// R skf_db_get_vns_elem_info; fstat: identities.
tbs_status_t tarn_db_elem_get_info(tbs_dbid_t vob_dbid, uint32_t elem_node, tbs_oid_t *elem_oid,
                                   uint32_t *mtype, int32_t *checked_out, struct timeval *time,
                                   tbs_fstat_db_t *fstat);
// R skf_db_vns_elem_lookup; node_id cleared.
tbs_status_t tarn_db_elem_lookup(tbs_dbid_t vob_dbid, const tbs_oid_t *elem_oid,
                                 uint32_t *node_id);
// W skf_db_create_vns_elem; node_id cleared.
tbs_status_t tarn_db_create_element(tbs_dbid_t vob_dbid, const tbs_oid_t *elem_oid,
                                    const struct timeval *time, const tbs_fstat_db_t *fstat,
                                    uint32_t mtype, int checked_out, uint32_t *node_id);
// R skf_db_ver_get_elem.
tbs_status_t tarn_db_ver_get_elem(tbs_dbid_t vob_dbid, uint32_t ver_node, uint32_t *elem_node);
// W skf_db_cleanup_unused_elem.
tbs_status_t tarn_db_cleanup_unused_elem(void);
// R skf_db_elem_get_checkedout; W skf_db_elem_set_checkedout.
tbs_status_t tarn_db_elem_get_checkedout(tbs_dbid_t vob_dbid, uint32_t node, tbs_oid_t *co_ver_oid,
                                         int32_t *checked_out);
tbs_status_t tarn_db_elem_set_checkedout(tbs_dbid_t vob_dbid, uint32_t node,
                                         const tbs_oid_t *co_ver_oid, int checked_out);
// R skf_db_obj_get_parent_elem; parent_elem cleared, and written only after the transaction
// has ended successfully.
tbs_status_t tarn_db_get_parent_elem(tbs_dbid_t vob_dbid, uint32_t node, uint32_t *parent_elem);

// ---- Namespace objects (skfdb_vns_obj.h) ----
// R skf_db_vob_get_uuid.
tbs_status_t tarn_db_vob_get_uuid(tbs_dbid_t vob_dbid, tbs_uuid_t *uuid);
// R skf_db_vns_slink_lookup.
tbs_status_t tarn_db_slink_lookup(tbs_dbid_t vob_dbid, const tbs_oid_t *oid, uint32_t *node_id);
// R skf_db_vns_ver_lookup (1033, with the node id, for a stale version).
tbs_status_t tarn_db_vns_ver_lookup(tbs_dbid_t vob_dbid, const tbs_oid_t *oid, uint32_t *node_id);
// R skf_db_lookup_obj_oid.
tbs_status_t tarn_db_obj_lookup(tbs_dbid_t vob_dbid, const tbs_oid_t *oid, uint32_t *node_id,
                                uint32_t *mtype);
// W skf_db_obj_update_nodeid.
tbs_status_t tarn_db_obj_update_nodeid(tbs_dbid_t vob_dbid, uint32_t node_id,
                                       uint32_t elem_node_id);
// R skf_db_obj_get_mtype.
tbs_status_t tarn_db_obj_get_mtype(tbs_dbid_t vob_dbid, uint32_t node_id, uint32_t *mtype);
// R skf_db_obj_get_mtype, then skf_db_ver_get_parent without its entry outputs, in one read
// transaction: the directory version that holds the first name of a version or link. An object
// of another kind than 3, 6, 7, 8 gives 1008. parent_node_id is 0 first.
tbs_status_t tarn_db_get_parent_dir(tbs_dbid_t vob_dbid, uint32_t node_id,
                                    uint32_t *parent_node_id);

// ---- Directory versions and their entries (skfdb_dir_ver.h) ----
// R skf_db_vns_ver_lookup_name. Its 1033 (found, but not validated or stale; outputs filled)
// ends the transaction normally and is returned.
tbs_status_t tarn_db_vns_ver_lookup_name(tbs_dbid_t vob_dbid, uint32_t parent_node_id,
                                         const char *name, uint32_t *node_id, uint32_t *mtype,
                                         tbs_oid_t *scope_oid, uint32_t *scope_gn);
// R skf_db_ver_get_readdir_done (a read: it marks nothing); W skf_db_ver_set_load_done,
// skf_db_ver_set_readdir_done.
tbs_status_t tarn_db_ver_get_readdir_done(tbs_dbid_t vob_dbid, uint32_t node_id, int *mark,
                                          tbs_oid_t *scope_oid, uint32_t *scope_gn);
tbs_status_t tarn_db_ver_set_load_done(tbs_dbid_t vob_dbid, uint32_t node_id, int revalidate);
tbs_status_t tarn_db_ver_set_readdir_done(tbs_dbid_t vob_dbid, uint32_t node_id, int mark,
                                          int *marked_stale, tbs_oid_t *dir_oid);
// R skf_db_ver_get_sub_vers (the names of a directory version) and skf_db_ver_get_sub_vers_dbid
// (the node ids its entries select); both append to the list.
tbs_status_t tarn_db_ver_get_sub_vers(tbs_dbid_t vob_dbid, uint32_t dir_node_id,
                                      std::vector<skiff_dirent> &list);
tbs_status_t tarn_db_ver_get_sub_vers(tbs_dbid_t vob_dbid, uint32_t dir_node_id,
                                      std::vector<uint32_t> &list);
// R skf_db_vob_has_root_dir: its truth value; false when the transaction cannot start (the
// database is not open, for one).
tbs_boolean_t tarn_db_vob_has_root_dir(tbs_dbid_t vob_dbid);
// R skf_db_get_vob_root_dir; root_node_id cleared.
tbs_status_t tarn_db_get_root_dir(tbs_dbid_t vob_dbid, uint32_t *root_node_id, uint32_t *scope_gn);

// ---- Versions and symbolic links (skfdb_vns_ver.h) ----
// R skf_db_get_slink_info.
tbs_status_t tarn_db_slink_get_info(tbs_dbid_t vob_dbid, uint32_t node, size_t buf_size,
                                    tbs_oid_t *oid, struct timeval *time, char *name, char *text,
                                    tbs_fstat_db_t *fstat);
// R skf_db_get_ver_vstat, skf_db_get_ver_info, skf_db_get_root_dir_info; fstat cleared and
// identities.
tbs_status_t tarn_db_ver_get_vstat(tbs_dbid_t vob_dbid, uint32_t node, tbs_oid_t *oid,
                                   uint32_t *mtype, struct timeval *time, tbs_fstat_db_t *fstat,
                                   int32_t *checked_out, tbs_oid_t *elem_oid);
tbs_status_t tarn_db_ver_get_info(tbs_dbid_t vob_dbid, uint32_t node, size_t name_size,
                                  tbs_oid_t *oid, uint32_t *mtype, int32_t *checked_out,
                                  struct timeval *time, char *name, tbs_fstat_db_t *fstat,
                                  tbs_oid_t *elem_oid);
tbs_status_t tarn_db_root_dir_get_info(tbs_dbid_t vob_dbid, tbs_oid_t *oid, int32_t *checked_out,
                                       struct timeval *time, tbs_fstat_db_t *fstat,
                                       tbs_oid_t *scope_oid, uint32_t *scope_gn);
// W skf_db_create_vns_slink, skf_db_create_vns_ver, skf_db_create_root_dir; the node id
// (node_id, root_node) cleared.
tbs_status_t tarn_db_create_slink(tbs_dbid_t vob_dbid, uint32_t parent_node,
                                  const tbs_oid_t *slink_oid, const struct timeval *time,
                                  const char *name, const char *text, const tbs_fstat_db_t *fstat,
                                  const tbs_oid_t *scope_oid, uint32_t scope_gn,
                                  uint32_t *node_id, tbs_oid_t *parent_oid);
tbs_status_t tarn_db_create_version(tbs_dbid_t vob_dbid, uint32_t parent_node,
                                    const tbs_oid_t *ver_oid, const tbs_oid_t *elem_oid,
                                    uint32_t mtype, const struct timeval *time, const char *name,
                                    const tbs_fstat_db_t *fstat, const tbs_oid_t *scope_oid,
                                    uint32_t scope_gn, int scope_op, uint32_t *node_id,
                                    tbs_oid_t *other_scope_oid, tbs_oid_t *parent_oid);
tbs_status_t tarn_db_create_root_dir(tbs_dbid_t vob_dbid, const tbs_oid_t *ver_oid,
                                     const tbs_oid_t *elem_oid, const struct timeval *time,
                                     const tbs_fstat_db_t *fstat, const tbs_oid_t *scope_oid,
                                     uint32_t scope_gn, int scope_op, uint32_t *root_node);

// ---- Validation and staleness (skfdb_vns_valid.h) ----
// R skf_db_ver_get_stale (a read: it marks nothing); W skf_db_ver_set_stale.
tbs_status_t tarn_db_ver_get_stale(tbs_dbid_t vob_dbid, uint32_t node_id, int *stale);
tbs_status_t tarn_db_ver_set_stale(tbs_dbid_t vob_dbid, uint32_t node_id, int stale);
// R skf_db_obj_get_validated; W skf_db_obj_set_validated.
tbs_status_t tarn_db_obj_get_validated(tbs_dbid_t vob_dbid, uint32_t node_id, int *validated);
tbs_status_t tarn_db_obj_set_validated(tbs_dbid_t vob_dbid, uint32_t node_id, int validated);
// R skf_db_ver_get_validated; W skf_db_ver_set_validated.
tbs_status_t tarn_db_ver_get_validated(tbs_dbid_t vob_dbid, uint32_t dir_node_id,
                                       const char *name, int *validated);
tbs_status_t tarn_db_ver_set_validated(tbs_dbid_t vob_dbid, uint32_t dir_node_id,
                                       const char *name, int validated);

// ---- Configuration records, directories, inodes (skfdb_cr.h, skfdb_dir.h, skfdb_inode.h) ----
// R skf_db_dos_found.
tbs_status_t tarn_db_dos_found(const tbs_oid_t *oids, uint32_t count, int32_t *flags);
// R skf_db_get_dos with max cut to TARN_DB_GET_DOS_MAX. When the start or the listing fails,
// the transaction (when started) is ended and "view_db_get_dos failed for replica_uuid=%s at the
// 0x%x offset." is printed with the uuid and the position.
#define TARN_DB_GET_DOS_MAX 32
tbs_status_t tarn_db_get_dos(db_address position, int32_t mtype, const tbs_uuid_t *uuid, int max,
                             tbs_oid_t *oids, tbs_dbid_t *dbids, uint32_t *nlinks, int *count,
                             db_address *next, int32_t *end);
// R skf_db_dir_empty of the directory inode of the agent's object-cache entry dir (its dbid):
// 0 empty, 1085 not; the transaction is ended whatever the result.
tbs_status_t tarn_db_dir_empty(const obj_entry *dir);
// R skf_db_inode_read; the transaction is ended whatever the result. Every failure but 1022 and
// 1087 (a deleted address or a record that is no inode) prints "View_db_dbid2oid of dbid 0x%lx,
// failed: %s".
tbs_status_t tarn_db_dbid2oid(tbs_dbid_t dbid, uint32_t *gen, tbs_oid_t *oid,
                              tbs_fstat_db_t *fstat, int32_t *mtype, tbs_dbid_t *vob_dbid);

// ---- Forwarded (skfdb_db.h, skfdb_vob.h) ----
// - skf_db_get_mtime: the state file's modification time.
tbs_status_t tarn_db_get_mtime(long *seconds);
// - skf_db_change_vob_oid, which runs its own write transaction.
tbs_status_t tarn_db_change_vob_oid(const tbs_uuid_t *old_uuid, const tbs_uuid_t *new_uuid);
// - skf_db_close_db; on success the information "Db closed" is printed.
tbs_status_t tarn_db_close(void);
// The exit hook (a pfm_on_exit callback; status, argument and entry are not used): tarn_db_close.
void tarn_db_on_exit(int status, void *argument, pfm_on_exit_entry_t *entry);
