// Credentials of the process in a sandboxed child (root, private user database): capture in
// every form from known supplementary groups, the group counting modes, setting effective and
// real ids (and the process staying not dumpable), the calling user's names following the ids,
// the conversions through the databases, and per-thread caches released when threads end.
#include <gtest/gtest.h>

#include <grp.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ks/credutl.h"
#include "ks/stg.h"
#include "ks/sysutl_user.h"
#include "fd_capture.h"
#include "user_test_db.h"

#include "sid_test_util.h"

namespace {

std::vector<gid_t> system_groups()
{
    // Asking with size 0 returns just the number of supplementary groups, so the vector can be
    // sized before the call that fills it; the second resize keeps the entries that call reported.
    std::vector<gid_t> v(getgroups(0, nullptr));
    v.resize(getgroups((int)v.size(), v.data()));
    return v;
}

TEST(CredProcess, CaptureInEveryForm)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        // The list is unsorted and holds 100 twice, and 100 also becomes the effective gid below,
        // so sorting, duplicates and removal of the effective group are all exercised by one
        // capture.
        gid_t groups[] = {100, 20, 100, 5};
        ASSERT_EQ(setgroups(4, groups), 0);
        ASSERT_EQ(setegid(100), 0);

        credutl_credentials_t ids;
        // The fixed forms come back normalised: from 100, 20, 100, 5 both 100s go because they
        // equal the effective gid, and the rest is sorted to 5, 20. The sid form below must agree.
        ASSERT_EQ(credutl_get_credentials(&ids), 0);
        EXPECT_EQ(ids.uid, 0u);
        EXPECT_EQ(ids.gid, 100u);
        EXPECT_EQ(std::vector<credutl_gid_t>(ids.gids, ids.gids + ids.count),
                  (std::vector<credutl_gid_t>{5, 20}));

        credutl_sid_credentials_t sids;
        ASSERT_EQ(credutl_get_sid_credentials(&sids), 0);
        EXPECT_EQ(text(sids.usid), "UNIX:UID-0");
        EXPECT_EQ(text(sids.gsid), "UNIX:GID-100");
        ASSERT_EQ(sids.count, 2);
        EXPECT_EQ(text(sids.groups[0]), "UNIX:GID-5");
        EXPECT_EQ(text(sids.groups[1]), "UNIX:GID-20");

        // The whole form keeps the system's order and duplicates; only the first appearance
        // of the effective group goes.
        std::vector<gid_t> expected = system_groups();
        expected.erase(std::find(expected.begin(), expected.end(), 100u));
        credutl_whole_credentials_t whole;
        ASSERT_EQ(credutl_get_whole_credentials(&whole), 0);
        ASSERT_EQ(whole.count, (int)expected.size());
        for (int i = 0; i < whole.count; i++)
            EXPECT_EQ(text(whole.groups[i]), text(G(expected[i]))) << i;
        // Two 100s were set and one was erased above, so exactly one must be left. This proves the
        // loop really compared a list in which the effective group still appears.
        EXPECT_EQ(std::count(expected.begin(), expected.end(), 100u), 1);
        credutl_free_whole_credentials(&whole);

        // 40 groups: the counting modes and the unlimited forms.
        std::vector<gid_t> many;
        for (gid_t g = 0; g < 40; g++)
            many.push_back(7000 + g);
        // The effective gid is still 100, which is not among 7000 to 7039, so no capture removes a
        // group and the counts below are exactly 40 or the cap of 32.
        ASSERT_EQ(setgroups(many.size(), many.data()), 0);
        std::vector<credutl_sid_t> out(40);
        // Size 0 gives the uncapped count and needs no buffer. A positive size means the capped
        // mode and is not itself the limit: 5 still yields 32 entries, so the buffer must have
        // room for them. A negative size lifts the cap and yields 40.
        EXPECT_EQ(credutl_getgroups(0, nullptr), 40);
        EXPECT_EQ(credutl_getgroups(5, out.data()), 32);
        EXPECT_EQ(credutl_getgroups(-5, out.data()), 40);
        EXPECT_EQ(text(out[39]), "UNIX:GID-7039");
        ASSERT_EQ(credutl_get_complete_whole_credentials(&whole), 0);
        EXPECT_EQ(whole.count, 40);
        credutl_free_whole_credentials(&whole);
        ASSERT_EQ(credutl_get_whole_credentials(&whole), 0);
        EXPECT_EQ(whole.count, 32);
        credutl_free_whole_credentials(&whole);
        credutl_full_credentials_t full;
        ASSERT_EQ(credutl_get_credentials_kvnet(&full), 0);
        EXPECT_EQ(full.count, 40);
        credutl_free_credentials_kvnet(&full);
        // Capturing into the fixed record cuts 40 groups to 32 and still succeeds; too many groups
        // on the process is not an error here.
        ASSERT_EQ(credutl_get_credentials(&ids), 0);
        EXPECT_EQ(ids.count, 32);

