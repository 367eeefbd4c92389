// Formatting into caller buffers: bounded, dynamic-length and typed formatters, message lists,
// error-number texts and replaced output procedures, in the test process itself.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <string>
#include <thread>

#include "ks/imsg.h"

namespace {

// Checks the formatters, message lists and output procedures against one small table, so that
// expected lengths can be counted by hand. The buffer tests look at both the returned length and
// the bytes left behind, and the list test follows one list from creation through growth and reset
// to destruction. The output tests swap in collect, which gathers the printed text in collected,
// and put the former procedures back, since these belong to the whole process.
const char *const texts[] = {"hello %s\n", "n=%d\n", "%s"};
const int16_t numbers[] = {1, 2, 3};
const imsg_msg_table_t table = {"ks_no_such_catalog", "ks/test", 1, 3, texts, numbers};

TEST(ImsgFormat, BoundedByTheBufferSize)
{
    // The formatted text has 12 characters, so size 13 holds it with its null, size 12 loses the
    // newline and size 1 leaves room for the null alone.
    struct { size_t size; const char *want; } cases[] = {
        {13, "hello world\n"}, {12, "hello world"}, {6, "hello"}, {1, ""},
    };
    for (const auto &c : cases) {
        char buf[32];
        // The fill makes a write past the given size visible: buf[c.size] must still be '#'.
        memset(buf, '#', sizeof buf);
        // As with snprintf, the result is the full length of 12 even when the text is cut.
        EXPECT_EQ(imsg_snprintf(buf, c.size, &table, 0, "world"), 12) << c.size;
        EXPECT_STREQ(buf, c.want);
        EXPECT_EQ(buf[c.size], '#');
    }
    char buf[32];
    // With index -1 the table argument is itself the format string.
    EXPECT_EQ(imsg_snprintf(buf, sizeof buf, "%d-%s", -1, 5, "x"), 3);
    EXPECT_STREQ(buf, "5-x");
    EXPECT_EQ(imsg_sprintf(buf, &table, 1, 42), 5);
    EXPECT_STREQ(buf, "n=42\n");
}

TEST(ImsgFormat, BadAddressesGiveMinusOne)
{
    char buf[64] = "untouched";
    EXPECT_EQ(imsg_snprintf(buf, sizeof buf, &table, 3), -1);  // index == count
    EXPECT_EQ(imsg_snprintf(buf, sizeof buf, &table, -2), -1);
    EXPECT_EQ(imsg_snprintf(buf, sizeof buf, nullptr, 0), -1);
    EXPECT_EQ(imsg_snprintf(buf, sizeof buf, nullptr, -1), -1);
    EXPECT_STREQ(buf, "untouched");
}

TEST(ImsgFormat, DynamicLength)
{
    // An address that is not valid memory: both calls must fail on the sizes, a start above the
    // maximum and a start of zero, without reading it.
    char *text = reinterpret_cast<char *>(1);
    EXPECT_EQ(imsg_dynamic_len_snprintf(&text, 10, 5, &table, 0, "x"), -1);
    EXPECT_EQ(imsg_dynamic_len_snprintf(&text, 0, 5, &table, 0, "x"), -1);

    std::string big(5000, 'b');
    // Start size, maximum, argument and expected length. The third row just fits, as 11 characters
    // and the null take all 12 bytes; the last must grow from 16 to over 5000.
    struct { int start; int max; const char *arg; int want; } cases[] = {
        {4, 100, "hello world", 11},
        {11, 100, "hello world", 11},  // the length equals the size: grows
        {12, 12, "hello world", 11},
        {16, 6000, big.c_str(), 5000},
    };
    for (const auto &c : cases) {
        text = nullptr;
        EXPECT_EQ(imsg_dynamic_len_snprintf(&text, c.start, c.max, &table, 2, c.arg), c.want);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.arg);
        free(text);
    }
    text = reinterpret_cast<char *>(1);
    // Eleven characters and the null need 12 bytes, one above the maximum, so the call fails and
    // sets the pointer to null.
    EXPECT_EQ(imsg_dynamic_len_snprintf(&text, 4, 11, &table, 2, "hello world"), -1);
    EXPECT_EQ(text, nullptr);
}

TEST(ImsgFormat, TypedPrefix)
{
    char buf[64];
    // The prefix is written but not counted: the result 4 is the length of "n=3\n".
    EXPECT_EQ(imsg_snprintf_type(buf, sizeof buf, IMSG_ERROR, &table, 1, 3), 4);
    std::string s = buf;
    // The program name in the prefix is not fixed here, so only the end of the text and the type
    // word are compared.
    EXPECT_EQ(s.substr(s.size() - 4), "n=3\n");
    EXPECT_NE(s.find(": Error: "), std::string::npos);
    EXPECT_EQ(imsg_snprintf_type(buf, 4, IMSG_ERROR, &table, 1, 3), -1);  // prefix does not fit
    EXPECT_EQ(imsg_snprintf_type(buf, sizeof buf, IMSG_INFO_CONT, &table, 1, 3), 4);
    EXPECT_STREQ(buf, "n=3\n");
}

TEST(ImsgFormat, StrerrorTexts)
{
    EXPECT_STREQ(imsg_strerror(0), "0");
    EXPECT_STREQ(imsg_strerror(-5), "-5");
    EXPECT_STREQ(imsg_strerror(ENOENT), strerror(ENOENT));
    EXPECT_LT(strlen(imsg_strerror(999999)), (size_t)IMSG_MAX_ERR_LEN);
    std::string other;
    // Another thread asks for a different text while this one may hold its pointer; both must keep
    // their own text, whichever runs first.
    std::thread t([&] { other = imsg_strerror(EACCES); });
    const char *mine = imsg_strerror(ENOENT);
    t.join();
    EXPECT_STREQ(mine, strerror(ENOENT));
    EXPECT_EQ(other, strerror(EACCES));
}

