// The per-thread tokenizer and the character-class test, both over whole characters of the
// current locale.
#include <ctype.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>

#include "ks/ks_tls.h"
#include "ks/strutl_mb.h"
#include "strutl_mb_int.h"

// Splits text in place and tests characters against class masks. strutl_tokenize overwrites the
// delimiter after a token with a null byte and keeps its position in the calling thread's block:
// the first call passes the text, later ones pass null. The buffer must therefore be writable and
// outlive the sequence, and a thread can work through only one string at a time. strutl_test_char
// decodes one character for the wide class test and falls back to the byte test when decoding
// fails.
char *strutl_tokenize(char *text, const char *delims)
{
    ks_tls_block_t *block = ks_tls_get();
    char *p = text != nullptr ? text : (char *)block->strutl_tok_cursor;
    if (p == nullptr)
        return nullptr;
    size_t max = strutl_mb_max();
    // Skipping leading delimiters as a run means no empty tokens: "a,,b" split at "," gives "a"
    // and then "b".
    while (*p != '\0' && strutl_mb_byte_in(*p, delims))
        p += strutl_mb_step(p, max);
    if (*p == '\0') {
        block->strutl_tok_cursor = nullptr;
        return nullptr;
    }
    char *token = p;
    while (*p != '\0' && !strutl_mb_byte_in(*p, delims))
        p += strutl_mb_step(p, max);
    if (*p == '\0') {
        // The token ended at the terminator, so there is nothing after it to resume from; the next
        // call with null returns null.
        block->strutl_tok_cursor = nullptr;
    } else {
        *p = '\0';
        block->strutl_tok_cursor = p + 1;
    }
    return token;
}

namespace {

// The classes are combined with AND: the character must belong to each requested class, and an
// empty mask accepts it.
bool wide_in_classes(wint_t c, unsigned classes)
{
    if ((classes & STRUTL_CHAR_ALPHA) && !iswalpha(c))
        return false;
    if ((classes & STRUTL_CHAR_UPPER) && !iswupper(c))
        return false;
    if ((classes & STRUTL_CHAR_LOWER) && !iswlower(c))
        return false;
    if ((classes & STRUTL_CHAR_DIGIT) && !iswdigit(c))
        return false;
    if ((classes & STRUTL_CHAR_XDIGIT) && !iswxdigit(c))
        return false;
    if ((classes & STRUTL_CHAR_ALNUM) && !iswalnum(c))
        return false;
    if ((classes & STRUTL_CHAR_SPACE) && !iswspace(c))
        return false;
    if ((classes & STRUTL_CHAR_PUNCT) && !iswpunct(c))
        return false;
    if ((classes & STRUTL_CHAR_PRINT) && !iswprint(c))
        return false;
    if ((classes & STRUTL_CHAR_GRAPH) && !iswgraph(c))
        return false;
    return true;
}

// The parameter is unsigned char because the ctype functions are undefined for negative values
// other than EOF.
bool byte_in_classes(unsigned char c, unsigned classes)
{
    if ((classes & STRUTL_CHAR_ALPHA) && !isalpha(c))
        return false;
    if ((classes & STRUTL_CHAR_UPPER) && !isupper(c))
        return false;
    if ((classes & STRUTL_CHAR_LOWER) && !islower(c))
        return false;
    if ((classes & STRUTL_CHAR_DIGIT) && !isdigit(c))
        return false;
    if ((classes & STRUTL_CHAR_XDIGIT) && !isxdigit(c))
        return false;
    if ((classes & STRUTL_CHAR_ALNUM) && !isalnum(c))
        return false;
    if ((classes & STRUTL_CHAR_SPACE) && !isspace(c))
        return false;
    if ((classes & STRUTL_CHAR_PUNCT) && !ispunct(c))
        return false;
    if ((classes & STRUTL_CHAR_PRINT) && !isprint(c))
        return false;
    if ((classes & STRUTL_CHAR_GRAPH) && !isgraph(c))
        return false;
    return true;
}

}  // namespace

int strutl_test_char(const char *s, size_t n, unsigned classes, int *len)
{
    if (n == 0) {
        if (len != nullptr)
            *len = 0;
        return classes == 0 ? 1 : 0;
    }
    wchar_t wc = 0;
    mbstate_t st;
    memset(&st, 0, sizeof st);
    size_t r = mbrtowc(&wc, s, n, &st);
    if (r == (size_t)-1 || r == (size_t)-2) {
        // Reporting length 1 for an undecodable sequence lets a caller step over the bad byte.
        if (len != nullptr)
            *len = 1;
        return classes == 0 || byte_in_classes((unsigned char)s[0], classes) ? 1 : 0;
    }
    // r is 0 for the null character, so a loop that steps by len has to stop there itself.
    if (len != nullptr)
        *len = (int)r;
    return classes == 0 || wide_in_classes((wint_t)wc, classes) ? 1 : 0;
}
