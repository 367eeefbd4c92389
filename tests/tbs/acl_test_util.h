// Builders shared by the ACL tests: identities of both forms, ACLs from lists of entries, the
// entries of an ACL as comparable tuples, and captured output. Unix identifiers come from the
// credential tests' helpers (tests/ks/sid_test_util.h).
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <tuple>
#include <vector>

#include "ks/credutl_sid.h"
#include "sid_test_util.h"
#include "tbs/acl.h"

namespace acl_test {

// A name identity over the caller's strings (not owned).
inline tbs_acl_id_t id(tbs_acl_id_kind_t kind, const char *domain = "", const char *name = "")
{
    return tbs_acl_id_t{kind, const_cast<char *>(domain), const_cast<char *>(name)};
}

// Unix identifiers and their texts (the credential tests' helpers).
inline credutl_sid_t uid_sid(uint32_t uid) { return U(uid); }
inline credutl_sid_t gid_sid(uint32_t gid) { return G(gid); }
inline std::string sid_text(const credutl_sid_t &sid) { return ::text(sid); }

// A SID identity over the caller's strings (not owned).
inline tbs_sid_acl_id_t sid_id(tbs_acl_id_kind_t kind, const credutl_sid_t &sid = CREDUTL_SID_NOBODY,
                               const char *domain = "", const char *name = "")
{
    return tbs_sid_acl_id_t{kind, const_cast<char *>(domain), const_cast<char *>(name), sid};
}

inline tbs_sid_acl_id_t user(uint32_t uid) { return sid_id(TBS_ACL_ID_KIND_USER, uid_sid(uid)); }
inline tbs_sid_acl_id_t group(uint32_t gid) { return sid_id(TBS_ACL_ID_KIND_GROUP, gid_sid(gid)); }
inline tbs_sid_acl_id_t role(const char *name)
{
    return sid_id(TBS_ACL_ID_KIND_ROLE, CREDUTL_SID_NOBODY, "", name);
}
inline tbs_sid_acl_id_t everyone() { return sid_id(TBS_ACL_ID_KIND_EVERYONE); }

inline std::string str(const char *s) { return s != nullptr ? s : "<null>"; }

// The entries of a name ACL: kind, domain, name, perms.
typedef std::tuple<int, std::string, std::string, uint32_t> Entry;

inline std::vector<Entry> entries(tbs_acl_h_t acl)
{
    std::vector<Entry> out;
    int cursor = 0;
    for (const tbs_acl_entry_t *e = tbs_acl_next_entry(acl, &cursor); e != nullptr;
         e = tbs_acl_next_entry(acl, &cursor))
        out.emplace_back(e->id.kind, str(e->id.domain), str(e->id.name), e->perms);
    return out;
}

// The entries of a SID ACL: kind, the SID's text, domain, name, perms.
typedef std::tuple<int, std::string, std::string, std::string, uint32_t> SidEntry;

inline std::vector<SidEntry> sid_entries(tbs_sid_acl_h_t acl)
{
    std::vector<SidEntry> out;
    int cursor = 0;
    for (const tbs_acl_cooked_ent_t *e = tbs_sid_acl_next_entry(acl, &cursor); e != nullptr;
         e = tbs_sid_acl_next_entry(acl, &cursor))
        out.emplace_back(e->id.kind, sid_text(e->id.sid), str(e->id.domain), str(e->id.name),
                         e->perms);
    return out;
}

// A SID ACL of the given entries (each set in order).
inline tbs_sid_acl_h_t sid_acl(const std::vector<std::pair<tbs_sid_acl_id_t, uint32_t>> &list)
{
    tbs_sid_acl_h_t acl = nullptr;
    EXPECT_EQ(tbs_sid_acl_create(&acl), 0);
    for (const auto &e : list)
        EXPECT_EQ(tbs_sid_acl_set_entry(acl, &e.first, e.second), 0);
    return acl;
}

// What a call wrote to standard error (the message system's errors and traces).
template <typename F>
std::string stderr_of(F fn)
{
    fflush(stderr);
    testing::internal::CaptureStderr();
    fn();
    fflush(stderr);
    return testing::internal::GetCapturedStderr();
}

template <typename F>
std::string stdout_of(F fn)
{
    fflush(stdout);
    testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

inline bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace acl_test
