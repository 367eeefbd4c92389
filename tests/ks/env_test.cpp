// Guarded environment access: reads of the process environment into bounded buffers,
// private environments checked against a simple model, installing one as the process
// environment, and reads and writes from several threads.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ks/evutl.h"
#include "ks/kvthread.h"
#include "ks/stg.h"

namespace {

// Copies a null-terminated array of entries into strings, so that content and order can be
// compared in one step and the copies stay valid if the environment changes. A null array gives an
// empty list.
std::vector<std::string> entries_of(char **items)
{
    std::vector<std::string> out;
    for (char **slot = items; slot != nullptr && *slot != nullptr; slot++)
        out.emplace_back(*slot);
    return out;
}

// A private environment on the heap or in a fresh storage area, released at the end.
struct EnvFixture {
    stg_area_t *area = STG_AREA_NULL;
    evutl_env_t *env = nullptr;
    // Lets one test body run against both kinds of storage, as the environment must behave the
    // same in each.
    explicit EnvFixture(bool in_area)
    {
        area = in_area ? stg_create_area(1024) : STG_AREA_HEAP;
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_EQ(evutl_alloc(area, &env), 0);
    }
    ~EnvFixture()
    {
        // The environment goes first, as it was allocated from the area that is deleted next. The
        // heap is not created here and so is not deleted.
        evutl_free(env);
        if (area != STG_AREA_HEAP)
            stg_delete_area(&area);
    }
};

}  // namespace

TEST(EnvSafe, GetenvCopiesIntoBoundedBuffer)
{
    std::string long_value(300, 'v');
    // Index 254 is the 255th character; the 256th byte is needed for the terminating null. The x
    // proves that the copy neither stops one short nor runs one over.
    long_value[254] = 'x';  // the last character that fits in 256 bytes
    setenv("F3_ENV_LONG", long_value.c_str(), 1);
    setenv("F3_ENV_EMPTY", "", 1);
    unsetenv("F3_ENV_UNSET");
    // The size is that of the whole value with its null, 301 for 300 characters, even when the
    // copy is cut or no buffer is given. A caller can therefore tell a cut value by a size above
    // its length. Size 0 means unset, while an empty value has size 1.
    struct Case {
        const char *name;
        int length;
        bool with_buffer;
        bool returns_buffer;
        int size;
        std::string text;
    } cases[] = {
        {"F3_ENV_LONG", 256, true, true, 301, long_value.substr(0, 255)},
        {"F3_ENV_LONG", 1, true, true, 301, ""},
        {"F3_ENV_LONG", 256, false, false, 301, ""},  // no buffer: null, size still set
        {"F3_ENV_EMPTY", 16, true, true, 1, ""},       // an empty value counts as set
        {"F3_ENV_UNSET", 16, true, false, 0, "untouched"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.length));
        char buffer[512];
        // The marker text shows whether the buffer was written: an unset name must leave it alone,
        // while length 1 must replace it with an empty text.
        strcpy(buffer, "untouched");
        int size = -1;
        char *got = getenv_safe(c.name, c.with_buffer ? buffer : nullptr, c.length, &size);
        EXPECT_EQ(got, c.returns_buffer ? buffer : nullptr);
        EXPECT_EQ(size, c.size);
        if (c.with_buffer) {
            EXPECT_EQ(std::string(buffer), c.text);
        }
    }
}

