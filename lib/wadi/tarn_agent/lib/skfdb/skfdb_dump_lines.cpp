// The lines of the dump as text: the keyword table and one formatter per line kind, each
// building the whole line from its values so that the writer can put it out in one piece.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "skfdb/skfdb_dump.h"

const char *const skf_db_dump_keywords[SKF_DUMP_KINDS] = {
    "Ver",      "Vob",         "Inode",        "Name",        "Cr",        "Setwork", "Vns-View",
    "Lr-Scope", "Vns-Element", "Vns-Root-Dir", "Vns-Version", "Vns-Slink", "Eof",
};

int skf_db_dump_kind_of(const char *keyword)
{
    for (int kind = 0; kind < SKF_DUMP_KINDS; kind++)
        if (strcmp(keyword, skf_db_dump_keywords[kind]) == 0)
            return kind;
    return -1;
}

namespace {

void start(std::string *line, int kind)
{
    line->clear();
    line->append(skf_db_dump_keywords[kind]);
}

void hex(std::string *line, uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, " %x", (unsigned)value);
    line->append(text);
}

void hex64(std::string *line, uint64_t value)
{
    char text[24];
    snprintf(text, sizeof text, " %lx", (unsigned long)value);
    line->append(text);
}

void uuid(std::string *line, const tbs_uuid_t *value)
{
    char text[TBS_UUID_STR_SIZE];
    line->push_back(' ');
    line->append(tbs_uuid_to_str(value, text));
}

void oid(std::string *line, const tbs_oid_t *value)
{
    char text[TBS_OID_STR_SIZE];
    line->push_back(' ');
    line->append(tbs_oid_to_str(value, text));
}

void sid(std::string *line, const credutl_sid_t *value)
{
    char text[CREDUTL_SID_STR_SIZE];
    line->push_back(' ');
    line->append(credutl_sid_to_str_raw(value, text));
}

// Seconds "%lx" and microseconds "%x" of a time value.
void timeval_fields(std::string *line, const struct timeval *time)
{
    hex64(line, (uint64_t)(int64_t)time->tv_sec);
    hex(line, (uint32_t)time->tv_usec);
}

// FS: type, mode, inode number, then access, modification, change and creation time.
void fstat_fields(std::string *line, const tbs_fstat_db_t *fs)
{
    hex(line, fs->type);
    hex(line, fs->mode);
    hex(line, fs->ino);
    timeval_fields(line, &fs->atime);
    timeval_fields(line, &fs->mtime);
    timeval_fields(line, &fs->ctime);
    timeval_fields(line, &fs->xtime);
}

void end(std::string *line)
{
    line->push_back('\n');
}

}  // namespace

void skf_db_dump_fmt_str(std::string *line, skf_dump_str value)
{
    char text[32];
    snprintf(text, sizeof text, SKF_DB_DUMP_STRING_FORMAT, (long)value.len);
    line->append(text);
    if (value.len > 0)
        line->append(value.bytes, value.len);
}

void skf_db_dump_fmt_vob(std::string *line, const skf_dump_vob *vob)
{
    start(line, SKF_DUMP_VOB);
    uuid(line, &vob->replica_uuid);
    skf_db_dump_fmt_str(line, vob->name);
    hex(line, vob->setwork);
    hex(line, vob->hlink);
    end(line);
}

void skf_db_dump_fmt_inode(std::string *line, const skf_dump_inode *inode)
{
    start(line, SKF_DUMP_INODE);
    uuid(line, &inode->vob_uuid);
    oid(line, &inode->oid);
    hex(line, inode->mtype);
    hex(line, inode->type);
    hex(line, inode->mode);
    sid(line, &inode->usid);
    sid(line, &inode->gsid);
    hex64(line, inode->size);
    hex(line, inode->atime_sec);
    hex(line, inode->atime_usec);
    hex(line, inode->mtime_sec);
    hex(line, inode->mtime_usec);
    hex(line, inode->ctime_sec);
    hex(line, inode->ctime_usec);
    hex(line, inode->xtime_sec);
    hex(line, inode->xtime_usec);
    skf_db_dump_fmt_str(line, inode->text);
    end(line);
}

void skf_db_dump_fmt_name(std::string *line, const skf_dump_name *name)
{
    start(line, SKF_DUMP_NAME);
    uuid(line, &name->vob_uuid);
    oid(line, &name->dir_oid);
    skf_db_dump_fmt_str(line, name->name);
    oid(line, &name->target_oid);
    for (uint32_t bit : name->state)
        hex(line, bit);
    oid(line, &name->hijack_oid1);
    oid(line, &name->hijack_oid2);
    end(line);
}

