// Schema tables that the dictionary tool can write, by name.
#pragma once

#include "ct/dictwriter.h"

struct ct_named_schema {
    const char *name;
    const dt_schema *schema;
};

extern const ct_named_schema ct_schemas[];
extern const int ct_schema_count;
