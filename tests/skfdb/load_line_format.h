// A line as read, written again with the writer's formatters (the header with its format, the
// "Setwork" line, which the writer never writes, by hand), and the reader run over a text: for
// the tests of the reader and its fuzz target.
#pragma once

#include <stdio.h>

#include <string>

#include "skfdb/skfdb_dump.h"
#include "skfdb/skfdb_dump_format.h"
#include "tbs/oid.h"

namespace skfdb_test {

inline std::string format_line(const skf_dump_line &line)
{
    std::string text;
    char buf[64];
    switch (line.kind) {
    case SKF_DUMP_VER:
        snprintf(buf, sizeof buf, SKF_DB_DUMP_HEADER_FORMAT, (int)line.ver.format,
                 (int)line.ver.number, (unsigned)line.ver.stamp);
        text = buf;
        break;
    case SKF_DUMP_VOB:
        skf_db_dump_fmt_vob(&text, &line.vob);
        break;
    case SKF_DUMP_INODE:
        skf_db_dump_fmt_inode(&text, &line.inode);
        break;
    case SKF_DUMP_NAME:
        skf_db_dump_fmt_name(&text, &line.name);
        break;
    case SKF_DUMP_CR:
        skf_db_dump_fmt_cr(&text, &line.cr);
        break;
    case SKF_DUMP_SETWORK:
        snprintf(buf, sizeof buf, "Setwork %x", (unsigned)line.setwork.count);
        text = buf;
        for (uint32_t i = 0; i < line.setwork.count; i++) {
            char uuid[TBS_UUID_STR_SIZE];
            text += " ";
            text += tbs_uuid_to_str(&line.setwork.uuids[i], uuid);
        }
        text += "\n";
        break;
    case SKF_DUMP_VNS_VIEW:
        skf_db_dump_fmt_vns_view(&text, &line.vns_view);
        break;
    case SKF_DUMP_LR_SCOPE:
        skf_db_dump_fmt_lr_scope(&text, &line.lr_scope);
        break;
    case SKF_DUMP_VNS_ELEMENT:
        skf_db_dump_fmt_vns_element(&text, &line.vns_element);
        break;
    case SKF_DUMP_VNS_ROOT_DIR:
        skf_db_dump_fmt_vns_root_dir(&text, &line.vns_root_dir);
        break;
    case SKF_DUMP_VNS_VERSION:
        skf_db_dump_fmt_vns_version(&text, &line.vns_version);
        break;
    case SKF_DUMP_VNS_SLINK:
        skf_db_dump_fmt_vns_slink(&text, &line.vns_slink);
        break;
    case SKF_DUMP_EOF:
        text = "Eof\n";
        break;
    default:
        break;
    }
    return text;
}

// The reader over the bytes of text; each line read is handed to each_line (a line and the
// reader), and the outcome that ended the reading is returned.
template <typename F>
skf_dump_read_result read_lines(const std::string &text, F each_line)
{
    std::string copy = text;
    FILE *in = copy.empty() ? fopen("/dev/null", "r") : fmemopen(&copy[0], copy.size(), "r");
    if (in == nullptr)
        return SKF_DUMP_READ_FAILED;
    skf_dump_reader reader;
    reader.in = in;
    skf_dump_line line;
    skf_dump_read_result result;
    while ((result = skf_db_dump_read_line(&reader, &line)) == SKF_DUMP_READ_OK)
        each_line(line, reader);
    fclose(in);
    return result;
}

}  // namespace skfdb_test