void skf_db_dump_fmt_cr(std::string *line, const skf_dump_cr *cr)
{
    start(line, SKF_DUMP_CR);
    hex(line, (uint32_t)cr->format_version);
    skf_db_dump_fmt_str(line, cr->blob);
    hex(line, cr->do_count);
    for (uint32_t i = 0; i < cr->do_count; i++) {
        uuid(line, &cr->do_vob_uuids[i]);
        oid(line, &cr->do_oids[i]);
    }
    hex(line, cr->sub_do_count);
    for (uint32_t i = 0; i < cr->sub_do_count; i++)
        oid(line, &cr->sub_do_oids[i]);
    hex(line, cr->unelevated_count);
    for (uint32_t i = 0; i < cr->unelevated_count; i++)
        uuid(line, &cr->unelevated_uuids[i]);
    end(line);
}

void skf_db_dump_fmt_vns_view(std::string *line, const skf_dump_vns_view *view)
{
    start(line, SKF_DUMP_VNS_VIEW);
    uuid(line, &view->uuid);
    hex(line, view->gn);
    hex(line, view->create_gn);
    end(line);
}

void skf_db_dump_fmt_lr_scope(std::string *line, const skf_dump_lr_scope *scope)
{
    start(line, SKF_DUMP_LR_SCOPE);
    oid(line, &scope->oid);
    hex(line, scope->gn);
    hex(line, scope->done_gn);
    hex(line, scope->spare);
    hex(line, scope->state);
    skf_db_dump_fmt_str(line, scope->name);
    end(line);
}

void skf_db_dump_fmt_vns_element(std::string *line, const skf_dump_vns_element *elem)
{
    start(line, SKF_DUMP_VNS_ELEMENT);
    uuid(line, &elem->vob_uuid);
    oid(line, &elem->elem_oid);
    oid(line, &elem->co_ver_oid);
    hex(line, elem->mtype);
    timeval_fields(line, &elem->time);
    hex(line, (uint32_t)elem->checked_out);
    fstat_fields(line, &elem->fstat);
    end(line);
}

void skf_db_dump_fmt_vns_root_dir(std::string *line, const skf_dump_vns_root_dir *root)
{
    start(line, SKF_DUMP_VNS_ROOT_DIR);
    uuid(line, &root->vob_uuid);
    oid(line, &root->elem_oid);
    oid(line, &root->ver_oid);
    oid(line, &root->scope_oid);
    hex(line, root->scope_gn);
    timeval_fields(line, &root->time);
    hex(line, root->valid);
    hex(line, root->rddir_done);
    hex(line, root->stale);
    hex(line, root->saved);
    fstat_fields(line, &root->fstat);
    end(line);
}

void skf_db_dump_fmt_vns_version(std::string *line, const skf_dump_vns_version *ver)
{
    start(line, SKF_DUMP_VNS_VERSION);
    uuid(line, &ver->vob_uuid);
    oid(line, &ver->parent_oid);
    oid(line, &ver->elem_oid);
    oid(line, &ver->ver_oid);
    oid(line, &ver->scope_oid);
    hex(line, ver->scope_gn);
    hex(line, ver->mtype);
    timeval_fields(line, &ver->time);
    hex(line, ver->valid);
    hex(line, ver->rddir_done);
    hex(line, ver->stale);
    hex(line, ver->saved);
    hex64(line, (uint64_t)ver->size);
    fstat_fields(line, &ver->fstat);
    line->push_back(' ');   // the name stands after two blanks
    skf_db_dump_fmt_str(line, ver->name);
    end(line);
}

void skf_db_dump_fmt_vns_slink(std::string *line, const skf_dump_vns_slink *slink)
{
    start(line, SKF_DUMP_VNS_SLINK);
    uuid(line, &slink->vob_uuid);
    oid(line, &slink->parent_oid);
    oid(line, &slink->link_oid);
    oid(line, &slink->scope_oid);
    hex(line, slink->scope_gn);
    timeval_fields(line, &slink->time);
    hex(line, slink->valid);
    fstat_fields(line, &slink->fstat);
    line->push_back(' ');   // the name stands after two blanks
    skf_db_dump_fmt_str(line, slink->name);
    skf_db_dump_fmt_str(line, slink->text);
    end(line);
}
