// The synthetic view's base records: the VOB, the root directory inode, and for every directory
// and file its inode and its name in its parent directory (a file's inode also gets the text of
// its storage container); every kFilesPerCr-th file is the derived object of a configuration
// record that names the previous record's derived object as a sub-derived object.
#include <stdio.h>
#include <string.h>

#include "skfdb/skfdb_cr.h"
#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_inode.h"
#include "skfdb/skfdb_vob.h"
#include "tbs/cr.h"
#include "view_gen.h"

namespace viewgen {

namespace {

constexpr const char *kVobName = "benchhost:/vobs/bench";

// A directory inode with its directory part, named name in parent (none for the root).
std::string make_dir_inode(view_state *v, kind k, uint32_t n, tbs_dbid_t parent,
                           const std::string &name, tbs_dbid_t *dbid)
{
    const tbs_oid_t oid = oid_of(k, n);
    const tbs_fstat_db_t st = dir_fstat(n);
    tbs_status_t s = skf_db_inode_create(v->vob, &oid, &st, static_cast<int32_t>(kMtypeDirElem), dbid,
                                         nullptr);
    if (s != 0)
        return failed("skf_db_inode_create", name, s);
    if ((s = skf_db_dir_create(*dbid)) != 0)
        return failed("skf_db_dir_create", name, s);
    if (parent == 0)
        return "";
    tbs_fstat_db_t dir_st, target_st;
    uint32_t cookie = 0;
    s = skf_db_link(parent, name.c_str(), *dbid, 0, &dir_st, &target_st, 1, nullptr, &cookie);
    return s == 0 ? "" : failed("skf_db_link", name, s);
}

// The configuration record whose derived object is file f: a compile step of its source.
std::string make_cr(view_state *v, uint32_t f)
{
    char command[96], target[64];
    snprintf(command, sizeof command, "cc -O2 -c f%07u.c -o f%07u.o", f, f);
    snprintf(target, sizeof target, "f%07u.o", f);
    char empty[] = "";
    tbs_cr_t rec;
    memset(&rec, 0, sizeof rec);
    rec.format_version = TBS_CR_FMT_VERS_5;
    rec.time = time_of(f).tv_sec;
    rec.word1 = f;
    rec.str1 = command;
    rec.str2 = target;
    rec.str3 = rec.str4 = rec.str5 = rec.str6 = rec.str7 = empty;
    rec.oid = oid_of(kind::derived, f);
    rec.uuid = uuid_of(kind::vob, 0);
    rec.tv = time_of(f);
    tbs_cr_compressed_t *cr = nullptr;
    tbs_status_t s = tbs_cr_to_compressed(&rec, &cr);
    if (s != 0)
        return failed("tbs_cr_to_compressed", target, s);
    const tbs_oid_t derived = oid_of(kind::file_inode, f);
    const tbs_uuid_t vob = uuid_of(kind::vob, 0);
    // The previous record's derived object, when there is one.
    const tbs_oid_t sub = oid_of(kind::file_inode, f - kFilesPerCr);
    const int subs = f >= kFilesPerCr ? 1 : 0;
    s = skf_db_cr_create(&derived, &vob, 1, &sub, subs, cr, 0, 0);
    tbs_cr_free_compressed_stg(cr);
    if (s != 0)
        return failed("skf_db_cr_create", target, s);
    v->crs++;
    return "";
}

}  // namespace

std::string make_vob(view_state *v)
{
    const tbs_uuid_t uuid = uuid_of(kind::vob, 0);
    tbs_status_t s = skf_db_vob_create(&uuid, kVobName, &v->vob);
    return s == 0 ? "" : failed("skf_db_vob_create", kVobName, s);
}

std::string base_root(view_state *v)
{
    v->dir_inodes.assign(v->p.dirs, 0);
    return make_dir_inode(v, kind::root_inode, 0, 0, "root", &v->root_inode);
}

std::string base_dir(view_state *v, uint32_t d)
{
    return make_dir_inode(v, kind::dir_inode, d, v->root_inode, dir_name(d), &v->dir_inodes[d]);
}

std::string base_file(view_state *v, uint32_t f)
{
    const std::string name = file_name(f);
    const tbs_oid_t oid = oid_of(kind::file_inode, f);
    const tbs_fstat_db_t st = file_fstat(f, 100 + f % 5000);
    tbs_dbid_t inode = 0;
    tbs_status_t s = skf_db_inode_create(v->vob, &oid, &st, static_cast<int32_t>(kMtypeFileElem),
                                         &inode, nullptr);
    if (s != 0)
        return failed("skf_db_inode_create", name, s);
    char container[32];
    snprintf(container, sizeof container, "%05u/%08x.ctr", f % 57, f);
    if ((s = skf_db_inode_write_text(inode, container)) != 0)
        return failed("skf_db_inode_write_text", name, s);
    tbs_fstat_db_t dir_st, target_st;
    uint32_t cookie = 0;
    s = skf_db_link(v->dir_inodes[dir_of(f)], name.c_str(), inode, 0, &dir_st, &target_st, 1, nullptr,
                    &cookie);
    if (s != 0)
        return failed("skf_db_link", name, s);
    return f % kFilesPerCr == kFilesPerCr - 1 ? make_cr(v, f) : "";
}

}  // namespace viewgen
