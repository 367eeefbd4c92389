// Compound key values: built from a record's fields in natural or stored form, and turned
// from one form into the other. A descending part is stored changed so that the ascending
// comparison of the compound field orders it backwards (see key_int.h for the changes).
#include <cstring>

#include "key_int.h"

namespace {

// Changes one descending part in place.
void change_part(const dt_field_row *pf, unsigned char *p)
{
    int len = pf->length;
    if (len <= 0)
        return;
    if (pf->type == 'f') {
        float v;
        memcpy(&v, p, sizeof v);
        v = -v;
        memcpy(p, &v, sizeof v);
        return;
    }
    if (pf->type == 'F') {
        double v;
        memcpy(&v, p, sizeof v);
        v = -v;
        memcpy(p, &v, sizeof v);
        return;
    }
    key_cmpcpy(p, p, len);
    if (pf->type == 'c' && pf->dims[0] > 1 && pf->dims[1] == 0)
        p[len - 1] = 0;
}

template <typename Fn>
void for_parts(int key_field, Fn fn)
{
    const dt_field_row *key = &db_global.fields[key_field];
    for (int i = key->offset; i >= 0 && i < db_global.keypart_count; ++i) {
        const dt_keypart_row *part = &db_global.keyparts[i];
        if (part->key_field != key_field)
            break;
        fn(part, &db_global.fields[part->part_field]);
    }
}

}  // namespace

void key_cmpcpy(void *dst, const void *src, int len)
{
    unsigned char *d = static_cast<unsigned char *>(dst);
    const unsigned char *s = static_cast<const unsigned char *>(src);
    for (int i = 0; i < len; ++i)
        d[i] = static_cast<unsigned char>(~s[i]);
}

void key_bldcom(int key_field, const char *data, void *buf, int stored)
{
    const dt_field_row *key = &db_global.fields[key_field];
    unsigned char *out = static_cast<unsigned char *>(buf);
    memset(out, 0, static_cast<size_t>(key->length > 0 ? key->length : 0));
    int data_offset = db_global.records[key->record].data_offset;
    for_parts(key_field, [&](const dt_keypart_row *part, const dt_field_row *pf) {
        if (pf->length <= 0)
            return;
        memcpy(out + part->offset, data + (pf->offset - data_offset),
               static_cast<size_t>(pf->length));
        if (stored && part->order == 'd')
            change_part(pf, out + part->offset);
    });
}

void key_convert(int key_field, const void *src, void *dst)
{
    const dt_field_row *key = &db_global.fields[key_field];
    if (src != dst)
        memmove(dst, src, static_cast<size_t>(key->length > 0 ? key->length : 0));
    unsigned char *out = static_cast<unsigned char *>(dst);
    for_parts(key_field, [&](const dt_keypart_row *part, const dt_field_row *pf) {
        if (part->order == 'd')
            change_part(pf, out + part->offset);
    });
}
