// ct_mkdbd: writes the dictionary of a schema table compiled into the tool.
//   ct_mkdbd <schema> <output.dbd>   writes the dictionary
//   ct_mkdbd -l                      lists the schemas
// Exit status 0 on success, 1 when the dictionary cannot be written, 2 for a usage error.
#include <cstdio>
#include <cstring>

#include "ct/dictwriter.h"
#include "schemas.h"

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "-l") == 0) {
        for (int i = 0; i < ct_schema_count; i++) {
            printf("%s\n", ct_schemas[i].name);
        }
        return 0;
    }
    if (argc != 3) {
        fprintf(stderr, "usage: %s <schema> <output.dbd> | -l\n", argv[0]);
        return 2;
    }
    for (int i = 0; i < ct_schema_count; i++) {
        if (strcmp(ct_schemas[i].name, argv[1]) == 0) {
            char err[256];
            if (dt_dict_write_schema(argv[2], ct_schemas[i].schema, err, sizeof err) != 0) {
                fprintf(stderr, "%s: %s\n", argv[0], err);
                return 1;
            }
            return 0;
        }
    }
    fprintf(stderr, "%s: no schema named \"%s\" (try -l)\n", argv[0], argv[1]);
    return 2;
}
