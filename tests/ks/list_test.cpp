// Singly linked lists (ks_list_t): random operations against a simple model, attributes,
// concatenation, and the misuses that end the process.
#include <stdint.h>
#include <string.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ks/list.h"
#include "ks/stg.h"

namespace {

// Runs a singly linked list through appends, insertions, removals, attribute storage and
// concatenation, with small integers cast to pointers as data that is never dereferenced. contents
// walks a list and cross-checks its length, tail and emptiness on the way, and the tests compare
// the vector it returns with the expected order. Lists live on the heap, where each needs its own
// list_destroy, or in a storage area, which is deleted as a whole. The death test covers calls
// that must end the process.
void *tag(intptr_t value)
{
    return (void *)value;
}

// The data pointers along next, checked against head, tail, length and emptiness.
std::vector<void *> contents(ks_list_t *list)
{
    std::vector<void *> seen;
    void *data = nullptr;
    ks_list_node_t *last = nullptr;
    // A null node asks list_next for the first element, and each call also writes that element's
    // data.
    for (ks_list_node_t *node = list_next(list, nullptr, &data); node;
         node = list_next(list, node, &data)) {
        EXPECT_EQ(data, list_get_data(list, node));
        seen.push_back(data);
        last = node;
    }
    EXPECT_EQ(data, nullptr);  // set to null at the end
    // Starts as a value no test stores, so an empty list passes only if list_final overwrites it
    // with null.
    void *final_data = tag(-1);
    EXPECT_EQ(list_final(list, &final_data), last);
    EXPECT_EQ(final_data, last ? last->data : nullptr);
    EXPECT_EQ(list_length(list), seen.size());
    EXPECT_EQ(list_is_empty(list), seen.empty() ? 1 : 0);
    if (last != nullptr) {
        EXPECT_EQ(last->next, nullptr);
    }
    return seen;
}

// Random appends, inserts (at the head, after any node, after the tail) and removals, on the
// heap and in an area, compared after every step with a vector.
TEST(List, RandomOperationsMatchAModel)
{
    std::mt19937 random(42);
    for (int round = 0; round < 4; round++) {
        stg_area_t *area = round % 2 ? stg_create_area(256) : STG_AREA_HEAP;
        // Rounds 0 and 1 use no attribute bytes, rounds 2 and 3 use 8; odd rounds use an area, so
        // the four rounds cover each pairing.
        ks_list_t *list = list_create(area, 8 * (round / 2));
        ASSERT_NE(list, nullptr);
        // The same index in nodes and model stands for the same element, so both vectors must
        // change together.
        std::vector<ks_list_node_t *> nodes;
        std::vector<void *> model;
        intptr_t next_tag = 1;
        for (int step = 0; step < 400; step++) {
            // Values 2 and 3 both mean removal, so about half the steps try to shrink the list; a
            // removal step on an empty list does nothing.
            int op = random() % 4;
            if (op == 0) {
                nodes.push_back(list_append(list, tag(next_tag)));
                model.push_back(tag(next_tag++));
            } else if (op == 1) {
                size_t at = random() % (nodes.size() + 1);  // nodes.size(): at the head
                ks_list_node_t *after = at < nodes.size() ? nodes[at] : nullptr;
                ks_list_node_t *node = list_insert(list, after, tag(next_tag));
                // An insertion after index 2 lands at index 3, while a null predecessor puts the
                // node at index 0.
                size_t pos = after ? at + 1 : 0;
                nodes.insert(nodes.begin() + pos, node);
                model.insert(model.begin() + pos, tag(next_tag++));
            } else if (!nodes.empty()) {
                size_t at = random() % nodes.size();
                list_remove(list, nodes[at]);
                nodes.erase(nodes.begin() + at);
                model.erase(model.begin() + at);
            }
            ASSERT_EQ(contents(list), model) << "step " << step;
            ASSERT_EQ(list->head, nodes.empty() ? nullptr : nodes.front());
            ASSERT_EQ(list->tail, nodes.empty() ? nullptr : nodes.back());
        }
        if (area == STG_AREA_HEAP)
            list_destroy(list);  // the leak checker sees anything left behind
        else
            stg_delete_area(&area);
    }
}

TEST(List, InsertAndRemoveAtTheEnds)
{
    ks_list_t *list = list_create(STG_AREA_HEAP, 0);
    ks_list_node_t *a = list_insert(list, nullptr, tag(1));  // empty list: head and tail
    EXPECT_EQ(list->head, a);
    EXPECT_EQ(list->tail, a);
    ks_list_node_t *b = list_insert(list, nullptr, tag(2));  // only the head changes
    EXPECT_EQ(list->head, b);
    EXPECT_EQ(list->tail, a);
    ks_list_node_t *c = list_insert(list, a, tag(3));  // after the tail: the tail moves
    EXPECT_EQ(list->tail, c);
    list_remove(list, c);  // the predecessor becomes the tail
    EXPECT_EQ(list->tail, a);
    EXPECT_EQ(a->next, nullptr);
    list_remove(list, b);
    list_remove(list, a);  // the only node
    EXPECT_EQ(list->head, nullptr);
    EXPECT_EQ(list->tail, nullptr);
    void *data = tag(9);
    EXPECT_EQ(list_next(list, nullptr, &data), nullptr);
    EXPECT_EQ(data, nullptr);
    list_destroy(list);
    EXPECT_EQ(list_length(nullptr), 0u);
    EXPECT_EQ(list_is_empty(nullptr), 1);
}

TEST(List, AttributesAreStoredPerNode)
{
    ks_list_t *list = list_create(STG_AREA_HEAP, 12);
    ks_list_node_t *nodes[3];
    for (int i = 0; i < 3; i++) {
        nodes[i] = list_append(list, tag(i));
        char text[12];
        memset(text, 'a' + i, sizeof text);
        // Node 2 stores only 5 of its 12 bytes; the other 7 are not compared below.
        list_set_attrs(list, nodes[i], i == 2 ? 5 : 12, text);
    }
    list_set_attrs(list, nodes[1], 0, nullptr);  // nothing to copy
    for (int i = 0; i < 3; i++) {
        uint64_t size = 0;
        char *attrs = (char *)list_get_attrs(list, nodes[i], &size);
        // The size reported is the list's attribute size, 12 even for the node that stored 5
        // bytes.
        EXPECT_EQ(size, 12u);
        int stored = i == 2 ? 5 : 12;
        for (int k = 0; k < stored; k++)
            ASSERT_EQ(attrs[k], 'a' + i) << "node " << i << " byte " << k;
    }
    list_set_data(list, nodes[1], tag(77));
    EXPECT_EQ(list_get_data(list, nodes[1]), tag(77));
    list_destroy(list);
}

// Copies carry the data pointer and as many attribute bytes as both lists have.
TEST(List, ConcatCopiesNodesWithTheCommonAttributeBytes)
{
    struct Case { uint64_t src_attrs; uint64_t dst_attrs; };
    // The cases cut the attributes, leave room over, have none to copy, and match exactly.
    const Case cases[] = {{16, 8}, {8, 16}, {0, 8}, {8, 8}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.src_attrs << " -> " << c.dst_attrs);
        stg_area_t *area = stg_create_area(512);
        ks_list_t *src = list_create(area, c.src_attrs);
        ks_list_t *dst = list_create(STG_AREA_HEAP, c.dst_attrs);
        list_append(dst, tag(100));
        for (int i = 0; i < 4; i++) {
            ks_list_node_t *node = list_append(src, tag(i));
            unsigned char bytes[16];
            // Every byte differs across the four nodes: byte 3 of node 2 is 2 * 16 + 3 = 35.
            for (int k = 0; k < 16; k++)
                bytes[k] = (unsigned char)(i * 16 + k);
            list_set_attrs(src, node, c.src_attrs, bytes);
        }
        list_concat(dst, src);
        EXPECT_EQ(contents(src), (std::vector<void *>{tag(0), tag(1), tag(2), tag(3)}));
        EXPECT_EQ(contents(dst), (std::vector<void *>{tag(100), tag(0), tag(1), tag(2), tag(3)}));
        uint64_t common = c.src_attrs < c.dst_attrs ? c.src_attrs : c.dst_attrs;
        // Skips the node with tag 100, which was in dst before and had no attributes set, so i
        // counts the copies from 0.
        ks_list_node_t *node = list_next(dst, dst->head, nullptr);
        for (int i = 0; node; i++, node = node->next) {
            EXPECT_NE(node, src->head);
            uint64_t size = 0;
            unsigned char *attrs = (unsigned char *)list_get_attrs(dst, node, &size);
            EXPECT_EQ(size, c.dst_attrs);
            for (uint64_t k = 0; k < common; k++)
                ASSERT_EQ(attrs[k], (unsigned char)(i * 16 + k));
        }
        list_destroy(dst);
        stg_delete_area(&area);
    }
}

