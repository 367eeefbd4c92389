// Key work of the record layer in its "keys off" form: the key files are not built yet, so
// no entry is stored or removed, no lookup finds a value, and a compound key's stored form
// is its natural form. The key layer replaces these bodies with its insert, delete, lookup
// and compound-key builder.
#include "record_keys.h"

#include "record.h"

int r_key_insert(int, const void *, db_address)
{
    return 0;
}

int r_key_delete(int, const void *, db_address)
{
    return 0;
}

int r_key_find(int, const void *)
{
    return DT_NOT_FOUND;
}

void r_key_build(int key_field, const char *data, void *out, int)
{
    r_bldnat(key_field, data, out);
}
