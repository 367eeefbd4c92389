// Circular doubly linked lists (llist_d_node_t): placement by order, front and end,
// insertion before an element, removal, and the removal of a node that is in no list.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "ks/llist.h"

namespace {

// Exercises a circular doubly linked list whose nodes are embedded in the stored items, with the
// node's data pointer leading back to the item. The lists hang on zeroed head nodes, and walk
// turns one into a vector while checking both link directions, so the tests compare whole contents
// with an expected order. Null links mark a node as being in no list, a rule that the random test
// uses to choose between insertion and removal and that the death test meets as an assertion.
struct Item {
    int value;
    llist_d_node_t node;
};

// The new element is the first argument and the one already in the list the second, so a negative
// result means the new one sorts earlier. The subtraction cannot overflow with the small values
// used here.
int ascending(void *new_data, void *elem_data)
{
    return ((Item *)new_data)->value - ((Item *)elem_data)->value;
}

// The items along next, after checking that prev mirrors next all the way round.
std::vector<Item *> walk(llist_d_node_t *head)
{
    std::vector<Item *> items;
    // A head that was never linked has both pointers null, unlike an emptied one, which points to
    // itself.
    if (head->next == nullptr) {
        EXPECT_EQ(head->prev, nullptr);
        return items;
    }
    for (llist_d_node_t *n = head->next; n != head; n = n->next) {
        EXPECT_EQ(n->next->prev, n);
        items.push_back((Item *)n->data);
        // Stops a walk whose links loop without reaching the head; the lists here hold at most 300
        // items.
        if (items.size() > 10000)
            break;
    }
    // The loop checks the prev of each node's successor, which leaves out the first node, so that
    // one is checked here.
    EXPECT_EQ(head->next->prev, head);
    return items;
}

TEST(Llist, OrderedInsertionPutsNewElementsBeforeEqualOnes)
{
    Item items[] = {{5, {}}, {3, {}}, {5, {}}, {1, {}}};
    llist_d_node_t head = {};
    for (Item &item : items)
        llist_d_insert(&head, &item, &item.node, ascending);
    EXPECT_EQ(walk(&head), (std::vector<Item *>{&items[3], &items[1], &items[2], &items[0]}));
}

TEST(Llist, RandomOrderedInsertsAndRemovalsStaySorted)
{
    std::mt19937 random(7);
    std::vector<Item> pool(300);
    llist_d_node_t head = {};
    std::vector<Item *> model;  // sorted; a new item goes before equal ones
    for (int step = 0; step < 2000; step++) {
        Item *item = &pool[random() % pool.size()];
        if (item->node.next == nullptr) {
            item->value = (int)(random() % 20);
            llist_d_insert(&head, item, &item->node, ascending);
            // lower_bound gives the first position whose value is not smaller, which is in front
            // of equal items, as in the list.
            auto at = std::lower_bound(model.begin(), model.end(), item,
                                       [](Item *a, Item *b) { return a->value < b->value; });
            model.insert(at, item);
        } else {
            EXPECT_EQ(llist_d_remove(&item->node), item);
            model.erase(std::find(model.begin(), model.end(), item));
        }
        ASSERT_EQ(walk(&head), model) << "step " << step;
    }
}

TEST(Llist, FrontEndAndBeforePlacement)
{
    Item a = {1, {}}, b = {2, {}}, c = {3, {}}, d = {4, {}}, e = {5, {}};
    llist_d_node_t head = {};
    llist_d_insert(&head, &a, &a.node, nullptr);  // fresh head: linked to itself first
    EXPECT_EQ(head.next, &a.node);
    EXPECT_EQ(head.prev, &a.node);
    llist_d_insert(&head, &b, &b.node, nullptr);        // end
    llist_d_insert(&head, &c, &c.node, LLIST_D_FRONT);  // front
    llist_d_insert_before(&head, &d, &d.node, &b.node);
    llist_d_insert_before(&head, &e, &e.node, &head);   // before the head: the end
    EXPECT_EQ(walk(&head), (std::vector<Item *>{&c, &a, &d, &b, &e}));

    llist_d_node_t fresh = {};
    Item f = {6, {}};
    llist_d_insert_before(&fresh, &f, &f.node, &fresh);
    EXPECT_EQ(walk(&fresh), std::vector<Item *>{&f});
}

TEST(Llist, RemovalClearsTheNodeAndReturnsItsData)
{
    Item a = {1, {}}, b = {2, {}}, c = {3, {}};
    llist_d_node_t head = {};
    for (Item *item : {&a, &b, &c})
        llist_d_insert(&head, item, &item->node, nullptr);
    EXPECT_EQ(llist_d_remove(&b.node), &b);
    EXPECT_EQ(b.node.next, nullptr);
    EXPECT_EQ(b.node.prev, nullptr);
    EXPECT_EQ(b.node.data, nullptr);
    EXPECT_EQ(walk(&head), (std::vector<Item *>{&a, &c}));

    llist_d_remove_list(&head);
    EXPECT_EQ(head.next, &head);  // empty, still linked to itself
    EXPECT_TRUE(walk(&head).empty());
    for (Item *item : {&a, &c})
        EXPECT_EQ(item->node.next, nullptr);

    llist_d_node_t fresh = {};
    llist_d_remove_list(&fresh);  // a fresh head stays as it is
    EXPECT_EQ(fresh.next, nullptr);
    EXPECT_EQ(fresh.prev, nullptr);
}

TEST(LlistDeathTest, RemovingANodeInNoListIsAnAssertion)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Item loose = {1, {}};
    EXPECT_DEATH(llist_d_remove(&loose.node), "elem->next != NULL && elem->prev != NULL");
    Item a = {1, {}};
    llist_d_node_t head = {};
    llist_d_insert(&head, &a, &a.node, nullptr);
    // Removal nulls the links again, so a second removal meets the same assertion as a node never
    // inserted.
    llist_d_remove(&a.node);
    EXPECT_DEATH(llist_d_remove(&a.node), "elem->next != NULL && elem->prev != NULL");
}

}  // namespace
