// Terminal styles and display width of the message system: the terminal's style capabilities,
// the restoring of its modes at exit, the style-mark stripper, and the text-layout functions
// (characters, display width, cutting at a character boundary, tab expansion, fitting a
// column).
//
// Contract of this layer:
// - The message system learns once, at its initialisation, whether its standard output is a
//   terminal and which terminfo sequences switch bold, standout and underline. Styles are off
//   when it is no terminal, when TERM is unset, or when QUARROW_NO_BOLD turns bold off; then
//   style marks vanish from every output.
// - Widths are display columns: what the system's wcwidth reports for each character in a
//   multibyte locale, one column per byte in a single-byte locale. Byte counts and buffer
//   sizes are in bytes; a size counts the terminator.
// - The layout functions use only their arguments and the locale; every output is bounded by
//   its given size and always terminated when anything is written.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Restores the terminal modes of descriptor 1 saved at start-up (registered on exit).
void imsg_reset_term(void);
// The temporary handler of the background-write signal: raises status 22.
void imsg_sigttou_handler(int sig);
// An empty handler, the marker for "no handler installed".
void imsg_null_sigttou_handler(int sig);
// Writes one byte to the stream of the current output; the output procedure given to tputs.
int imsg_putchar(int c);

// Copies source to destination without the six four-byte style marks; every other byte (a
// byte 1 that starts no mark included) is copied. destination must hold source.
void imsg_strip_style_chars(char *destination, const char *source);

// Number of characters (bytes in a single-byte locale).
int imsg_charcount(const char *text);
// Display width of the one character at the start of text whose encoding is at most length
// bytes: 0 when length is 0 or the text is empty; length itself when the bytes are no valid
// character.
int imsg_disp_width(const char *text, size_t length);
// Display width of the whole text.
int imsg_strwidth(const char *text);
// 1 when text was longer than bytes and was cut at the last character boundary not beyond it;
// 0 when it fitted or was null.
int imsg_truncate(char *text, size_t bytes);

// Copies one line of text (up to its end or its first newline) to output, tabs expanded to
// blanks up to the next multiple of tab_width (0: the default, KELMANE_TAB_SIZE or 8) counted
// from start_column. Stops before a character that would pass max_width columns (unless
// max_width is -1) or leave no room for the terminator. A newline that ended the copy is kept
// when room is left. *width gets the columns, *length the bytes written (terminator not
// counted). 1 when the whole line was copied, 0 when it was cut.
int imsg_detabify_general(int tab_width, int start_column, const char *text, int max_width,
                          size_t output_size, char *output, int *width, size_t *length);
// imsg_detabify_general with the default tab width and start column 0.
int imsg_detabify(const char *text, int max_width, size_t output_size, char *output, int *width,
                  size_t *length);
// Fits text into a column: cut to max_width columns (unless -1; keep_end keeps the end instead
// of the start), then padded with blanks to min_width (on the left when right_align is set).
// 1 with *width the result's columns, or 0 when the result would not fit output_size (nothing
// written then).
int imsg_make_width(const char *text, int min_width, int max_width, int keep_end,
                    int right_align, size_t output_size, char *output, int *width);

#ifdef __cplusplus
}
#endif
