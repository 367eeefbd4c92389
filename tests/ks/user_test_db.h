// The private user and group database of the user, credential and password tests (see
// user_sandbox.h): a few users and groups with known ids, a comment field with "&", a group
// whose entry needs the third buffer size and one too large for any, and shadow entries with
// traditional hashes, ageing and an empty password.
#pragma once

#include <crypt.h>

#include <string>

#include "user_sandbox.h"

namespace user_test_db {

// A member list of about `bytes` bytes made of long names (few pointers for the parser).
inline std::string members(size_t bytes)
{
    std::string out;
    for (int i = 0; out.size() < bytes; i++) {
        if (!out.empty())
            out += ",";
        char name[80];
        snprintf(name, sizeof name, "member%06d%s", i,
                 "_padding_padding_padding_padding_padding_padding");
        out += name;
    }
    return out;
}

// The traditional hash of a password with a fixed two-character salt.
inline std::string des_hash(const char *password)
{
    struct crypt_data data = {};
    const char *h = crypt_r(password, "ab", &data);
    return h != nullptr ? h : "";
}

inline long today()
{
    return (long)(time(nullptr) / 86400);
}

// big_groups adds the group that needs the third buffer size and the one too large for any (a
// scan past that one fails for every group lookup, so only the buffer test has it).
inline user_sandbox::Files files(const char *domain = nullptr, bool big_groups = false)
{
    user_sandbox::Files f;
    f.passwd =
        "root:x:0:0:root:/root:/bin/bash\n"
        "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
        "zed:x:4711:4712:Jane &,Room 4:/home/zed:/bin/sh\n"
        "100:x:4800:4712::/home/hundred:/bin/sh\n"
        "plain:x:4802:4999::/home/plain:/bin/sh\n"
        "alice:x:4803:4712:Alice:/home/alice:/bin/sh\n"
        "old:x:4804:4712::/home/old:/bin/sh\n"
        "ageless:x:4805:4712::/home/ageless:/bin/sh\n"
        "empty::4806:4712::/home/empty:/bin/sh\n"
        "inline:" + des_hash("inline-pw") + ":4807:4712::/home/inline:/bin/sh\n"
        "modern:x:4808:4712::/home/modern:/bin/sh\n"
        "noshadow:x:4809:4712::/home/noshadow:/bin/sh\n";
    f.group =
        "root:x:0:\n"
        "nogroup:x:65534:\n"
        "staff:x:4712:\n"
        "crew:x:4713:zed,plain\n"
        "100:x:4900:\n";
    if (big_groups)
        f.group += "huge:x:4950:" + members(70000) + "\ngiant:x:4951:" + members(140000) + "\n";
    std::string t = std::to_string(today());
    f.shadow =
        "root:*:" + t + ":0:99999:7:::\n"
        "alice:" + des_hash("right-pw") + ":" + t + ":0:99999:7:::\n"
        "old:" + des_hash("old-pw") + ":10:0:30:7:::\n"
        "ageless:" + des_hash("ageless-pw") + ":10:0::7:::\n"
        "empty::" + t + ":0:99999:7:::\n"
        "modern:$6$saltsalt$0123456789abcdef:" + t + ":0:99999:7:::\n";
    f.domain = domain;
    return f;
}

}  // namespace user_test_db
