// The group-list cache of RPC callers, in a sandboxed child whose group database the tests
// rewrite between calls: off while the lifetime is 0, answers kept for their lifetime and then
// rebuilt, local and remote answers apart, failures never kept, the cap with the oldest entry
// going first, and many threads at once.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../../lib/ks/credutl_int.h"
#include "fileutl_test_support.h"
#include "ks/credutl_client.h"
#include "sid_test_util.h"
#include "user_test_db.h"

namespace {

// The sandbox's group database with crew's members replaced.
void set_crew(const std::string &members)
{
    std::string text = user_test_db::files().group;
    size_t at = text.find("crew:x:4713:");
    size_t end = text.find('\n', at);
    text.replace(at, end - at, "crew:x:4713:" + members);
    fileutl_test::write_file("/etc/group", text);
}

// The groups the cache gives for uid ("<off>" when it is off, "<fail>" for result 1).
std::string groups_of(uint32_t uid, int local = 0)
{
    credutl_whole_credentials_t w;
    int found = -1;
    int rc = credutl_interpret_client_uid(uid, local, &w, &found);
    if (rc != 0)
        return found == 0 ? "<fail>" : "<bad found>";
    if (!found)
        return "<off>";
    std::string out = text(w.usid) + " " + text(w.gsid);
    for (int i = 0; i < w.count; i++)
        out += " " + text(w.groups[i]);
    credutl_free_whole_credentials(&w);
    return out;
}

const std::string kZedCrew = "UNIX:UID-4711 UNIX:GID-4712 UNIX:GID-4713";
const std::string kZedAlone = "UNIX:UID-4711 UNIX:GID-4712";

TEST(CredGroupCache, LifetimeOffOnAndExpiry)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        EXPECT_EQ(groups_of(4711), "<off>");
        credutl_sid_credentials_t c;
        credutl_sid_t u = U(4711), g = G(5);
        credutl_init_sid_credentials(&u, &g, 0, nullptr, &c);
        credutl_whole_credentials_t w;
        EXPECT_EQ(credutl_interpret_client_sid_credentials(&c, &w), 0);
        EXPECT_EQ(text(w.gsid), "UNIX:GID-5");  // off: the record as it came
        credutl_free_whole_credentials(&w);

        EXPECT_EQ(credutl_set_server_group_lifetime(60), 0);
        set_crew("zed,plain");
        EXPECT_EQ(groups_of(4711), kZedCrew);
        set_crew("plain");
        EXPECT_EQ(groups_of(4711), kZedCrew);  // kept for its lifetime
        EXPECT_EQ(credutl_interpret_client_sid_credentials(&c, &w), 0);
        EXPECT_EQ(text(w.gsid), "UNIX:GID-4712");
        EXPECT_EQ(w.count, 1);
        credutl_free_whole_credentials(&w);

        credutl_set_server_group_lifetime(1);
        usleep(1100 * 1000);
        EXPECT_EQ(groups_of(4711), kZedAlone);  // older than the lifetime: built again
        credutl_set_server_group_lifetime(0);
        EXPECT_EQ(groups_of(4711), "<off>");
    });
}

TEST(CredGroupCache, LocalAndRemoteApartFailuresNotKept)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        credutl_set_server_group_lifetime(60);
        set_crew("zed");
        EXPECT_EQ(groups_of(4711, 0), kZedCrew);
        set_crew("");
        EXPECT_EQ(groups_of(4711, 1), kZedAlone);  // the local answer is its own
        EXPECT_EQ(groups_of(4711, 0), kZedCrew);
        set_crew("zed");
        EXPECT_EQ(groups_of(4711, 1), kZedAlone);

        // A uid the database does not know: a warning and nobody for a remote caller, a
        // silent failure for a local one; neither is kept.
        std::string err = tarn_test::captured(2, 
            [] { EXPECT_EQ(groups_of(5000, 0), "UNIX:UID-5000 NOBODY"); });
        EXPECT_NE(err.find("No group list for uid 5000, using gid=NOBODY and empty group list"),
                  std::string::npos)
            << err;
        err = tarn_test::captured(2, [] { EXPECT_EQ(groups_of(5000, 1), "<fail>"); });
        EXPECT_EQ(err, "");
        credutl_sid_credentials_t c;
        credutl_sid_t u = U(5000), g = G(5);
        credutl_init_sid_credentials(&u, &g, 0, nullptr, &c);
        credutl_whole_credentials_t w;
        EXPECT_EQ(credutl_interpret_local_sid_credentials(&c, &w), 1);

        fileutl_test::write_file("/etc/passwd", user_test_db::files().passwd +
                                                     "late:x:5000:4713::/home/late:/bin/sh\n");
        EXPECT_EQ(groups_of(5000, 0), "UNIX:UID-5000 UNIX:GID-4713");
        EXPECT_EQ(groups_of(5000, 1), "UNIX:UID-5000 UNIX:GID-4713");
    });
}

TEST(CredGroupCache, CapEvictsTheOldest)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        credutl_group_cache_set_max(2);
        credutl_set_server_group_lifetime(60);
        set_crew("zed,alice");
        EXPECT_EQ(groups_of(4711), kZedCrew);
        EXPECT_EQ(groups_of(4803), "UNIX:UID-4803 UNIX:GID-4712 UNIX:GID-4713");
        set_crew("");
        EXPECT_EQ(groups_of(4802), "UNIX:UID-4802 UNIX:GID-4999");  // zed goes
        EXPECT_EQ(groups_of(4803), "UNIX:UID-4803 UNIX:GID-4712 UNIX:GID-4713");  // kept
        EXPECT_EQ(groups_of(4711), kZedAlone);  // built again; alice goes
        EXPECT_EQ(groups_of(4803), "UNIX:UID-4803 UNIX:GID-4712");
    });
}

struct Worker {
    int errors = 0;
};

void *hammer(void *arg)
{
    Worker *w = static_cast<Worker *>(arg);
    const uint32_t uids[] = {4711, 4802, 4803, 4804, 4805, 5000};
    for (int i = 0; i < 300; i++) {
        uint32_t uid = uids[i % 6];
        std::string g = groups_of(uid, i % 2);
        bool ok = uid == 4711 ? g == kZedCrew : uid == 5000 ? g.rfind("UNIX:UID-5000", 0) == 0 || g == "<fail>"
                                                            : g.rfind("UNIX:UID-", 0) == 0;
        w->errors += ok ? 0 : 1;
    }
    return nullptr;
}

TEST(CredGroupCache, ManyThreads)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        credutl_group_cache_set_max(3);
        credutl_set_server_group_lifetime(60);
        set_crew("zed");
        std::string err = tarn_test::captured(2, [] {
            pthread_t threads[6];
            Worker workers[6];
            for (int i = 0; i < 6; i++)
                ASSERT_EQ(pthread_create(&threads[i], nullptr, hammer, &workers[i]), 0);
            for (int i = 0; i < 6; i++) {
                pthread_join(threads[i], nullptr);
                EXPECT_EQ(workers[i].errors, 0) << i;
            }
        });
        (void)err;  // the unknown uid's warnings
    });
}

}  // namespace
