// Singly linked list with a cursor, used for the rename list and the set-key list.
// A head is {first, last, cursor}; a node is {next, item}. The cursor is the node whose item
// was returned last; null means none yet, so the next step returns the first node.
#pragma once

struct ll_node {
    ll_node *next;
    void *item;
};

struct ll_list {
    ll_node *first;
    ll_node *last;
    ll_node *cursor;  // node last returned, null = none
};

// Resets the cursor; true when the list has a first and a last node.
bool ll_access(ll_list *list);
// Address of the first node's item pointer (null when empty); ll_next then gives the second.
void **ll_first(ll_list *list);
// Address of the item pointer after the cursor's node, or null at the end.
void **ll_next(ll_list *list);
// Adds a node holding item at the front or the back: 0, or -904 (message 198).
int ll_prepend(ll_list *list, void *item);
int ll_append(ll_list *list, void *item);
// Frees every node (not the items) and empties the head.
void ll_free(ll_list *list);
