// Circular doubly linked lists with a sentinel head.
//
// The nodes are the caller's (usually embedded in the caller's records); nothing here
// allocates, locks or inhibits raises. A head whose next and prev are both null is a fresh
// empty list; the first insertion links it to itself. An element that is in no list has
// next and prev null. Walking next from the head visits the elements in order and comes
// back to the head.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct llist_d_node {
    struct llist_d_node *next;
    struct llist_d_node *prev;
    void *data;  // the caller's; unused in the head
} llist_d_node_t;

// Ordering of llist_d_insert: returns <= 0 when new_data goes before elem_data.
typedef int (*llist_d_order_fn)(void *new_data, void *elem_data);

// The `order` value that puts the node at the front; a null order puts it at the end.
#define LLIST_D_FRONT ((llist_d_order_fn)1)

// Place `node` (carrying `data`) in the list of `head`: at the end for a null order, at the
// front for LLIST_D_FRONT, else before the first element (from the front) for which
// order(data, element data) <= 0, or at the end when there is none.
void llist_d_insert(llist_d_node_t *head, void *data, llist_d_node_t *node,
                    llist_d_order_fn order);
// Place `node` directly before `before` (the head itself for the end).
void llist_d_insert_before(llist_d_node_t *head, void *data, llist_d_node_t *node,
                           llist_d_node_t *before);
// Unlink `node`, clear its next, prev and data and return the data it had. A node that is
// in no list ends the process through pfm_assert_fail.
void *llist_d_remove(llist_d_node_t *node);
// Remove every element from the front; the nodes are not released.
void llist_d_remove_list(llist_d_node_t *head);

#ifdef __cplusplus
}
#endif
