// The loader's handlers of the base records: the header of each file, VOBs (with the list of
// loaded VOBs), inodes (checked by kind, type and mode; directories go into the list of loaded
// directories), names with their hijack identifiers, configuration records with their VOB
// references, the set-work marks and the end of the dump.
#include <string.h>

#include <algorithm>
#include <string>

#include "skfdb/skfdb_cr.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_hijack.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_pool.h"
#include "skfdb/skfdb_vob.h"
#include "skfdb_load_int.h"
#include "skfdb_msg.h"
#include "tbs/cr.h"

// ---- The lists of the load ----
skf_load_vob *skf_db_load_find_vob(const skf_load_lists *lists, const tbs_uuid_t *uuid)
{
    // Answers from the load's own map, without asking the database.
    auto found = lists->vobs.find(*uuid);
    return found == lists->vobs.end() ? nullptr : found->second;
}

skf_load_dir *skf_db_load_find_dir(const skf_load_lists *lists, const tbs_oid_t *oid,
                                   const tbs_uuid_t *vob_uuid)
{
    // The VOB is part of the key, so the same oid in two VOBs stands for two directories.
    auto found = lists->dirs.find(skf_load_dir_key{*oid, *vob_uuid});
    return found == lists->dirs.end() ? nullptr : found->second;
}

namespace {

// A list entry from the load's area; null when it is exhausted (logged).
template <typename T>
T *new_entry(skf_load_lists *lists, int line)
{
    // The area gives raw memory and no constructor runs, so the callers must set each field
    // themselves.
    auto *entry = static_cast<T *>(stg_alloc(lists->cache_area, sizeof(T)));
    if (entry == nullptr)
        skf_db_load_no_memory(line);
    return entry;
}

}  // namespace

skf_load_vob *skf_db_load_add_vob(skf_load_lists *lists, const tbs_uuid_t *uuid, tbs_dbid_t dbid)
{
    auto *entry = new_entry<skf_load_vob>(lists, __LINE__);
    if (entry == nullptr)
        return nullptr;
    entry->uuid = *uuid;
    entry->dbid = dbid;
    // The entry hangs in the linked list, newest first, and in the map for look-ups; both point to
    // the same memory.
    entry->next = lists->vob_root;
    lists->vob_root = entry;
    lists->vobs[*uuid] = entry;
    return entry;
}

// vob must not be null: its uuid forms the map key, and the entry keeps the pointer, so the VOB's
// entry has to live as long as this one.
skf_load_dir *skf_db_load_add_dir(skf_load_lists *lists, const tbs_oid_t *oid, tbs_dbid_t dbid,
                                  skf_load_vob *vob)
{
    auto *entry = new_entry<skf_load_dir>(lists, __LINE__);
    if (entry == nullptr)
        return nullptr;
    entry->oid = *oid;
    entry->dbid = dbid;
    entry->vob = vob;
    entry->next = lists->dir_root;
    lists->dir_root = entry;
    lists->dirs[skf_load_dir_key{*oid, vob->uuid}] = entry;
    return entry;
}

// Writes the link count and bytes gathered for the directory being filled in one update.
// skf_db_load_name calls it only on a change of directory, so the growth of the last one stays
// pending until a further call.
tbs_status_t skf_db_load_dir_done(skf_load_lists *lists)
{
    skf_load_dir *dir = lists->filling;
    skf_db_dir_growth growth = lists->growth;
    // Cleared before the write, so a repeated call cannot add the same growth twice.
    lists->filling = nullptr;
    lists->growth = skf_db_dir_growth{0, 0};
    if (dir == nullptr || (growth.nlinks == 0 && growth.bytes == 0))
        return 0;
    return skf_db_inode_add_links(dir->dbid, growth.nlinks, growth.bytes, nullptr);
}

// The entries contain pointers, so a changed field or another pointer width stops the build here.
static_assert(sizeof(skf_load_vob) == 32, "VOB list entry");
static_assert(sizeof(skf_load_dir) == 40, "directory list entry");

