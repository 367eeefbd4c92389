// Wildcards and globbing: shell-like patterns compiled into a compact byte form, matching of
// text against the compiled form (with a path mode in which "/" separates components and
// "..." stands for any number of directory levels), and expansion of the words of a
// command-like text into the file names they match, with quoting and "~" home directories.
//
// Compiled form: a NUL-terminated byte string in which the byte 0x01 introduces a two-byte
// code; every other byte stands for itself (multibyte characters stay whole):
//   0x01 0x01              a literal 0x01
//   0x01 0x02              "*": any run of characters (in path mode not across "/")
//   0x01 0x03              "?": any one character
//   0x01 0x04 members 0x01 "[...]": one character equal to a member or within a range a-z
//                          (a "-" first or last is literal; "!" and "^" are ordinary
//                          members; a 0x01 byte cannot be a member: such a class is refused)
//   0x01 0x05              "..." as a whole component: zero or more whole directory levels
//
// Contract of this layer:
// - Matching takes time polynomial in the lengths of pattern and text, whatever the pattern.
// - Nothing here prints; the globbing operations return the codes below.
// - Globbing results are heap strings (stg_malloc) of blank-separated words that the caller
//   releases with stg_free. A file name is written in quoted form: in double quotes when it
//   holds white space, with a backslash before each double quote in it.
// - Globbing reads the file system without locks: the result is a snapshot.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Codes of the compiled form.
#define WILD_CODE 0x01
#define WILD_CODE_LITERAL 0x01
#define WILD_CODE_STAR 0x02
#define WILD_CODE_ANY 0x03
#define WILD_CODE_CLASS 0x04
#define WILD_CODE_LEVELS 0x05

// Result codes of compiling and globbing.
#define WILD_OK 0
#define WILD_BAD_PATTERN (-1)
#define WILD_NO_ROOM (-3)
#define WILD_NO_HOME (-4)
#define WILD_NO_DIR (-5)
#define WILD_NO_MATCH (-6)

// Limits of globbing.
#define WILD_COMPONENT_MAX 1022  // bytes of one pattern component
#define WILD_PATH_SIZE 1024      // buffers of the paths built
#define WILD_DIRLIST_SLOTS 4096  // one directory gives at most 4,095 matching names
#define WILD_USER_MAX 254        // bytes of the user name of a "~" word
#define WILD_HOME_SIZE 1024      // buffer of a home directory

// Compiles pattern into out (size bytes): the compiled length with its NUL, and *has_wild
// (when not null) 1 when the pattern holds "*", "?", a class or "...". -1 for a bad pattern,
// -3 when size is below 4 or the compiled form would not fit in size - 3 bytes.
int wild_compile_pattern(const char *pattern, size_t size, char *out, int *has_wild);
// TRUE when the whole text matches the compiled pattern.
int wild_match(const char *compiled, const char *text, int path_mode);
// TRUE when the compiled pattern is exactly "*".
int wild_is_any_pat(const char *compiled);
// TRUE when the text holds "[", "?", "*", "~" or "..."; FALSE for null.
int wild_contains_wildcard_symbols(const char *text);

// Expands every blank-, tab- or newline-separated word of text (wild_glob) or the whole text
// as one word (wild_glob_single); relative words below directory ("." gives names without a
// leading "./"), absolute ones below root (null or empty: "/"). 0 and *result a heap string
// (empty when nothing was produced), or a negative code and *result null.
int wild_glob(const char *text, const char *directory, char **result);
int wild_glob_single(const char *text, const char *directory, char **result);
int wild_glob_ext(const char *text, const char *directory, const char *root, int multi,
                  char **result);
// Expands one pattern below a directory, appending to *result (depth 0 for a word).
int wild_glob_r(const char *directory, const char *pattern, char **result, int depth);
// The names of directory that match one compiled component, as heap strings in list (ended
// by a null) sorted with strcmp. 0, -5 when the directory cannot be opened, -3 when more than
// slots - 1 names match or memory runs out.
int make_dirlist(const char *directory, const char *compiled, char **list, int slots);
// The quoted form of text as a new heap string; null when memory runs out.
char *transform_string(const char *text);
// Appends text (raw nonzero: unchanged, else its quoted form) to the blank-separated heap
// string *buffer (the first text makes a copy; the old string is released). 0, or -3 when
// memory runs out (then *buffer is unchanged).
int put_in_buffer_new(char **buffer, const char *text, int raw);

#ifdef __cplusplus
}
#endif