        int count = 0;
        uint64_t wide[40];
        // This call does respect the size it is given: 10 yields 10 groups, and 40 yields 32
        // because of the cap. Size 0 returns 1 instead of 0, yet count still receives the full 40.
        EXPECT_EQ(sysutl_getgroups(0, &count, wide), 1);
        EXPECT_EQ(count, 40);
        EXPECT_EQ(sysutl_getgroups(10, &count, wide), 0);
        EXPECT_EQ(count, 10);
        EXPECT_EQ(sysutl_getgroups(40, &count, wide), 0);
        EXPECT_EQ(count, 32);
        // The callee allocates this list at its full length, and the caller has to release it with
        // stg_free.
        uint64_t *list = nullptr;
        EXPECT_EQ(sysutl_getgroups_kvnet(&count, &list), 0);
        EXPECT_EQ(count, 40);
        EXPECT_EQ(list[39], 7039u);
        stg_free(list);
    });
}

TEST(CredProcess, SettingIdsAndTheCallingUser)
{
    USER_SANDBOX_RUN(user_test_db::files(), [] {
        // Asking for the names once as root matters for later: the checks after each id change
        // then show that an earlier answer is not simply repeated.
        ASSERT_EQ(setegid(0), 0);
        EXPECT_STREQ(sysutl_myloginname(), "root");
        EXPECT_STREQ(sysutl_mygroupname(), "root");
        EXPECT_EQ(credutl_is_root(), 1);
        EXPECT_EQ(credutl_is_privileged(), 1);

        // Effective ids only, from a record whose count reads 40: 32 groups are set.
        credutl_credentials_t c;
        memset(&c, 0, sizeof c);
        c.uid = 4711;
        c.gid = 4713;
        for (int i = 0; i < 32; i++)
            c.gids[i] = 8000 + (credutl_gid_t)i;
        c.count = 40;
        ASSERT_EQ(credutl_set_effective_credentials(&c), 0);
        // The excess count is corrected in the caller's record too, not just for the system call.
        EXPECT_EQ(c.count, 32);
        EXPECT_EQ(system_groups().size(), 32u);
        EXPECT_EQ(geteuid(), 4711u);
        EXPECT_EQ(getuid(), 0u);
        // credutl_getusid and credutl_getgsid follow the effective ids, whereas sysutl_myusid
        // reports the real uid, so at this point the two families give different users.
        EXPECT_EQ(text(*credutl_getusid()), "UNIX:UID-4711");
        EXPECT_EQ(text(*credutl_getgsid()), "UNIX:GID-4713");
        credutl_sid_t sid;
        EXPECT_EQ(text(*sysutl_myusid(&sid)), "UNIX:UID-0");  // the real ids
        EXPECT_EQ(credutl_is_root(), 0);
        EXPECT_STREQ(sysutl_mygroupname(), "crew");  // looked up again for the new gid
        EXPECT_STREQ(sysutl_myloginname(), "root");   // the real uid did not change
        // The real uid is still 0, which is what lets the effective uid return to root. Without
        // this step the next change of groups and ids would lack the privilege it needs.
        ASSERT_EQ(seteuid(0), 0);

        // Real and effective ids; the change leaves the process not dumpable.
        memset(&c, 0, sizeof c);
        c.uid = 4711;
        c.gid = 4999;
        c.count = 1;
        c.gids[0] = 4712;
        ASSERT_EQ(credutl_set_credentials(&c), 0);
        EXPECT_EQ(getuid(), 4711u);
        EXPECT_EQ(geteuid(), 4711u);
        EXPECT_EQ(getgid(), 4999u);
        EXPECT_EQ(system_groups(), std::vector<gid_t>{4712});
        // After a change of ids Linux takes this flag from a system setting and it may be 0 or 2,
        // so the check rules out 1 instead of expecting one value.
        EXPECT_NE(prctl(PR_GET_DUMPABLE), 1);
        EXPECT_STREQ(sysutl_myloginname(), "zed");
        EXPECT_STREQ(sysutl_myfullname(), "Jane zed");
        // Group 4999 has no entry in the sandbox's database, so its number in decimal serves as
        // the name.
        EXPECT_STREQ(sysutl_mygroupname(), "4999");
        EXPECT_EQ(text(*sysutl_mygsid(&sid)), "UNIX:GID-4999");
        // A null name stands for the calling user, who is zed by now, and case is ignored, so it
        // equals "ZED" and differs from "alice".
        EXPECT_EQ(credutl_string_eq(nullptr, "ZED"), 1);
        EXPECT_EQ(credutl_string_eq("alice", nullptr), 0);
        char home[64];
        // Success is 1 here, the reverse of the credutl setters, which return 0.
        EXPECT_EQ(sysutl_get_homedir("zed", sizeof home, home), 1);
        EXPECT_STREQ(home, "/home/zed");

        // No way back without privilege: reported, result 1.
        memset(&c, 0, sizeof c);
        // The caller learns no more than result 1; which system call failed is told on standard
        // error, so descriptor 2 is captured to check it.
        std::string err =
            tarn_test::captured(2, [&] { EXPECT_EQ(credutl_set_credentials(&c), 1); });
        EXPECT_NE(err.find("setgroups failed: "), std::string::npos) << err;
        credutl_full_credentials_t full = {0, 0, 0, nullptr};
        EXPECT_EQ(credutl_set_credentials_kvnet(&full), 1);
    });
}

