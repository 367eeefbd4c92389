// Dictionary rows of a view database: the rows the engine's dictionary writer lays out for the
// view database's schema table, taken only when the database's own dictionary file is exactly
// that layout.
#include "dict_read.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "ct/dictwriter.h"
#include "skfdb/skfdb_schema.h"

namespace bench {

std::string read_dictionary(const std::string &path, dictionary *out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "cannot read " + path;
    std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    dt_dict_image image;
    char err[256] = "";
    if (dt_dict_build(skf_db_schema(), &image, err, sizeof err) != 0)
        return std::string("view schema: ") + err;
    unsigned char *bytes = nullptr;
    size_t size = 0;
    std::string why;
    if (dt_dict_encode(&image, &bytes, &size) != 0)
        why = "out of memory";
    else if (size != file.size() || !std::equal(file.begin(), file.end(), bytes))
        why = path + " is not the view database's dictionary";
    free(bytes);
    if (why.empty()) {
        out->page_size = image.page_size;
        out->records.assign(image.records, image.records + image.record_count);
        out->fields.assign(image.fields, image.fields + image.field_count);
        out->sets.assign(image.sets, image.sets + image.set_count);
        out->members.assign(image.members, image.members + image.member_count);
        out->keyparts.assign(image.keyparts, image.keyparts + image.keypart_count);
    }
    dt_dict_release(&image);
    return why;
}

}  // namespace bench
