// The object cache's entry points: the stand-ins that answer without an agent's cache, the
// installed cache reached through the same functions, the object functions, and the text forms
// of objects.
#include <string.h>

#include <gtest/gtest.h>

#include <string>

#include "cache_double.h"
#include "skfdb/skfdb_obj_cache.h"

namespace {

obj_entry blank_object(tbs_dbid_t dbid, int32_t elem_link)
{
    obj_entry obj;
    memset(static_cast<void *>(&obj), 0, sizeof obj);
    obj.dbid = dbid;
    obj.elem_link = elem_link;
    obj.ref_cnt = 1;
    return obj;
}

TEST(ObjCache, StandInsAnswerNoCacheAndInstalledCacheIsReachedUntilRemoved)
{
    obj_entry obj = blank_object(0x10, OBJ_ELEM_SELF);
    view_vob vob{};
    tbs_status_t st = 0;
    EXPECT_EQ(fstat_get(&obj), TBS_ST_ERR);
    EXPECT_EQ(locate_cover_set(&obj, 0x80000010u, 3), TBS_ST_ERR);
    EXPECT_EQ(obj.cover, nullptr);
    // No object always comes with a failure status.
    EXPECT_EQ(locate_activate_view_obj(&vob, 0x80000010u, &obj.oid, 19, 3, &obj.fstat, &st), nullptr);
    EXPECT_EQ(st, TBS_ST_ERR);
    {
        cache_test::CacheDouble cache;
        cache.with_fstat.insert(&obj);
        EXPECT_EQ(fstat_get(&obj), 0);
        EXPECT_EQ(locate_cover_set(&obj, 0x80000010u, 3), 0);
        ASSERT_NE(obj.cover, nullptr);
        EXPECT_EQ(obj.cover->dbid, 0x80000010u);
        lookup_invalidate(&obj, "n");
        EXPECT_EQ(cache.ops(), (std::vector<std::string>{"fstat_get", "locate_cover_set", "lookup_invalidate"}));
    }
    obj.cover = nullptr;
    EXPECT_EQ(locate_cover_set(&obj, 0x80000010u, 3), TBS_ST_ERR);
    EXPECT_EQ(obj.cover, nullptr);
}

TEST(ObjCache, ElementAndViewObjectFollowTheLinkKind)
{
    obj_entry elem = blank_object(0x20, OBJ_ELEM_SELF);
    obj_entry cover = blank_object(0x80000020u, OBJ_ELEM_SELF);
    struct Case {
        int32_t link;
        bool with_elem;
        obj_entry *want_elem;  // null: the object itself
    } cases[] = {
        {OBJ_ELEM_SELF, true, nullptr},
        {OBJ_ELEM_OPTIONAL, true, &elem},
        {OBJ_ELEM_OPTIONAL, false, nullptr},
        {OBJ_ELEM_LINKED, true, &elem},
    };
    for (const Case &c : cases) {
        obj_entry obj = blank_object(0x30, c.link);
        obj.elem = c.with_elem ? &elem : nullptr;
        obj_entry *want = c.want_elem != nullptr ? c.want_elem : &obj;
        EXPECT_EQ(obj_2elem(&obj), want) << c.link;
        // A VOB object's view object is its element's cover, none while there is no cover.
        want->cover = nullptr;
        EXPECT_EQ(obj_2view_obj(&obj), nullptr) << c.link;
        want->cover = &cover;
        EXPECT_EQ(obj_2view_obj(&obj), &cover) << c.link;
        want->cover = nullptr;
    }
    // A view database inode is its own view object, whatever its element.
    obj_entry inode = blank_object(0x80000040u, OBJ_ELEM_LINKED);
    inode.elem = &elem;
    elem.cover = &cover;
    EXPECT_EQ(obj_2view_obj(&inode), &inode);

    obj_entry bad = blank_object(0x30, 7);
    EXPECT_DEATH(obj_2elem(&bad), "");
}

TEST(ObjCache, FreeCountsTheLastReferenceAndRefusesOneTooMany)
{
    obj_entry obj = blank_object(0x10, OBJ_ELEM_SELF);
    obj.ref_cnt = 2;
    uint64_t before = obj_zero_ref_size;
    obj_free(&obj);
    EXPECT_EQ(obj.ref_cnt, 1);
    EXPECT_EQ(obj.flags & OBJ_FLAG_FREED, static_cast<uint32_t>(OBJ_FLAG_FREED));
    EXPECT_EQ(obj_zero_ref_size, before);
    obj_free(&obj);
    EXPECT_EQ(obj.ref_cnt, 0);
    EXPECT_EQ(obj_zero_ref_size, before + OBJ_ENTRY_SIZE);
    obj_free(nullptr);
    EXPECT_DEATH(obj_free(&obj), "obj->ref_cnt != 0");
}

TEST(ObjCache, TextFormsAreTheCallersSoTwoStandInOneMessage)
{
    view_vob a{}, b{};
    a.display_tag = "/vobs/a";
    b.display_tag = "/vobs/b";
    obj_entry x = blank_object(0x8000001Au, OBJ_ELEM_SELF), y = blank_object(0x2Bu, OBJ_ELEM_SELF);
    x.vob = &a;
    y.vob = &b;
    Tarn_Obj_Text tx(&x), ty(&y);
    EXPECT_EQ(std::string(tx.text) + " " + ty.text, "/vobs/a:0x8000001A /vobs/b:0x2B");
    EXPECT_STREQ(Tarn_Obj_Text(nullptr).text, "(NULL)");

    tbs_oid_t oid = TBS_OID_NULL;
    oid.time_low = 0x12345678;
    EXPECT_STREQ(Tarn_Obj_Text(&a, &oid).text, "/vobs/a:12345678.00000000.0000.00:00:00:00:00:00");

    // A display tag too long for the buffer is cut; the identifier always stands whole.
    a.display_tag = std::string(400, 't');
    std::string text = Tarn_Obj_Text(&x).text;
    EXPECT_EQ(text.size(), static_cast<size_t>(TARN_OBJ_STR_SIZE - 1));
    EXPECT_EQ(text.substr(text.size() - 11), ":0x8000001A");
    char small[8];
    EXPECT_STREQ(tarn_dbid2str(nullptr, 0x1, small, sizeof small), ":0x1");
}

}  // namespace