TEST(List, ConcatOfAListWithItselfCopiesItOnce)
{
    ks_list_t *list = list_create(STG_AREA_HEAP, 0);
    for (int i = 0; i < 3; i++)
        list_append(list, tag(i));
    // The copying has to end at the node that was last beforehand, or it would chase its own new
    // nodes without end.
    list_concat(list, list);
    EXPECT_EQ(contents(list), (std::vector<void *>{tag(0), tag(1), tag(2), tag(0), tag(1), tag(2)}));
    ks_list_t *empty = list_create(STG_AREA_HEAP, 0);
    list_concat(empty, empty);
    EXPECT_TRUE(contents(empty).empty());
    list_destroy(list);
    list_destroy(empty);
}

TEST(ListDeathTest, MisusesAreReportedAndEndTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ks_list_t *list = list_create(STG_AREA_HEAP, 8);
    ks_list_t *other = list_create(STG_AREA_HEAP, 8);
    ks_list_node_t *node = list_append(list, tag(1));
    ks_list_node_t *stranger = list_append(other, tag(2));
    // One byte more than the list provides, so the source array is long enough and the length
    // alone breaks the rule.
    char bytes[9] = {0};
    // Each EXPECT_DEATH statement runs in a child process, so the lists here stay usable for the
    // next one.
    EXPECT_DEATH(list_set_attrs(list, node, 9, bytes),
                 "Attempt to store 9 attribute bytes in list providing 8 bytes\\.");
    EXPECT_DEATH(list_remove(list, stranger), "is not in list");
    EXPECT_DEATH(list_remove(list, nullptr), "is not in list");
    // The list itself can be created; the append is what fails. Adding the 16 bytes of a node's
    // two 64-bit pointers to this size wraps round to 11, so a node size computed without a check
    // would look small.
    ks_list_t *huge = list_create(STG_AREA_HEAP, UINT64_MAX - 4);
    EXPECT_DEATH(list_append(huge, tag(3)), "Unable to allocate storage");
    // Nothing was changed by the attempts.
    EXPECT_EQ(contents(list), std::vector<void *>{tag(1)});
    EXPECT_EQ(contents(other), std::vector<void *>{tag(2)});
    list_destroy(list);
    list_destroy(other);
    list_destroy(huge);
}

}  // namespace
