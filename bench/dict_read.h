// Reads a dictionary file back into the rows the benchmarks need: record types, fields, sets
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

// "" and the rows, or the reason the file could not be read.
std::string read_dictionary(const std::string &path, dictionary *out);

}  // namespace bench