namespace {

// ---- Inode checks ----
constexpr uint32_t kModeUnknown = 0xffffffffu;
// Covers bits 12 to 30: mode 0755 (0x1ed) or 04755 (0x9ed) passes, while 0100755 (0x81ed), with
// file type bits in it, is refused.
constexpr uint32_t kModeBadBits = 0x7ffff000u;
// A view-private directory's stored size and link count.
constexpr int64_t kPrivateDirSize = 89;

// What the checks make of an inode line.
struct Inode_Shape {
    bool directory = false;
    // Stays 0 except for private directories, which start at 1.
    uint32_t nlink = 0;
    int64_t size = 0;
};

// The checks of kind, file type and mode: true with the shape, or false after the check's error.
bool check_inode(const skf_dump_inode *v, Inode_Shape *shape)
{
    shape->size = (int64_t)v->size;
    // The unknown mode has these bits set too, so it is let through by name here; the private
    // kinds refuse it further down.
    if (v->mode != kModeUnknown && (v->mode & kModeBadBits) != 0) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_LOAD_MODE, (long)v->mode);
        return false;
    }
    uint32_t need = 0;
    switch (v->mtype) {
    case SKF_MTYPE_DIR_ELEM:
    case 4:
        need = TBS_FTYPE_DIRECTORY;
        shape->directory = true;
        // The dumped size is dropped; the directory starts at 0 and grows through
        // skf_db_load_dir_done as its names are linked.
        shape->size = 0;
        break;
    case SKF_MTYPE_FILE_ELEM:
        need = TBS_FTYPE_FILE;
        break;
    case SKF_MTYPE_SLINK:
        need = TBS_FTYPE_SYMLINK;
        break;
    default:
        // Kinds outside the cases above must be private. They may have any file type from 1 to 6
        // but need a known mode, and they return from here because there is no single type to
        // compare with.
        if (!skf_mtype_is_private(v->mtype)) {
            skf_db_msg(IMSG_ERROR, SKF_MSG_LOAD_MTYPE, (long)v->mtype);
            return false;
        }
        if (v->type < 1 || v->type > 6) {
            skf_db_msg(IMSG_ERROR, SKF_MSG_LOAD_FTYPE, (int)v->type);
            return false;
        }
        if (v->mode == kModeUnknown) {
            skf_db_msg(IMSG_ERROR, SKF_MSG_LOAD_MODE, (long)v->mode);
            return false;
        }
        if (v->type == TBS_FTYPE_DIRECTORY) {
            shape->directory = true;
            shape->nlink = 1;
            shape->size = kPrivateDirSize;
        }
        return true;
    }
    if (v->type != need) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_LOAD_FTYPE, (int)v->type);
        return false;
    }
    return true;
}

struct timeval time_of(uint32_t seconds, uint32_t micros)
{
    struct timeval tv;
    tv.tv_sec = (time_t)seconds;
    tv.tv_usec = (suseconds_t)micros;
    return tv;
}

// Hands the result back so that a handler can log and return in one statement: a skipped record is
// a warning, anything else an error.
int inode_failed(int result, const tbs_oid_t *oid)
{
    Skf_Load_Id id(oid);
    skf_db_msg(result == SKF_LOAD_SKIPPED ? IMSG_WARNING : IMSG_ERROR, SKF_MSG_LOAD_INODE, id.text);
    return result;
}

int vob_failed(int result, const skf_dump_vob *v, const std::string &name)
{
    Skf_Load_Id id(&v->replica_uuid);
    skf_db_msg(result == SKF_LOAD_SKIPPED ? IMSG_WARNING : IMSG_ERROR, SKF_MSG_LOAD_VOB, id.text,
               name.c_str());
    return result;
}

int cr_failed(int result, const skf_dump_cr *v)
{
    // A configuration record has no identifier of its own here, so its first object stands for it,
    // or the null oid when it has none.
    Skf_Load_Id id(v->do_count > 0 ? &v->do_oids[0] : &TBS_OID_NULL);
    skf_db_msg(result == SKF_LOAD_SKIPPED ? IMSG_WARNING : IMSG_ERROR, SKF_MSG_LOAD_CR, id.text);
    return result;
}

bool is_null(const tbs_oid_t *oid)
{
    return tbs_oid_eq(oid, &TBS_OID_NULL);
}

// Misses after which names are no longer expected to follow their inodes, and the inodes looked
// at for one name (an inode without a name, such as the root, is passed over).
constexpr uint32_t kInodeMissesMax = 1000;
constexpr size_t kInodesAhead = 3;

