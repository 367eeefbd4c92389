// tarn_view_sqlite <database directory> <database name> <sqlite file>: copies every record of
// an engine database (a view database's "db" directory, name "tarn_db") into a new SQLite file
// with one table per record type and the same keys as indexes, for the dump comparison.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "ct/dio.h"
#include "ct/open.h"
#include "dict_read.h"
#include "sqlite_copy.h"

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s <database directory> <database name> <sqlite file>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1], name = argv[2], out = argv[3];
    struct stat st;
    if (stat(out.c_str(), &st) == 0) {
        fprintf(stderr, "%s: %s exists\n", argv[0], out.c_str());
        return 2;
    }
    bench::dictionary dict;
    std::string why = bench::read_dictionary(dir + "/" + name + ".dbd", &dict);
    if (!why.empty()) {
        fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
        return 2;
    }
    d_setpages(508, 4);
    dt_task task = nullptr;
    const std::string wdir = dir + "/";
    int s = dt_opentask(&task);
    if (s == 0)
        s = dt_dbwdir(wdir.c_str(), &task);
    if (s == 0)
        s = dt_open(name.c_str(), "o", &task);
    if (s != 0) {
        fprintf(stderr, "%s: cannot open %s in %s: status %d\n", argv[0], name.c_str(), dir.c_str(), s);
        return 2;
    }
    int64_t rows = 0;
    why = bench::copy_to_sqlite(dict, &task, 0, out, &rows);
    dt_close(&task);
    dt_closetask(&task);
    if (!why.empty()) {
        fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
        return 2;
    }
    printf("%lld rows\n", static_cast<long long>(rows));
    return 0;
}
