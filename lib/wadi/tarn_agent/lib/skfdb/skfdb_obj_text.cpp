// Text forms of objects for messages: the VOB's display tag, ":" and the object's dbid or oid,
// written into the caller's buffer.
#include <stdio.h>
#include <string.h>

#include "skfdb/skfdb_obj_cache.h"

namespace {

// "<tag>:<id>" into buf, the tag cut so that the identifier always fits (when size allows).
char *with_tag(const view_vob *vob, const char *id, char *buf, size_t size)
{
    if (size == 0)
        return buf;
    size_t tag_len = vob != nullptr ? vob->display_tag.size() : 0;
    size_t id_room = strlen(id) + 1;  // ":" and the identifier
    size_t tag_room = size - 1 > id_room ? size - 1 - id_room : 0;
    if (tag_len > tag_room)
        tag_len = tag_room;
    snprintf(buf, size, "%.*s:%s", static_cast<int>(tag_len),
             vob != nullptr ? vob->display_tag.c_str() : "", id);
    return buf;
}

}  // namespace

char *tarn_dbid2str(const view_vob *vob, tbs_dbid_t dbid, char *buf, size_t size)
{
    char id[24];
    snprintf(id, sizeof id, "0x%lX", static_cast<unsigned long>(dbid));
    return with_tag(vob, id, buf, size);
}

char *tarn_oid2str(const view_vob *vob, const tbs_oid_t *oid, char *buf, size_t size)
{
    char id[TBS_OID_STR_SIZE];
    tbs_oid_to_str(oid, id);
    return with_tag(vob, id, buf, size);
}

char *obj_2str(const obj_entry *obj, char *buf, size_t size)
{
    if (obj == nullptr) {
        if (size != 0)
            snprintf(buf, size, "%s", "(NULL)");
        return buf;
    }
    return tarn_dbid2str(obj->vob, obj->dbid, buf, size);
}