// The target of a "Name" line: one of the next inodes the load created when it is the one named
// (true), else to be looked up (false).
bool expected_target(skf_load_lists *lists, tbs_dbid_t vob, const tbs_oid_t *oid,
                     tbs_dbid_t *target)
{
    // Misses are counted over the load and not reset here. At 1000 the guessing stops, which saves
    // up to three record reads for each further name.
    if (lists->inode_misses >= kInodeMissesMax)
        return false;
    // With next_inode 10 and 20 inodes the positions 10, 11 and 12 are tried; near the end of the
    // list the window shrinks.
    size_t end = std::min(lists->inodes.size(), lists->next_inode + kInodesAhead);
    for (size_t at = lists->next_inode; at < end; at++) {
        int same = 0;
        // A failed check is not an error of the load: it counts as a miss, and the caller looks
        // the target up by key.
        if (skf_db_inode_is(lists->inodes[at], vob, oid, &same) != 0)
            break;
        if (same) {
            // Inodes passed over are not tried again; a later name for one of them goes through
            // the look-up.
            lists->next_inode = at + 1;
            *target = lists->inodes[at];
            return true;
        }
    }
    lists->inode_misses++;
    return false;
}

}  // namespace

int skf_db_load_version(skf_db_load_file_info *info)
{
    const skf_dump_ver *v = &info->values.ver;
    // The first line of file 0 sets the format and stamp that the version lines after it are held
    // against. For that line itself the stamp comparison holds trivially, and only the file number
    // is really tested.
    if (info->number == 0 && info->line == 1) {
        info->format = v->format;
        info->stamp = v->stamp;
    }
    if (v->number != (int32_t)info->number || v->stamp != info->stamp) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_LOAD_FILE_NUMBER, (int)info->number, (unsigned)info->stamp,
                   (int)v->number, (unsigned)v->stamp);
        skf_db_load_decode_error(info);
        return SKF_LOAD_FATAL;
    }
    return SKF_LOAD_LOADED;
}

int skf_db_load_vob(skf_db_load_file_info *info)
{
    const skf_dump_vob *v = &info->values.vob;
    std::string name = skf_db_load_text(v->name);
    if (tbs_uuid_eq(&v->replica_uuid, &TBS_UUID_NULL))
        return vob_failed(SKF_LOAD_SKIPPED, v, name);
    tbs_dbid_t dbid = 0;
    tbs_status_t st = skf_db_vob_create(&v->replica_uuid, name.c_str(), &dbid);
    // An existing VOB is not entered in the list here, so unless this load added it earlier, its
    // inodes are skipped for want of a VOB.
    if (st == TBS_ST_EEXIST)
        return vob_failed(SKF_LOAD_SKIPPED, v, name);
    if (st == 0 && v->setwork != 0)
        st = skf_db_vob_set_setwork_flag(dbid, 1);
    if (st == 0 && v->hlink != 0)
        st = skf_db_vob_set_hlink_flag(dbid, 1);
    // The list entry comes last, after both flags; without it no inode could find the VOB, so lack
    // of memory ends the load.
    if (st != 0 || skf_db_load_add_vob(&info->lists, &v->replica_uuid, dbid) == nullptr)
        return vob_failed(SKF_LOAD_FATAL, v, name);
    return SKF_LOAD_LOADED;
}

