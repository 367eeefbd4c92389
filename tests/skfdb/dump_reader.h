// A reader of dumps for the tests, written from the dump format alone: each file's header (its
// number in the series, the one stamp of the dump), one record per line with the fields of its
// kind, string fields as raw bytes within the reader limits of the format header, continuation
// into the next file until "Eof". It reads what a loader would accept and nothing else.
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

#include "skfdb/skfdb_dump_format.h"

namespace skfdb_test {

// One line as read: its kind, its plain fields (numbers and identifiers, as text) and its
// string fields (their bytes), each in line order.
struct DumpLine {
    int kind = -1;
    std::vector<std::string> tokens;
    std::vector<std::string> strings;
};

namespace reader_detail {

// The fields of each kind after its keyword: 't' a plain field, 'F' the eleven of a file
// status, a digit the string field of that limit (below), 'c' a "Cr" line's counted lists.
inline const char *grammar(int kind)
{
    switch (kind) {
    case SKF_DUMP_VER: return "ttt";
    case SKF_DUMP_VOB: return "t0tt";
    case SKF_DUMP_INODE: return "tttttttttttttttt1";
    case SKF_DUMP_NAME: return "tt2tttttt";
    case SKF_DUMP_CR: return "t7c";
    case SKF_DUMP_VNS_VIEW: return "ttt";
    case SKF_DUMP_LR_SCOPE: return "ttttt3";
    case SKF_DUMP_VNS_ELEMENT: return "tttttttF";
    case SKF_DUMP_VNS_ROOT_DIR: return "tttttttttttF";
    case SKF_DUMP_VNS_VERSION: return "ttttttttttttttF4";
    case SKF_DUMP_VNS_SLINK: return "ttttttttF56";
    case SKF_DUMP_EOF: return "";
    default: return nullptr;   // "Setwork" is never written
    }
}

inline size_t limit(char which)
{
    static const size_t limits[] = {
        SKF_DB_DUMP_VOB_NAME_MAX, SKF_DB_DUMP_INODE_TEXT_MAX, SKF_DB_DUMP_NAME_MAX,
        SKF_DB_DUMP_SCOPE_NAME_MAX, SKF_DB_DUMP_VER_NAME_MAX, SKF_DB_DUMP_SLINK_NAME_MAX,
        SKF_DB_DUMP_SLINK_TEXT_MAX, (size_t)-1,
    };
    return limits[which - '0'];
}

class Cursor {
public:
    explicit Cursor(const std::string &text) : text_(text) {}
    bool at_end() const { return at_ >= text_.size(); }
    size_t at() const { return at_; }
    // A plain field: blanks, then a run of bytes up to a blank or the line's end.
    bool token(std::string *out)
    {
        skip_blanks();
        size_t end = text_.find_first_of(" \n", at_);
        if (end == std::string::npos || end == at_)
            return false;
        *out = text_.substr(at_, end - at_);
        at_ = end;
        return true;
    }
    // A string field: blanks, the decimal length, ":", exactly that many bytes.
    bool string(size_t max, std::string *out)
    {
        skip_blanks();
        size_t colon = text_.find(':', at_);
        if (colon == std::string::npos || colon == at_ || colon - at_ > 10)
            return false;
        for (size_t i = at_; i < colon; i++)
            if (text_[i] < '0' || text_[i] > '9')
                return false;
        size_t length = strtoul(text_.substr(at_, colon - at_).c_str(), nullptr, 10);
        if (length > max || colon + 1 + length > text_.size())
            return false;
        *out = text_.substr(colon + 1, length);
        at_ = colon + 1 + length;
        return true;
    }
    bool line_end()
    {
        if (at_ >= text_.size() || text_[at_] != '\n')
            return false;
        at_++;
        return true;
    }

private:
    void skip_blanks()
    {
        while (at_ < text_.size() && text_[at_] == ' ')
            at_++;
    }
    const std::string &text_;
    size_t at_ = 0;
};

// One "Cr" line's counted lists: n pairs, i oids, m uuids.
inline bool counted_lists(Cursor *in, DumpLine *line)
{
    for (int list = 0; list < 3; list++) {
        std::string count;
        if (!in->token(&count))
            return false;
        line->tokens.push_back(count);
        char *end = nullptr;
        unsigned long n = strtoul(count.c_str(), &end, 16);
        if (*end != '\0' || n > 1000000)
            return false;
        for (unsigned long k = 0; k < n * (list == 0 ? 2 : 1); k++) {
            std::string field;
            if (!in->token(&field))
                return false;
            line->tokens.push_back(field);
        }
    }
    return true;
}

inline bool read_line(Cursor *in, DumpLine *line)
{
    std::string keyword;
    if (!in->token(&keyword) || keyword.size() > SKF_DB_DUMP_KEYWORD_MAX)
        return false;
    line->kind = skf_db_dump_kind_of(keyword.c_str());
    const char *fields = line->kind >= 0 ? grammar(line->kind) : nullptr;
    if (fields == nullptr)
        return false;
    for (const char *f = fields; *f != '\0'; f++) {
        std::string value;
        if (*f == 't' || *f == 'F') {
            for (int k = 0; k < (*f == 'F' ? 11 : 1); k++) {
                if (!in->token(&value))
                    return false;
                line->tokens.push_back(value);
            }
        } else if (*f == 'c') {
            if (!counted_lists(in, line))
                return false;
        } else {
            if (!in->string(limit(*f), &value))
                return false;
            line->strings.push_back(value);
        }
    }
    return in->line_end();
}

}  // namespace reader_detail

// Reads the dump whose files are given in their order. True when it reads as a whole dump:
// every file begins with its header (number n, the stamp of file 0), every line is whole, the
// last file ends with "Eof" and no file follows it. Else false with the reason in *error.
inline bool read_dump(const std::vector<std::string> &files, std::vector<DumpLine> *lines,
                      std::string *error)
{
    lines->clear();
    std::string stamp;
    for (size_t n = 0; n < files.size(); n++) {
        reader_detail::Cursor in(files[n]);
        DumpLine header;
        if (!reader_detail::read_line(&in, &header) || header.kind != SKF_DUMP_VER ||
            header.tokens[0] != "1" || header.tokens[1] != std::to_string(n) ||
            (n > 0 && header.tokens[2] != stamp)) {
            *error = "file " + std::to_string(n) + ": a wrong header";
            return false;
        }
        stamp = header.tokens[2];
        while (!in.at_end()) {
            DumpLine line;
            size_t at = in.at();
            if (!reader_detail::read_line(&in, &line)) {
                *error = "file " + std::to_string(n) + ": a line that does not read at byte " +
                         std::to_string(at);
                return false;
            }
            lines->push_back(line);
            if (line.kind == SKF_DUMP_EOF) {
                if (!in.at_end() || n + 1 != files.size()) {
                    *error = "more after \"Eof\"";
                    return false;
                }
                return true;
            }
        }
    }
    *error = "no \"Eof\"";
    return false;
}

// The lines of a kind, in order.
inline std::vector<DumpLine> lines_of_kind(const std::vector<DumpLine> &lines, int kind)
{
    std::vector<DumpLine> out;
    for (const DumpLine &line : lines)
        if (line.kind == kind)
            out.push_back(line);
    return out;
}

}  // namespace skfdb_test
