// The fields of a dump that a load rebuilds rather than takes from its line, each with why, and
// the comparison of two dump lines but for them: shared by the loader's round-trip tests and the
// benchmarks' comparison of a view's dump with the dump of its load.
#pragma once

#include <string>
#include <vector>

#include "dump_reader.h"
#include "skfdb/skfdb_dump_format.h"

namespace skfdb_test {

// A field that a load rebuilds rather than takes from its line: the kind, the index of the plain
// field (DumpLine::tokens), whether it applies to a line, and why it differs.
struct RebuiltField {
    int kind;
    size_t token;
    bool (*applies)(const DumpLine &line);
    const char *why;
};

inline bool always(const DumpLine &)
{
    return true;
}

inline bool directory_inode(const DumpLine &line)
{
    return line.tokens.size() > 3 && line.tokens[3] == "2";
}

// The header's stamp is the time each dump began (the dump reader checks it within one dump).
// Beside the fields below, a load rebuilds what no line carries: the inodes' link counts (each
// linked name adds one) and the validated mark of symbolic links (always dumped as 0, loaded as
// 0 on every name of the link).
inline const std::vector<RebuiltField> &rebuilt_fields()
{
    static const char *const node_ids =
        "a namespace line's inode number is a node id (the element's, a link's own); the load "
        "hands "
        "node ids out again in the order of the lines, every element before the tree, not in the "
        "order the namespace was built";
    static const std::vector<RebuiltField> fields = {
        {SKF_DUMP_INODE, 7, directory_inode,
         "a directory's size: the load starts it at 0 (a view-private one at 89) and each name it "
         "links adds the name's length plus 43"},
        {SKF_DUMP_VNS_ELEMENT, 9, always, node_ids},
        {SKF_DUMP_VNS_ROOT_DIR, 13, always, node_ids},
        {SKF_DUMP_VNS_VERSION, 16, always, node_ids},
        {SKF_DUMP_VNS_SLINK, 10, always, node_ids},
    };
    return fields;
}

inline bool rebuilt(const DumpLine &line, size_t token)
{
    for (const RebuiltField &field : rebuilt_fields())
        if (field.kind == line.kind && field.token == token && field.applies(line))
            return true;
    return false;
}

inline std::string describe(const DumpLine &line)
{
    std::string text = line.kind >= 0 ? skf_db_dump_keywords[line.kind] : "?";
    for (const std::string &token : line.tokens)
        text += " " + token;
    for (const std::string &s : line.strings)
        text += " [" + s.substr(0, 60) + "]";
    return text;
}

// Whether two lines agree: the same kind, strings and fields, but for the rebuilt fields.
inline bool lines_agree(const DumpLine &a, const DumpLine &b)
{
    bool same = a.kind == b.kind && a.strings == b.strings && a.tokens.size() == b.tokens.size();
    for (size_t t = 0; same && t < a.tokens.size(); t++)
        same = a.tokens[t] == b.tokens[t] || rebuilt(a, t);
    return same;
}

}  // namespace skfdb_test
