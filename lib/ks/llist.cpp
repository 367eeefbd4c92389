// Circular doubly linked lists with a sentinel head over caller-supplied nodes.
//
// A fresh head (next and prev null) is linked to itself by the first insertion. Nothing
// here allocates, locks or inhibits raises; the users guard shared lists themselves.
#include "ks/llist.h"

#include "ks/pfm.h"

#define LLIST_SOURCE "lib/ks/llist.cpp"

static void llist_d_open(llist_d_node_t *head)
{
    if (head->next == nullptr && head->prev == nullptr) {
        head->next = head;
        head->prev = head;
    }
}

static void llist_d_link_before(llist_d_node_t *node, llist_d_node_t *before)
{
    node->next = before;
    node->prev = before->prev;
    before->prev->next = node;
    before->prev = node;
}

void llist_d_insert(llist_d_node_t *head, void *data, llist_d_node_t *node,
                    llist_d_order_fn order)
{
    llist_d_open(head);
    node->data = data;
    llist_d_node_t *before = head;
    if (order == LLIST_D_FRONT) {
        before = head->next;
    } else if (order != nullptr) {
        for (llist_d_node_t *elem = head->next; elem != head; elem = elem->next) {
            if (order(data, elem->data) <= 0) {
                before = elem;
                break;
            }
        }
    }
    llist_d_link_before(node, before);
}

void llist_d_insert_before(llist_d_node_t *head, void *data, llist_d_node_t *node,
                           llist_d_node_t *before)
{
    llist_d_open(head);
    node->data = data;
    llist_d_link_before(node, before);
}

void *llist_d_remove(llist_d_node_t *elem)
{
    if (!(elem->next != nullptr && elem->prev != nullptr))
        pfm_assert_fail("elem->next != NULL && elem->prev != NULL", LLIST_SOURCE, __LINE__);
    void *data = elem->data;
    elem->prev->next = elem->next;
    elem->next->prev = elem->prev;
    elem->next = nullptr;
    elem->prev = nullptr;
    elem->data = nullptr;
    return data;
}

void llist_d_remove_list(llist_d_node_t *head)
{
    if (head->next == nullptr)
        return;
    while (head->next != head)
        llist_d_remove(head->next);
}