TEST(ImsgList, AccumulatesGrowsAndResets)
{
    imsg_list_t list;
    imsg_list_create(&list);
    imsg_list_add_str(&list, nullptr);
    imsg_list_add_str(&list, "");
    EXPECT_STREQ(imsg_list_get_buf(&list, nullptr), "");
    imsg_list_add_msg(&list, &table, 0, "a");
    imsg_list_add_msg(&list, &table, 1, 7);
    const char *text = nullptr;
    EXPECT_STREQ(imsg_list_get_buf(&list, &text), "hello a\nn=7\n");
    EXPECT_EQ(text, list.list_buf);

    // With the 12 characters already there and the null, this makes 713 bytes, which takes two
    // steps of 512.
    std::string longer(700, 'L');
    imsg_list_add_str(&list, longer.c_str());
    EXPECT_EQ(list.list_buf_size, 1024u);  // whole growth steps
    EXPECT_EQ(list.list_len, 12u + 700u);
    EXPECT_EQ(std::string(list.list_buf), "hello a\nn=7\n" + longer);

    // A message exactly as long as the one-message buffer does not fit: it grows.
    std::string exact(16384, 'e');
    imsg_list_reset(&list);
    EXPECT_EQ(list.list_buf_size, 512u);
    EXPECT_STREQ(list.list_buf, "");
    imsg_list_add_msg(&list, &table, 2, exact.c_str());
    EXPECT_EQ(list.one_msg_buf_size, 16385u);
    EXPECT_EQ(std::string(list.list_buf), exact);

    imsg_list_add_msg(&list, &table, 9);  // bad index: nothing appended
    EXPECT_EQ(list.list_len, 16384u);
    imsg_list_destroy(&list);
    EXPECT_EQ(list.list_buf, nullptr);
    imsg_list_destroy(nullptr);
}

std::string collected;
void collect(void *info, const char *text)
{
    // The info text goes before each piece, so the collected string shows where one call ends and
    // the next begins.
    collected += static_cast<const char *>(info);
    collected += text;
}

TEST(ImsgOutput, ReplacedProcedures)
{
    imsg_out_proc_t saved[IMSG_NUM_TYPES];
    void *saved_info = nullptr;
    imsg_get_redirect_procs(IMSG_NUM_TYPES, saved, &saved_info);
    EXPECT_FALSE(imsg_in_gui());

    imsg_out_proc_t procs[IMSG_NUM_TYPES];
    for (auto &p : procs)
        p = collect;
    static char tag[] = "|";
    imsg_set_redirect_procs(procs, IMSG_NUM_TYPES, tag);
    EXPECT_TRUE(imsg_in_gui());
    collected.clear();
    imsg_print(IMSG_ERROR_CONT, &table, 0, "gui");
    imsg_print(IMSG_INFO_PROC, "%s", -1, "two");  // procedure 2 is not the default: stays 2
    EXPECT_EQ(collected, "|hello gui\n|two");
    imsg_set_redirect_procs(saved, IMSG_NUM_TYPES, saved_info);
    EXPECT_FALSE(imsg_in_gui());
}

TEST(ImsgOutput, SwitchesNamesAndWindow)
{
    imsg_out_proc_t saved[IMSG_NUM_TYPES], procs[IMSG_NUM_TYPES];
    void *saved_info = nullptr;
    imsg_get_redirect_procs(IMSG_NUM_TYPES, saved, &saved_info);
    for (auto &p : procs)
        p = collect;
    static char tag[] = "";
    imsg_set_redirect_procs(procs, IMSG_NUM_TYPES, tag);

    imsg_set_app_name("/opt/x/probe");
    EXPECT_STREQ(imsg_get_app_name(), "probe");
    collected.clear();
    // Each switch returns its former value, which is how the test puts it back; the second call
    // therefore returns the 1 set here.
    int was = imsg_output_subsys(1);
    imsg_print(IMSG_WARNING, &table, 1, 1);
    EXPECT_EQ(imsg_output_subsys(was), 1);
    int suppressed = imsg_suppress_prefix(1);
    imsg_print(IMSG_ERROR, &table, 1, 2);
    EXPECT_EQ(imsg_suppress_prefix(suppressed), 1);
    imsg_print(IMSG_ERROR, &table, 1, 3);
    // The component shows only while its switch is on, and the second message lacks its prefix
    // because it was printed under suppression.
    EXPECT_EQ(collected, "probe/ks/test: Warning: n=1\nn=2\nprobe: Error: n=3\n");
    imsg_set_app_name(nullptr);
    EXPECT_STREQ(imsg_get_app_name(), "noname");
    imsg_set_redirect_procs(saved, IMSG_NUM_TYPES, saved_info);

    // A window takes both the output and the error procedures; the recorded pair reads back.
    static char info[] = "w:";
    imsg_window_t window = {collect, info};
    imsg_use_window(&window);
    imsg_out_proc_t out = nullptr, err = nullptr;
    void *out_info = nullptr, *err_info = nullptr;
    imsg_get_redirect_info(&out, &out_info, &err, &err_info);
    EXPECT_EQ(out, collect);
    EXPECT_EQ(err_info, info);
    collected.clear();
    imsg_print(IMSG_INFO, &table, 1, 4);
    imsg_print(IMSG_ERROR_CONT, &table, 1, 5);
    EXPECT_EQ(collected, "w:n=4\nw:n=5\n");
    imsg_redirect_output(imsg_append_proc_default, nullptr, imsg_append_proc_default, nullptr);
    EXPECT_FALSE(imsg_in_gui());
}

}  // namespace
