// Fuzz entry of the expander and the compressor (libFuzzer): any bytes given to the expander
// are refused or expand to exactly their header's length, and any bytes compressed expand back
// to themselves.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ks/compress.h"
#include "ks/stg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint64_t n = 0;
    unsigned char *out = compress_uncompress(size, data, &n);
    if (out != nullptr) {
        uint64_t total = ((uint64_t)data[1] << 24) | ((uint64_t)data[2] << 16) |
                         ((uint64_t)data[3] << 8) | data[4];
        if (n != total)
            abort();
        stg_free(out);
    }

    uint64_t clen = 0;
    unsigned char *c = compress_compress(size, data, &clen);
    if (c == nullptr || clen > 5 + (9 * (uint64_t)size + 7) / 8)
        abort();
    uint64_t back_len = 0;
    unsigned char *back = compress_uncompress(clen, c, &back_len);
    if (back == nullptr || back_len != size || (size > 0 && memcmp(back, data, size) != 0))
        abort();
    stg_free(back);
    stg_free(c);
    return 0;
}
