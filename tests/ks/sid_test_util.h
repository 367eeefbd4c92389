// Small helpers the credential, user and server tests share: Unix security identifiers from ids,
// their text form, and fixed identifier credentials from ids.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "ks/credutl.h"

inline credutl_sid_t U(uint32_t id)
{
    credutl_sid_t s;
    credutl_unix_uid_to_sid(id, &s);
    return s;
}

inline credutl_sid_t G(uint32_t id)
{
    credutl_sid_t s;
    credutl_unix_gid_to_sid(id, &s);
    return s;
}

inline std::string text(const credutl_sid_t &s)
{
    char buf[CREDUTL_SID_STR_SIZE];
    return credutl_sid_to_str(&s, buf);
}

// Fixed identifier credentials of Unix identifiers, the groups in the order given.
inline credutl_sid_credentials_t sid_creds(uint32_t uid, uint32_t gid,
                                           std::vector<uint32_t> groups = {})
{
    credutl_sid_credentials_t c;
    memset(&c, 0, sizeof c);
    c.usid = U(uid);
    c.gsid = G(gid);
    for (uint32_t g : groups)
        c.groups[c.count++] = G(g);
    return c;
}
