// Text forms of universal identifiers: the dotted and compact forms, the parser of both and
// the token reader that feeds it.
#include <stdio.h>
#include <string.h>

#include "tbs/oid.h"

// Prints identifiers as zero-padded lowercase hexadecimal in two layouts and reads both back
// through one parser. The printers emit the fields in the same order, so the compact form is the
// dotted form without separators. Each printer returns the caller's buffer, so a call can stand
// directly as a print argument.
const tbs_uuid_t TBS_UUID_NULL = {0, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0}};

char *tbs_uuid_to_str(const tbs_uuid_t *u, char *buf)
{
    if (u == nullptr) {
        strcpy(buf, "(NULL)");
        return buf;
    }
    snprintf(buf, TBS_UUID_STR_SIZE, "%08x.%04hx%04hx.%02x%02x.%02x:%02x:%02x:%02x:%02x:%02x",
             u->time_low, u->time_mid, u->time_hi_and_version, u->clock_seq_hi_and_variant,
             u->clock_seq_low, u->node[0], u->node[1], u->node[2], u->node[3], u->node[4],
             u->node[5]);
    return buf;
}

char *tbs_uuid_to_dstr(const tbs_uuid_t *u, char *buf)
{
    if (u == nullptr) {
        strcpy(buf, "(NULL)");
        return buf;
    }
    // Padding fixes the total at 32 digits; the parser splits this form by width alone, so 0x1234
    // must print as 00001234.
    snprintf(buf, TBS_UUID_DSTR_SIZE, "%08x%04hx%04hx%02x%02x%02x%02x%02x%02x%02x%02x",
             u->time_low, u->time_mid, u->time_hi_and_version, u->clock_seq_hi_and_variant,
             u->clock_seq_low, u->node[0], u->node[1], u->node[2], u->node[3], u->node[4],
             u->node[5]);
    return buf;
}

tbs_status_t tbs_str_to_uuid(const char *text, tbs_uuid_t *out)
{
    unsigned int time_low;
    unsigned short time_mid, time_hi, clock, n[6];
    int got = sscanf(text, "%08x.%04hx%04hx.%04hx.%02hx:%02hx:%02hx:%02hx:%02hx:%02hx",
                     &time_low, &time_mid, &time_hi, &clock, &n[0], &n[1], &n[2], &n[3], &n[4],
                     &n[5]);
    // Compact text fails the first scan at the missing dot after eight digits. The second scan
    // starts over and overwrites the fields already read.
    if (got != 10)
        got = sscanf(text, "%08x%04hx%04hx%04hx%02hx%02hx%02hx%02hx%02hx%02hx", &time_low,
                     &time_mid, &time_hi, &clock, &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]);
    if (got != 10)
        return TBS_ST_ERR;
    // The result is written only after ten conversions, so a failed parse leaves it unchanged.
    out->time_low = time_low;
    out->time_mid = time_mid;
    out->time_hi_and_version = time_hi;
    // Both clock bytes were read as one group: 8a05 gives 0x8a and 0x05.
    out->clock_seq_hi_and_variant = static_cast<uint8_t>(clock >> 8);
    out->clock_seq_low = static_cast<uint8_t>(clock);
    for (int i = 0; i < 6; i++)
        out->node[i] = static_cast<uint8_t>(n[i]);
    return TBS_ST_OK;
}

tbs_status_t tbs_dstr_to_uuid(const char *text, tbs_uuid_t *out)
{
    return tbs_str_to_uuid(text, out);
}

int tbs_fscanf_uuid(FILE *stream, int bufsize, int eat_newline, char *buf)
{
    buf[0] = '\0';
    // %50s stores up to 50 characters plus the terminator, so 51 bytes are the least that will do.
    if (bufsize <= 50)
        return 0;
    return eat_newline ? fscanf(stream, "%50s\n", buf) : fscanf(stream, "%50s", buf);
}