TEST(CredNames, ConversionsThroughTheDatabases)
{
    USER_SANDBOX_RUN(user_test_db::files("DOM"), [] {
        credutl_sid_credentials_t s;
        // The record is filled by hand because the normal form would sort the groups and drop the
        // nobody entry, and this test needs both left in place.
        memset(&s, 0, sizeof s);
        s.usid = U(4711);
        s.gsid = G(4712);
        s.count = 3;
        s.groups[0] = G(4713);
        s.groups[1] = G(4999);  // no such group
        s.groups[2] = CREDUTL_SID_NOBODY;
        credutl_string_credentials_t names;
        credutl_sid_credentials_to_string_credentials(&s, &names);
        // Names found in the database carry the configured domain in front, while an unknown gid
        // and the nobody identifier both turn into a bare "nobody". The count stays 3, so
        // positions still correspond.
        EXPECT_STREQ(names.user, "DOM/zed");
        EXPECT_STREQ(names.group, "DOM/staff");
        ASSERT_EQ(names.count, 3);
        EXPECT_STREQ(names.groups[0], "DOM/crew");
        EXPECT_STREQ(names.groups[1], "nobody");
        EXPECT_STREQ(names.groups[2], "nobody");

        // Back: unknown names become nobody in their places, nothing dropped or sorted.
        free(names.groups[1]);
        names.groups[1] = strdup("other/crew");
        credutl_sid_credentials_t back;
        credutl_string_credentials_to_sid_credentials(&names, &back);
        EXPECT_EQ(text(back.usid), "UNIX:UID-4711");
        EXPECT_EQ(text(back.gsid), "UNIX:GID-4712");
        ASSERT_EQ(back.count, 3);
        EXPECT_EQ(text(back.groups[0]), "UNIX:GID-4713");
        EXPECT_EQ(text(back.groups[1]), "NOBODY");
        EXPECT_EQ(text(back.groups[2]), "NOBODY");
        credutl_free_string_credentials(&names);

        credutl_sid_t groups[] = {G(4713), G(4712)};
        // 4713 is a group number with no user behind it. The record borrows the local array, so it
        // must not go to credutl_free_whole_credentials.
        credutl_whole_credentials_t whole = {U(4713), G(4712), 2, groups};  // unknown user
        credutl_whole_string_credentials_t wnames;
        credutl_whole_credentials_to_whole_string_credentials(&whole, &wnames);
        EXPECT_STREQ(wnames.user, "nobody");
        ASSERT_EQ(wnames.count, 2);
        EXPECT_STREQ(wnames.groups[1], "DOM/staff");
        credutl_whole_credentials_t wback;
        free(wnames.user);
        // An empty user name is treated like an unknown one and becomes nobody instead of failing
        // the conversion.
        wnames.user = strdup("");
        credutl_whole_string_credentials_to_whole_credentials(&wnames, &wback);
        EXPECT_EQ(text(wback.usid), "NOBODY");
        ASSERT_EQ(wback.count, 2);
        EXPECT_EQ(text(wback.groups[0]), "UNIX:GID-4713");
        credutl_free_whole_credentials(&wback);
        credutl_free_whole_string_credentials(&wnames);

        credutl_credentials_t ids;
        memset(&ids, 0, sizeof ids);
        ids.uid = 0xFFFFFFFE;
        ids.gid = 4713;
        ids.count = 1;
        ids.gids[0] = 4999;
        credutl_credentials_to_string_credentials(&ids, &names);
        EXPECT_STREQ(names.user, "nobody");
        EXPECT_STREQ(names.group, "DOM/crew");
        EXPECT_STREQ(names.groups[0], "nobody");
        credutl_free_string_credentials(&names);
    });
}