TEST(EnvSafe, PutenvAndUnsetDefaultEnviron)
{
    // The array is static because putenv places the string itself in the environment, where it has
    // to outlive this function.
    static char first[] = "F3_ENV_PUT=one";
    ASSERT_EQ(putenv_safe(first), 0);
    char buffer[32];
    EXPECT_STREQ(getenv_safe("F3_ENV_PUT", buffer, sizeof buffer, nullptr), "one");
    // This name begins with the one being removed, so removal by prefix instead of by whole name
    // would delete it too.
    setenv("F3_ENV_PUTX", "other", 1);
    EXPECT_EQ(evutl_unsetenv_default_environ("F3_ENV_PUT"), 0);
    int size = -1;
    EXPECT_EQ(getenv_safe("F3_ENV_PUT", buffer, sizeof buffer, &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_STREQ(getenv_safe("F3_ENV_PUTX", buffer, sizeof buffer, nullptr), "other");
}

TEST(EnvPrivate, SetReplaceAndMatchByWholeName)
{
    for (bool in_area : {false, true}) {
        SCOPED_TRACE(in_area ? "area" : "heap");
        EnvFixture f(in_area);
        EXPECT_EQ(evutl_setenv(f.env, "A=1"), 0);
        EXPECT_EQ(evutl_setenv(f.env, "B=2"), 0);
        // Setting A again replaces its value in place and adds no entry, which is why A=3 still
        // comes before AB=1 in the list below.
        EXPECT_EQ(evutl_setenv(f.env, "A=3"), 0);
        EXPECT_EQ(evutl_setenv(f.env, "no equals sign"), 1);
        EXPECT_EQ(evutl_setenv2(f.env, "AB", "1"), 0);
        // The count includes the terminating null slot: A, B and AB make 3, plus 1.
        EXPECT_EQ(evutl_env_count(f.env), 4);
        EXPECT_STREQ(evutl_getenv(f.env, "A"), "3");  // not AB=1
        EXPECT_STREQ(evutl_getenv(f.env, "AB"), "1");
        EXPECT_EQ(evutl_getenv(f.env, "C"), nullptr);
        EXPECT_EQ(evutl_unsetenv(f.env, "B"), 0);
        EXPECT_EQ(evutl_unsetenv(f.env, "B"), 0);  // not there: still 0
        // Handing out the array puts the environment in use, so the edits have to be finished
        // before this call.
        char **items = evutl_env2environ(f.env);
        EXPECT_EQ(entries_of(items), (std::vector<std::string>{"A=3", "AB=1"}));
        EXPECT_EQ(items[2], nullptr);
        EXPECT_EQ(evutl_env_count(f.env), 3);
        // In use: every edit is refused and nothing changes.
        EXPECT_EQ(evutl_setenv(f.env, "A=4"), 1);
        EXPECT_EQ(evutl_setenv2(f.env, "D", "5"), 1);
        EXPECT_EQ(evutl_unsetenv(f.env, "A"), 1);
        EXPECT_EQ(entries_of(items), (std::vector<std::string>{"A=3", "AB=1"}));
    }
}

TEST(EnvPrivate, CopyAndGrowth)
{
    for (bool in_area : {false, true}) {
        SCOPED_TRACE(in_area ? "area" : "heap");
        stg_area_t *area = in_area ? stg_create_area(512) : STG_AREA_HEAP;
        char *strings[] = {(char *)"X=1", (char *)"Y=2", (char *)"Z=3", nullptr};
        evutl_env_t *copy = nullptr;
        ASSERT_EQ(evutl_copy_environ(area, strings, &copy), 0);
        EXPECT_EQ(evutl_env_count(copy), 4);
        EXPECT_EQ(evutl_setenv2(copy, "W", "4"), 0);  // grows the full copied array
        char **copied = evutl_env2environ(copy);
        // Different pointers show that the entries were copied, so the caller's strings need not
        // outlive the copy.
        EXPECT_NE(copied[0], strings[0]);
        EXPECT_EQ(entries_of(copied), (std::vector<std::string>{"X=1", "Y=2", "Z=3", "W=4"}));
        evutl_free(copy);

        // 30 entries and the terminator fit in the first 32 slots; the 31st entry doubles them.
        for (int entries : {30, 31}) {
            evutl_env_t *env = nullptr;
            ASSERT_EQ(evutl_alloc(area, &env), 0);
            for (int i = 0; i < entries; i++) {
                std::string entry = "N" + std::to_string(i) + "=" + std::to_string(i);
                ASSERT_EQ(evutl_setenv(env, entry.c_str()), 0);
            }
            char **items = evutl_env2environ(env);
            // The capacity is read from the header that belongs to the array, as it cannot be seen
            // through the entries.
            EXPECT_EQ(KS_DYNARRAY_HDR(items)->capacity, entries == 30 ? 32u : 64u);
            EXPECT_EQ(entries_of(items).size(), (size_t)entries);
            EXPECT_EQ(evutl_env_count(env), entries + 1);
            evutl_free(env);
        }
        // The area is deleted only after the environments made in it have been freed.
        if (in_area)
            stg_delete_area(&area);
    }
}

TEST(EnvPrivate, RandomEditsMatchModel)
{
    for (bool in_area : {false, true}) {
        SCOPED_TRACE(in_area ? "area" : "heap");
        EnvFixture f(in_area);
        // A vector of pairs is used instead of a map because the order is checked too: a replaced
        // value keeps its place, a new name goes to the end, and a removal closes the gap.
        std::vector<std::pair<std::string, std::string>> model;  // in array order
        // Fixed seeds make the edits repeatable, and using two gives the heap and area runs
        // different sequences.
        std::mt19937 rng(in_area ? 7 : 11);
        for (int step = 0; step < 2000; step++) {
            // With only 40 names over 2000 steps, each name comes up about 50 times, so replacing
            // and removing existing entries happens often.
            std::string name = "V" + std::to_string(rng() % 40);
            std::string value = std::to_string(rng() % 5);
            auto it = model.begin();
            while (it != model.end() && it->first != name)
                ++it;
            // Two of the three choices set a value, once through each setter, and the third
            // removes the name. Removing an absent name must succeed as well.
            switch (rng() % 3) {
            case 0:
                ASSERT_EQ(evutl_setenv(f.env, (name + "=" + value).c_str()), 0);
                if (it != model.end())
                    it->second = value;
                else
                    model.emplace_back(name, value);
                break;
            case 1:
                ASSERT_EQ(evutl_setenv2(f.env, name.c_str(), value.c_str()), 0);
                if (it != model.end())
                    it->second = value;
                else
                    model.emplace_back(name, value);
                break;
            default:
                ASSERT_EQ(evutl_unsetenv(f.env, name.c_str()), 0);
                if (it != model.end())
                    model.erase(it);
                break;
            }
            const char *got = evutl_getenv(f.env, name.c_str());
            // The model is searched again because the edit above may have added or erased an
            // element, which leaves the earlier iterator unusable.
            auto found = model.begin();
            while (found != model.end() && found->first != name)
                ++found;
            if (found == model.end()) {
                ASSERT_EQ(got, nullptr);
            } else {
                ASSERT_STREQ(got, found->second.c_str());
            }
        }
        std::vector<std::string> expected;
        for (auto &kv : model)
            expected.push_back(kv.first + "=" + kv.second);
        // The count is one more than the model's size for the terminating null.
        EXPECT_EQ(evutl_env_count(f.env), (int)expected.size() + 1);
        EXPECT_EQ(entries_of(evutl_env2environ(f.env)), expected);
    }
}

TEST(EnvPrivate, OverrideAndRestoreDefaultEnviron)
{
    setenv("F3_ENV_OUTER", "outer", 1);
    EnvFixture f(false);
    ASSERT_EQ(evutl_setenv(f.env, "F3_ENV_INNER=inner"), 0);
    ASSERT_EQ(evutl_override_default_environ(f.env), 0);
    char buffer[32];
    EXPECT_STREQ(getenv_safe("F3_ENV_INNER", buffer, sizeof buffer, nullptr), "inner");
    // Installing replaces the whole process environment and does not merge, so a name set outside
    // is hidden until the restore.
    EXPECT_EQ(getenv_safe("F3_ENV_OUTER", buffer, sizeof buffer, nullptr), nullptr);
    EXPECT_EQ(evutl_setenv(f.env, "F3_ENV_INNER=changed"), 1);  // installed: in use
    // The restore has to come before the fixture frees the environment at the end of the test;
    // otherwise the process would go on using released memory.
    ASSERT_EQ(evutl_restore_default_environ(), 0);
    EXPECT_STREQ(getenv_safe("F3_ENV_OUTER", buffer, sizeof buffer, nullptr), "outer");
    EXPECT_EQ(getenv_safe("F3_ENV_INNER", buffer, sizeof buffer, nullptr), nullptr);
    EXPECT_EQ(evutl_setenv(f.env, "F3_ENV_INNER=changed"), 0);  // editable again
    EXPECT_STREQ(evutl_getenv(f.env, "F3_ENV_INNER"), "changed");
}

TEST(EnvThreads, ReadsAndWritesFromSeveralThreads)
{
    constexpr int kThreads = 6;
    constexpr int kRounds = 300;
    // Each round has a string of its own, so no thread rewrites one that is already in the
    // environment. Being static, they also stay valid after the threads and the test have ended.
    static char strings[kThreads][kRounds][32];  // putenv keeps the strings
    EnvFixture shared(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // The index is captured by value because the loop goes on changing t while the threads
        // run; the shared environment is captured by reference so that all of them edit the same
        // one.
        threads.emplace_back([t, &shared] {
            // Each thread writes only its own name, so it must read back exactly the value it just
            // put, whatever the others do to the environment meanwhile.
            std::string name = "F3_ENV_T" + std::to_string(t);
            char buffer[32];
            for (int r = 0; r < kRounds; r++) {
                snprintf(strings[t][r], sizeof strings[t][r], "%s=%d", name.c_str(), r);
                ASSERT_EQ(putenv_safe(strings[t][r]), 0);
                int size = 0;
                ASSERT_STREQ(getenv_safe(name.c_str(), buffer, sizeof buffer, &size),
                             std::to_string(r).c_str());
                // The size counts the digits and the null, so round 299 gives 4.
                ASSERT_EQ(size, (int)std::to_string(r).size() + 1);
                ASSERT_EQ(evutl_setenv2(shared.env, name.c_str(), buffer), 0);
            }
        });
    }
    // All threads must have ended before the shared environment is checked, as the last value of
    // each name is settled only then.
    for (auto &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; t++) {
        std::string name = "F3_ENV_T" + std::to_string(t);
        // The last round stores 299, so any other value means that a write was lost.
        EXPECT_STREQ(evutl_getenv(shared.env, name.c_str()), std::to_string(kRounds - 1).c_str());
    }
    // Six names plus the terminating null make 7. A higher count would mean that concurrent writes
    // had added a name twice.
    EXPECT_EQ(evutl_env_count(shared.env), kThreads + 1);
}
