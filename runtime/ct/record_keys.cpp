// Key work of the record layer: entries inserted into and removed from the key files, unique
// values looked up without moving the current record, and compound key values built.
#include "record_keys_int.h"

#include "key_int.h"

int r_key_insert(int field_index, const void *value, db_address address)
{
    return key_insert(field_index, value, address);
}

int r_key_delete(int field_index, const void *value, db_address address)
{
    return key_delete(field_index, value, address);
}

int r_key_find(int field_index, const void *value)
{
    return key_find(field_index, value, nullptr);
}

void r_key_build(int key_field, const char *data, void *out, int stored)
{
    key_bldcom(key_field, data, out, stored);
}
