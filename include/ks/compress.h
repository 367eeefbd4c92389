// The library's LZ77 compressor and expander. The compressed form is a stored format that
// files and peers rely on byte for byte:
//   byte 0      format number, always 1 (COMPRESS_FORMAT);
//   bytes 1..4  length of the uncompressed data, unsigned 32-bit, most significant byte first;
//   bytes 5..   code stream, most significant bit of each byte first, codes running on across
//               bytes: a literal below 0x80 is its 8 bits; a literal 0x80..0xFF is a 1 bit and its
//               8 bits; a back reference is the bits 1 0, 12 bits of distance - 1 (distance 1..4096)
//               and 5 bits of length - 3 (length 3..34). No end code; the last byte is padded with
//               0 bits on the right.
// Both calls keep no state between calls and may run on several threads at once. Results are
// heap blocks (stg_malloc) that the caller releases with stg_free.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define COMPRESS_FORMAT 1
#define COMPRESS_HEADER_LEN 5
#define COMPRESS_WINDOW 4096
#define COMPRESS_MIN_MATCH 3
#define COMPRESS_MAX_MATCH 34
// Largest input the 32-bit length field can express.
#define COMPRESS_MAX_INPUT 0xFFFFFFFFull

// Compresses length bytes of data. Returns a heap block holding the compressed form and stores
// the number of bytes used in *out_length; null (with *out_length 0) when the input is longer
// than COMPRESS_MAX_INPUT or memory cannot be had.
unsigned char *compress_compress(uint64_t length, const void *data, uint64_t *out_length);

// Expands a compressed form of in_length bytes. Returns a heap block of exactly the header's
// length (one byte for length 0) and stores that length in *out_length; null on a bad format
// number, an input shorter than the header, a damaged or truncated stream, a header length the
// stream cannot produce, or memory that cannot be had. Never reads past in_length bytes.
unsigned char *compress_uncompress(uint64_t in_length, const void *in, uint64_t *out_length);

#ifdef __cplusplus
}
#endif
