// The loader tests' helpers: the loader and generator programs of the build, view directories
// that hold a dump and nothing else, a view dumped by the real dumper, and the comparison of two
// dumps field by field, apart from the fields that a load rebuilds (listed here, each with why).
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "dump_fixture.h"
#include "dump_reader.h"
#include "test_env.h"

namespace skfdb_test {

inline std::string load_program()
{
    return tarn_test::binary_dir() + "/bin/tarn_load_view";
}

// The benchmarks' generator of synthetic views, built for the tests.
inline std::string view_gen_program()
{
    return tarn_test::binary_dir() + "/tests/skfdb_view_gen";
}

// A view directory as the agent leaves it before a load: its storage directory and the dump
// files, no database. Its path.
inline std::string view_with_dump(const tarn_test::TempDir &tmp, const std::string &name,
                                  const std::vector<std::string> &files)
{
    std::string view = tmp.file(name);
    mkdir(view.c_str(), 0777);
    mkdir((view + "/.s").c_str(), 0777);
    for (size_t n = 0; n < files.size(); n++)
        write_file(dump_file(view, (unsigned)n), files[n]);
    return view;
}

// The view dumped by the dumper program: its dump files (the dumper's status in *status).
inline std::vector<std::string> dump_view(const std::string &view, int *status = nullptr)
{
    ProgramRun run = run_program(dumper_program(), {view});
    if (status != nullptr)
        *status = run.status;
    return dump_files(view);
}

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

// The lines of two sequences of dump lines that differ, but for the rebuilt fields: empty when
// they agree line by line.
inline std::vector<std::string> line_differences(const std::vector<DumpLine> &want,
                                                 const std::vector<DumpLine> &got)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < want.size() || i < got.size(); i++) {
        if (i >= want.size() || i >= got.size()) {
            out.push_back(
                "line " + std::to_string(i + 1) + " only in the " +
                (i >= got.size() ? "first: " + describe(want[i]) : "second: " + describe(got[i])));
            continue;
        }
        const DumpLine &a = want[i], &b = got[i];
        bool same =
            a.kind == b.kind && a.strings == b.strings && a.tokens.size() == b.tokens.size();
        for (size_t t = 0; same && t < a.tokens.size(); t++)
            same = a.tokens[t] == b.tokens[t] || rebuilt(a, t);
        if (!same)
            out.push_back("line " + std::to_string(i + 1) + ":\n  " + describe(a) + "\n  " +
                          describe(b));
    }
    return out;
}

// The same for two whole dumps (each read as a whole dump first; a failed read is a difference).
inline std::vector<std::string> dump_differences(const std::vector<std::string> &first,
                                                 const std::vector<std::string> &second)
{
    std::vector<DumpLine> a, b;
    std::string error;
    if (!read_dump(first, &a, &error))
        return {"the first dump: " + error};
    if (!read_dump(second, &b, &error))
        return {"the second dump: " + error};
    return line_differences(a, b);
}

}  // namespace skfdb_test