// Checks the line first and writes only once the oid, shape, text and VOB are accepted, so a
// skipped inode leaves nothing in the database. Its VOB must have been loaded before it.
int skf_db_load_inode(skf_db_load_file_info *info)
{
    const skf_dump_inode *v = &info->values.inode;
    if (is_null(&v->oid))
        return inode_failed(SKF_LOAD_SKIPPED, &v->oid);
    Inode_Shape shape;
    if (!check_inode(v, &shape))
        return inode_failed(SKF_LOAD_SKIPPED, &v->oid);
    // A container name that would lead out of the storage pool is not taken in.
    std::string text = skf_db_load_text(v->text);
    // An empty text and the text of a symbolic link are exempt from the name check.
    if (v->type != TBS_FTYPE_SYMLINK && !text.empty() && tarn_storage_name_check(text.c_str()) != 0)
        return inode_failed(SKF_LOAD_SKIPPED, &v->oid);
    skf_load_vob *vob = skf_db_load_find_vob(&info->lists, &v->vob_uuid);
    if (vob == nullptr) {
        Skf_Load_Id id(&v->vob_uuid);
        skf_db_msg(IMSG_ERROR, SKF_MSG_LOAD_NO_VOB, id.text);
        return inode_failed(SKF_LOAD_SKIPPED, &v->oid);
    }

    tbs_fstat_db_t fs;
    // Fields not set below, such as the inode number, stay 0.
    memset(&fs, 0, sizeof fs);
    fs.type = v->type;
    // For the element kinds this may be kModeUnknown, which is passed on as it stands.
    fs.mode = v->mode;
    fs.nlink = shape.nlink;
    fs.usid = v->usid;
    fs.gsid = v->gsid;
    fs.size = shape.size;
    fs.atime = time_of(v->atime_sec, v->atime_usec);
    fs.mtime = time_of(v->mtime_sec, v->mtime_usec);
    fs.ctime = time_of(v->ctime_sec, v->ctime_usec);
    fs.xtime = time_of(v->xtime_sec, v->xtime_usec);
    tbs_dbid_t dbid = 0;
    tbs_status_t st = skf_db_inode_create(vob->dbid, &v->oid, &fs, (int32_t)v->mtype, &dbid,
                                          nullptr, text.empty() ? nullptr : text.c_str());
    if (st == TBS_ST_EEXIST)
        return inode_failed(SKF_LOAD_SKIPPED, &v->oid);
    // Kept in order of creation, which expected_target relies on when it guesses the inode of the
    // next name.
    if (st == 0)
        info->lists.inodes.push_back(dbid);
    // A directory needs its directory data and a list entry before its names arrive, as
    // skf_db_load_name finds it only through the list.
    if (st == 0 && shape.directory) {
        st = skf_db_dir_create(dbid);
        if (st == 0 && skf_db_load_add_dir(&info->lists, &v->oid, dbid, vob) == nullptr)
            st = TBS_ST_VIEW_UNKNOWN_ERR;
    }
    return st == 0 ? SKF_LOAD_LOADED : inode_failed(SKF_LOAD_FATAL, &v->oid);
}

int skf_db_load_name(skf_db_load_file_info *info)
{
    const skf_dump_name *v = &info->values.name;
    std::string name = skf_db_load_text(v->name);
    // Each nonzero state sets its own bit, so states 0, 1, 1 give SKF_DB_ENT_STATE1 and
    // SKF_DB_ENT_HIJACKED together.
    uint32_t flags = (v->state[0] != 0 ? SKF_DB_ENT_STATE0 : 0) |
                     (v->state[1] != 0 ? SKF_DB_ENT_STATE1 : 0) |
                     (v->state[2] != 0 ? SKF_DB_ENT_HIJACKED : 0);
    skf_load_dir *dir = skf_db_load_find_dir(&info->lists, &v->dir_oid, &v->vob_uuid);
    if (dir == nullptr) {
        Skf_Load_Id id(&v->dir_oid);
        skf_db_msg(IMSG_ERROR, SKF_MSG_LOAD_NO_DIR, id.text);
        return skf_db_load_name_failed(SKF_LOAD_SKIPPED, &v->dir_oid, name.c_str());
    }
    tbs_dbid_t target = 0;
    // A null target oid leaves target 0, and the name is linked without an inode. Otherwise the
    // cheap guess comes first and the key look-up only after a miss.
    if (!is_null(&v->target_oid) &&
        !expected_target(&info->lists, dir->vob->dbid, &v->target_oid, &target)) {
        tbs_status_t st = skf_db_inode_lookup(dir->vob->dbid, &v->target_oid, &target);
        if (st != 0) {
            Skf_Load_Id id(&v->target_oid);
            skf_db_msg(IMSG_ERROR, SKF_MSG_LOAD_NO_OBJECT, id.text);
            return skf_db_load_name_failed(st == TBS_ST_NOT_FOUND ? SKF_LOAD_SKIPPED
                                                                  : SKF_LOAD_FATAL,
                                           &v->dir_oid, name.c_str());
        }
    }
    // The names of one directory come one after another: its inode is written once they are done.
    if (dir != info->lists.filling) {
        // Does nothing for the first name, when no directory is being filled yet. If names of two
        // directories alternate, the counts still come out right, at the price of more writes.
        if (skf_db_load_dir_done(&info->lists) != 0)
            return skf_db_load_name_failed(SKF_LOAD_FATAL, &v->dir_oid, name.c_str());
        info->lists.filling = dir;
    }
    // Adds the directory's growth to the lists instead of writing its inode for each name.
    tbs_status_t st = skf_db_link_growing(dir->vob->dbid, dir->dbid, name.c_str(), target, flags,
                                          &info->lists.growth);
    if (st == TBS_ST_EEXIST || st == TBS_ST_EINVAL || st == TBS_ST_ENAMETOOLONG)
        return skf_db_load_name_failed(SKF_LOAD_SKIPPED, &v->dir_oid, name.c_str());
    if (st != 0)
        return skf_db_load_name_failed(SKF_LOAD_FATAL, &v->dir_oid, name.c_str());
    if (is_null(&v->hijack_oid1) && is_null(&v->hijack_oid2))
        return SKF_LOAD_LOADED;
    // Needs the name linked above. When this fails the line counts as skipped, but the name stays.
    st = skf_db_hijack(dir->dbid, name.c_str(), &v->hijack_oid1, &v->hijack_oid2);
    return st == 0 ? SKF_LOAD_LOADED
                   : skf_db_load_name_failed(SKF_LOAD_SKIPPED, &v->dir_oid, name.c_str());
}

