// Text forms of security identifiers and their parser: "NOBODY", "DONTCARE", "UNIX:UID-<id>",
// "UNIX:GID-<id>" and the raw form "SID:<type>.<hexadecimal payload>", which every identifier
// has and which the dump prints.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ks/credutl_sid.h"

namespace {

const char kUnixPrefix[] = "UNIX:";
const char kSidPrefix[] = "SID:";
const size_t kUnixPrefixLen = sizeof kUnixPrefix - 1;
const size_t kSidPrefixLen = sizeof kSidPrefix - 1;
// The id of "UNIX:UID-<id>" begins at the tenth character.
const size_t kUnixIdOffset = 9;
// No payload pair is read that starts further than this from the beginning of the text (the
// longest text the dump loader reads).
const size_t kMaxPairStart = 184;

int length_is_valid(const credutl_sid_t *sid)
{
    return sid->length >= CREDUTL_SID_MIN_LEN && sid->length <= CREDUTL_SID_MAX_LEN;
}

}  // namespace

char *credutl_sid_to_str_raw(const credutl_sid_t *sid, char *buf)
{
    int pos = snprintf(buf, CREDUTL_SID_STR_SIZE, "%s%d.", kSidPrefix, (int)(int8_t)sid->type);
    // Only a well-formed length says how much payload there is; a malformed one prints none.
    int count = length_is_valid(sid) ? sid->length - CREDUTL_SID_MIN_LEN : 0;
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < count && pos + 2 < CREDUTL_SID_STR_SIZE; i++) {
        buf[pos++] = digits[sid->payload[i] >> 4];
        buf[pos++] = digits[sid->payload[i] & 0xf];
    }
    buf[pos] = '\0';
    return buf;
}

char *credutl_sid_to_str(const credutl_sid_t *sid, char *buf)
{
    switch (sid->type) {
    case CREDUTL_SID_TYPE_NOBODY:
        snprintf(buf, CREDUTL_SID_STR_SIZE, "NOBODY");
        return buf;
    case CREDUTL_SID_TYPE_DONTCARE:
        snprintf(buf, CREDUTL_SID_STR_SIZE, "DONTCARE");
        return buf;
    case CREDUTL_SID_TYPE_UNIX:
        if (sid->length == CREDUTL_SID_UNIX_LEN && (sid->payload[4] == CREDUTL_SID_UNIX_UID ||
                                                    sid->payload[4] == CREDUTL_SID_UNIX_GID)) {
            uint32_t id = ((uint32_t)sid->payload[0] << 24) | ((uint32_t)sid->payload[1] << 16) |
                          ((uint32_t)sid->payload[2] << 8) | (uint32_t)sid->payload[3];
            snprintf(buf, CREDUTL_SID_STR_SIZE, "%s%s-%d", kUnixPrefix,
                     sid->payload[4] == CREDUTL_SID_UNIX_UID ? "UID" : "GID", (int)(int32_t)id);
            return buf;
        }
        break;
    default:
        break;
    }
    return credutl_sid_to_str_raw(sid, buf);
}

int credutl_str_to_sid(const char *text, credutl_sid_t *sid_out)
{
    if (strcmp(text, "NOBODY") == 0) {
        *sid_out = CREDUTL_SID_NOBODY;
        return 0;
    }
    if (strcmp(text, "DONTCARE") == 0) {
        *sid_out = CREDUTL_SID_DONTCARE;
        return 0;
    }

    if (strncmp(text, kUnixPrefix, kUnixPrefixLen) == 0) {
        const char *kind = text + kUnixPrefixLen;
        int user = strncmp(kind, "UID-", 4) == 0;
        if (!user && strncmp(kind, "GID-", 4) != 0)
            return 1;
        uint32_t id = (uint32_t)strtol(text + kUnixIdOffset, NULL, 10);
        if (user)
            credutl_unix_uid_to_sid(id, sid_out);
        else
            credutl_unix_gid_to_sid(id, sid_out);
        return 0;
    }

    if (strncmp(text, kSidPrefix, kSidPrefixLen) != 0)
        return 1;
    long type = strtol(text + kSidPrefixLen, NULL, 10);
    // A type byte is a signed or an unsigned 8-bit number; nothing else names one.
    if (type < -128 || type > 255)
        return 1;
    const char *point = strchr(text + kSidPrefixLen, '.');
    if (point == NULL)
        return 1;

    credutl_sid_t sid;
    memset(&sid, 0, sizeof sid);
    sid.type = (uint8_t)type;
    size_t text_len = strlen(text);
    size_t start = (size_t)(point - text) + 1;
    int count = 0;
    while (count < CREDUTL_SID_MAX_PAYLOAD) {
        size_t at = start + 2 * (size_t)count;
        if (at >= text_len || at > kMaxPairStart)
            break;
        unsigned int byte;
        if (sscanf(text + at, "%02x", &byte) != 1)
            break;
        sid.payload[count++] = (uint8_t)byte;
    }
    sid.length = (uint8_t)(CREDUTL_SID_MIN_LEN + count);
    *sid_out = sid;
    return 0;
}
