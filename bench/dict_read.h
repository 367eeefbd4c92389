// The dictionary rows of a view database that the benchmarks need: record types, fields, sets
// with their member types, and compound-key parts, each with the indexes the file gives
// (counting from 0).
#pragma once

#include <string>
#include <vector>

#include "ct/dictformat.h"

namespace bench {

struct dictionary {
    int page_size = 0;
    std::vector<dt_record_row> records;
    std::vector<dt_field_row> fields;
    std::vector<dt_set_row> sets;
    std::vector<dt_member_row> members;
    std::vector<dt_keypart_row> keyparts;
};

// "" and the rows of the view database's dictionary file at path, or the reason they could not
// be had (the file is another dictionary, or cannot be read).
std::string read_dictionary(const std::string &path, dictionary *out);

}  // namespace bench