int skf_db_load_cr(skf_db_load_file_info *info)
{
    const skf_dump_cr *v = &info->values.cr;
    tbs_cr_compressed_t stored;
    stored.format_version = v->format_version;
    stored.length = v->blob.len;
    // Only borrows the bytes of the dump line; the conversion yields a separate record, which has
    // to be freed here.
    stored.data = (unsigned char *)v->blob.bytes;
    tbs_cr_compressed_t *record = nullptr;
    if (tbs_cr_vx_to_cr_compressed(&stored, &record) != 0) {
        skf_db_load_decode_error(info);
        return SKF_LOAD_FATAL;
    }
    tbs_status_t st = skf_db_cr_create(v->do_oids, v->do_vob_uuids, (int)v->do_count,
                                       v->sub_do_oids, (int)v->sub_do_count, record, 0, 1);
    // Freed before the status is looked at, so each way out below has released it.
    tbs_cr_free_compressed_stg(record);
    if (st == TBS_ST_NOT_FOUND || st == TBS_ST_EEXIST || st == TBS_ST_EINVAL)
        return cr_failed(SKF_LOAD_SKIPPED, v);
    if (st != 0)
        return cr_failed(SKF_LOAD_FATAL, v);
    // A reference that already exists does not stop the loop: with three uuids of which the second
    // is a duplicate, the first and third are still added and the record is reported as skipped.
    int result = SKF_LOAD_LOADED;
    for (uint32_t i = 0; i < v->unelevated_count; i++) {
        st = skf_db_cr_add_vob_ref(v->do_oids, (int)v->do_count, &v->unelevated_uuids[i]);
        if (st == TBS_ST_EEXIST)
            result = SKF_LOAD_SKIPPED;
        else if (st != 0)
            return cr_failed(SKF_LOAD_FATAL, v);
    }
    return result == SKF_LOAD_LOADED ? result : cr_failed(result, v);
}

int skf_db_load_setwork(skf_db_load_file_info *info)
{
    const skf_dump_setwork *v = &info->values.setwork;
    for (uint32_t i = 0; i < v->count; i++) {
        tbs_dbid_t dbid = 0;
        tbs_status_t st = skf_db_vob_lookup(&v->uuids[i], &dbid);
        // A marked VOB the database does not know is created under a placeholder name so that the
        // mark has a record to sit on. It is not entered in the list of loaded VOBs.
        if (st == TBS_ST_NOT_FOUND)
            st = skf_db_vob_create(&v->uuids[i], "Unknown:created_by_reformat", &dbid);
        if (st == 0)
            st = skf_db_vob_set_setwork_flag(dbid, 1);
        // The first failure ends the load; the remaining uuids are not tried.
        if (st != 0) {
            skf_db_msg(IMSG_ERROR, SKF_MSG_LOAD_SETWORK);
            return SKF_LOAD_FATAL;
        }
    }
    return SKF_LOAD_LOADED;
}

int skf_db_load_eof(skf_db_load_file_info *info)
{
    // Only notes that the end line was met; growth still pending for a directory is not written
    // here.
    info->eof_seen = 1;
    return SKF_LOAD_LOADED;
}