// Holds every thread until all have answered, so that their caches are alive at once and their
// strings can be told apart by address.
pthread_barrier_t name_barrier;

void *name_thread(void *arg)
{
    // The argument is this thread's row of four pointers in the test's table, so no two threads
    // write to the same slots.
    const char **out = (const char **)arg;
    int found = 0;
    out[0] = sysutl_uid_to_user_flag(0, nullptr, &found);
    credutl_sid_t sid;
    credutl_unix_uid_to_sid(0, &sid);
    out[1] = sysutl_usid_to_user(&sid, 1, nullptr);
    out[2] = sysutl_myloginname();
    out[3] = sysutl_mygroupname();
    // The results of these four lookups are ignored; they fill further caches so that thread end
    // has something to release in each.
    sysutl_user_to_fullname("root");
    sysutl_user_to_usid("root", 1, &sid);
    sysutl_group_to_gsid("root", 1, &sid);
    sysutl_user_to_gsid("root", 1, &sid);
    pthread_barrier_wait(&name_barrier);
    return found ? (void *)1 : nullptr;
}

// Each thread answers from caches of its own; the strings go when it ends (the leak check of
// the sanitizer build would report any that stay).
TEST(UserThreads, CachesArePerThreadAndReleasedAtThreadEnd)
{
    // This test does not use the sandbox, so names come from the machine's own databases, and uid
    // 0 is the one entry it relies on.
    if (getuid() != 0)
        GTEST_SKIP() << "needs the root entry as the calling user";
    const char *mine = sysutl_uid_to_user_flag(0, nullptr, nullptr);
    ASSERT_STREQ(mine, "root");
    const char *seen[4][4];
    pthread_t t[4];
    // The barrier's count must equal the number of threads started, as the main thread does not
    // wait on it; with a larger count the threads would block and the joins would hang.
    ASSERT_EQ(pthread_barrier_init(&name_barrier, nullptr, 4), 0);
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(pthread_create(&t[i], nullptr, name_thread, seen[i]), 0);
    for (int i = 0; i < 4; i++) {
        void *found = nullptr;
        pthread_join(t[i], &found);
        EXPECT_EQ(found, (void *)1);
    }
    pthread_barrier_destroy(&name_barrier);
    // The threads have ended and their strings are released, so the pointers are compared by
    // address and must not be read. Being alive together at the barrier is what makes different
    // addresses meaningful.
    for (int i = 0; i < 4; i++)
        for (int j = i + 1; j < 4; j++)
            EXPECT_NE(seen[i][0], seen[j][0]);
    // The main thread's cache has to go on answering after the other four were torn down.
    EXPECT_STREQ(sysutl_uid_to_user_flag(0, nullptr, nullptr), "root");
}

}  // namespace
