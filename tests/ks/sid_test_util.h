// Small helpers the credential and user tests share: Unix security identifiers from ids and
// their text form.
#pragma once

#include <stdint.h>

#include <string>

#include "ks/credutl_sid.h"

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
