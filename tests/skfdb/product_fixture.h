// Product trees of a test's own, for the code that runs the dumper of a schema version from the
// product's server directory: the schema files of the build's tree (unless bare), and dumper
// programs the test writes or takes from the build.
#pragma once

#include <sys/stat.h>

#include <string>

#include "test_env.h"
#include "view_fixture.h"

namespace skfdb_test {

// The build's dumper (schema version 1).
inline std::string build_dumper()
{
    return tarn_test::product_dir() + "/etc/tarn_dumper_1";
}

class Product {
public:
    explicit Product(bool bare = false) : dir_("product")
    {
        mkdir(dir_.file("etc").c_str(), 0777);
        if (!bare)
            for (const char *name : {"tarn_db.dbd", "tarn_db_schema_version"})
                write_file(etc(name), read_file(tarn_test::product_dir() + "/etc/" + name));
    }
    std::string path() const { return dir_.path(); }
    std::string etc(const std::string &name) const { return dir_.file("etc/" + name); }
    // A dumper of the version: a shell script whose body runs in the view directory (its
    // first argument; the build's dumper is "$dumper").
    void dumper(int version, const std::string &body, mode_t mode = 0755) const
    {
        std::string path = etc("tarn_dumper_" + std::to_string(version));
        write_file(path, "#!/bin/sh\ndumper='" + build_dumper() + "'\ncd \"$1\" || exit 3\n" +
                             body + "\n");
        chmod(path.c_str(), mode);
    }
    // The build's dumper as the dumper of the version.
    void build_dumper_as(int version) const
    {
        symlink(build_dumper().c_str(), etc("tarn_dumper_" + std::to_string(version)).c_str());
    }

private:
    tarn_test::TempDir dir_;
};

}  // namespace skfdb_test
