// Dictionary file reader: the header, then the fixed-size rows in the file's order.
#include "dict_read.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace bench {

namespace {

int16_t get16(const unsigned char *p)
{
    return static_cast<int16_t>(p[0] | (p[1] << 8));
}

// Replaces rows with the count rows of row_size bytes from start, each decoded by decode.
template <typename Row, typename Decode>
void read_rows(const std::vector<unsigned char> &b, size_t start, int count, size_t row_size,
               std::vector<Row> *rows, Decode decode)
{
    rows->clear();
    for (int i = 0; i < count; i++) {
        Row row{};
        decode(&b[start + static_cast<size_t>(i) * row_size], row);
        rows->push_back(row);
    }
}

}  // namespace

std::string read_dictionary(const std::string &path, dictionary *out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "cannot read " + path;
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < DT_DICT_HEADER_SIZE || memcmp(b.data(), dt_dict_version, 6) != 0)
        return path + " is not a dictionary";
    int counts[7];
    for (int k = 0; k < 7; k++)
        counts[k] = get16(&b[8 + 2 * k]);
    const size_t row_sizes[7] = {DT_DICT_FILE_ROW,   DT_DICT_RECORD_ROW, DT_DICT_FIELD_ROW,
                                 DT_DICT_SET_ROW,    DT_DICT_MEMBER_ROW, DT_DICT_SORT_ROW,
                                 DT_DICT_KEYPART_ROW};
    size_t start[7], at = DT_DICT_HEADER_SIZE;
    for (int k = 0; k < 7; k++) {
        if (counts[k] < 0)
            return path + ": negative row count";
        start[k] = at;
        at += static_cast<size_t>(counts[k]) * row_sizes[k];
    }
    if (at > b.size())
        return path + " is cut short";
    out->page_size = get16(&b[6]);
    read_rows(b, start[1], counts[1], DT_DICT_RECORD_ROW, &out->records,
              [](const unsigned char *p, dt_record_row &r) {
                  r.file = get16(p);
                  r.slot_len = get16(p + 2);
                  r.data_offset = get16(p + 4);
                  r.first_field = get16(p + 6);
                  r.field_count = get16(p + 8);
                  r.flags = p[10];
              });
    read_rows(b, start[2], counts[2], DT_DICT_FIELD_ROW, &out->fields,
              [](const unsigned char *p, dt_field_row &f) {
                  f.key = static_cast<char>(p[0]);
                  f.type = static_cast<char>(p[1]);
                  f.length = get16(p + 2);
                  for (int d = 0; d < 3; d++)
                      f.dims[d] = get16(p + 4 + 2 * d);
                  f.key_file = get16(p + 10);
                  f.key_number = get16(p + 12);
                  f.offset = get16(p + 14);
                  f.record = get16(p + 16);
                  f.flags = static_cast<uint16_t>(get16(p + 18));
              });
    read_rows(b, start[3], counts[3], DT_DICT_SET_ROW, &out->sets,
              [](const unsigned char *p, dt_set_row &t) {
                  t.order = get16(p);
                  t.owner = get16(p + 2);
                  t.owner_offset = get16(p + 4);
                  t.first_member = get16(p + 6);
                  t.member_count = get16(p + 8);
                  t.flags = p[10];
              });
    read_rows(b, start[4], counts[4], DT_DICT_MEMBER_ROW, &out->members,
              [](const unsigned char *p, dt_member_row &m) {
                  m.record = get16(p);
                  m.member_offset = get16(p + 2);
                  m.first_sort = get16(p + 4);
                  m.sort_count = get16(p + 6);
              });
    read_rows(b, start[6], counts[6], DT_DICT_KEYPART_ROW, &out->keyparts,
              [](const unsigned char *p, dt_keypart_row &k) {
                  k.key_field = get16(p);
                  k.part_field = get16(p + 2);
                  k.offset = get16(p + 4);
                  k.order = get16(p + 6);
              });
    return "";
}

}  // namespace bench
