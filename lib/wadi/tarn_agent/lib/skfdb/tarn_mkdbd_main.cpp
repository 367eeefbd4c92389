// tarn_mkdbd: writes the view database's dictionary from the schema table, and the file that
// holds the schema's version, into a directory (the product's server directory at build time).
//   tarn_mkdbd <directory>   writes <directory>/tarn_db.dbd and <directory>/tarn_db_schema_version
// Exit status 0 on success, 1 when a file cannot be written, 2 for a usage error.
#include <stdio.h>

#include <string>

#include "ct/dictwriter.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_schema.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    char err[256] = "";
    std::string dbd = dir + "/tarn_db.dbd";
    if (dt_dict_write_schema(dbd.c_str(), skf_db_schema(), err, sizeof err) != 0) {
        fprintf(stderr, "%s: %s\n", argv[0], err);
        return 1;
    }
    std::string version_path = dir + "/tarn_db_schema_version";
    FILE *out = fopen(version_path.c_str(), "w");
    if (out == nullptr) {
        perror(version_path.c_str());
        return 1;
    }
    bool written = fprintf(out, "%d\n", SKF_DB_SCHEMA_VERSION) > 0;
    if (fclose(out) != 0 || !written) {
        fprintf(stderr, "%s: cannot write %s\n", argv[0], version_path.c_str());
        return 1;
    }
    return 0;
}
