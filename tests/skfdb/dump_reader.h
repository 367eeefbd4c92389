// A reader of dumps for the tests, written from the dump format alone: each file's header (its
// number in the series, the one stamp of the dump), one record per line with the fields of its
// kind, string fields as raw bytes within the reader limits of the format header, continuation
// into the next file until "Eof". It reads what a loader would accept and nothing else.
#pragma once

#include <stdlib.h>

#include <string>
#include <utility>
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

// Reads the text of one dump file: a string, or any range of bytes (a mapped file).
class Cursor {
public:
    explicit Cursor(const std::string &text) : Cursor(text.data(), text.size()) {}
    Cursor(const char *text, size_t size) : text_(text), size_(size) {}
    bool at_end() const { return at_ >= size_; }
    size_t at() const { return at_; }
    // A plain field: blanks, then a run of bytes up to a blank or the line's end.
    bool token(std::string *out)
    {
        skip_blanks();
        size_t end = at_;
        while (end < size_ && text_[end] != ' ' && text_[end] != '\n')
            end++;
        if (end == size_ || end == at_)
            return false;
        out->assign(text_ + at_, end - at_);
        at_ = end;
        return true;
    }
    // A string field: blanks, the decimal length, ":", exactly that many bytes.
    bool string(size_t max, std::string *out)
    {
        skip_blanks();
        size_t colon = at_;
        while (colon < size_ && colon - at_ <= 10 && text_[colon] != ':')
            colon++;
        if (colon == size_ || colon == at_ || colon - at_ > 10)
            return false;
        size_t length = 0;
        for (size_t i = at_; i < colon; i++) {
            if (text_[i] < '0' || text_[i] > '9')
                return false;
            length = length * 10 + (size_t)(text_[i] - '0');
        }
        if (length > max || colon + 1 + length > size_)
            return false;
        out->assign(text_ + colon + 1, length);
        at_ = colon + 1 + length;
        return true;
    }
    bool line_end()
    {
        if (at_ >= size_ || text_[at_] != '\n')
            return false;
        at_++;
        return true;
    }

private:
    void skip_blanks()
    {
        while (at_ < size_ && text_[at_] == ' ')
            at_++;
    }
    const char *text_;
    size_t size_;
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

// Reads a dump line by line from the texts of its files, given in their order (strings, or
// mapped files too large to copy): every file begins with its header (number n, the stamp of
// file 0), every line is whole, the last file ends with "Eof" and no file follows it.
class DumpStream {
public:
    struct Text {
        const char *data;
        size_t size;
    };
    explicit DumpStream(std::vector<Text> files) : files_(std::move(files)) {}

    // The next line after the headers: true; false after "Eof" (complete() is then true) or
    // when the dump does not read (*error says why).
    bool next(DumpLine *line, std::string *error)
    {
        for (;;) {
            if (complete_)
                return false;
            if (!in_.at_end()) {
                size_t at = in_.at();
                *line = DumpLine();
                if (!reader_detail::read_line(&in_, line)) {
                    *error = "file " + std::to_string(file_) +
                             ": a line that does not read at byte " + std::to_string(at);
                    return false;
                }
                if (line->kind == SKF_DUMP_EOF) {
                    if (!in_.at_end() || file_ + 1 != files_.size()) {
                        *error = "more after \"Eof\"";
                        return false;
                    }
                    complete_ = true;
                }
                return true;
            }
            if (started_)
                file_++;
            started_ = true;
            if (file_ >= files_.size()) {
                *error = "no \"Eof\"";
                return false;
            }
            in_ = reader_detail::Cursor(files_[file_].data, files_[file_].size);
            DumpLine header;
            if (!reader_detail::read_line(&in_, &header) || header.kind != SKF_DUMP_VER ||
                header.tokens[0] != "1" || header.tokens[1] != std::to_string(file_) ||
                (file_ > 0 && header.tokens[2] != stamp_)) {
                *error = "file " + std::to_string(file_) + ": a wrong header";
                return false;
            }
            stamp_ = header.tokens[2];
        }
    }
    bool complete() const { return complete_; }

private:
    std::vector<Text> files_;
    size_t file_ = 0;
    bool started_ = false, complete_ = false;
    std::string stamp_;
    reader_detail::Cursor in_{nullptr, 0};
};

// Reads the dump whose files are given in their order. True when it reads as a whole dump
// (DumpStream); else false with the reason in *error.
inline bool read_dump(const std::vector<std::string> &files, std::vector<DumpLine> *lines,
                      std::string *error)
{
    lines->clear();
    std::vector<DumpStream::Text> texts;
    for (const std::string &file : files)
        texts.push_back({file.data(), file.size()});
    DumpStream in(texts);
    DumpLine line;
    while (in.next(&line, error))
        lines->push_back(line);
    return in.complete();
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
