// Singly linked list with a cursor (rename list, set-key list).
#include "list_int.h"

#include "ct/dt.h"
#include "error_int.h"
#include "memory_int.h"

// Nodes come from new_node and are linked in at either end. Callers walk them through the cursor,
// which ll_access and ll_first reset, and ll_free releases them all at once. The items stay the
// caller's throughout.
bool ll_access(ll_list *list)
{
    list->cursor = nullptr;
    return list->first != nullptr && list->last != nullptr;
}

void **ll_first(ll_list *list)
{
    list->cursor = nullptr;
    if (list->first == nullptr) {
        return nullptr;
    }
    list->cursor = list->first;
    return &list->first->item;
}

void **ll_next(ll_list *list)
{
    // A null cursor starts at the first node. At the end the cursor stays on the last node, so a
    // further call gives null again unless something was appended meanwhile.
    ll_node *next = list->cursor == nullptr ? list->first : list->cursor->next;
    if (next == nullptr) {
        return nullptr;
    }
    list->cursor = next;
    return &next->item;
}

static ll_node *new_node(void *item)
{
    ll_node *node = static_cast<ll_node *>(d_alloc(sizeof(ll_node)));
    if (node == nullptr) {
        dberr_code(DT_E_NO_MEMORY, 198, "");
        return nullptr;
    }
    node->next = nullptr;
    node->item = item;
    return node;
}

int ll_prepend(ll_list *list, void *item)
{
    ll_node *node = new_node(item);
    if (node == nullptr) {
        return DT_E_NO_MEMORY;
    }
    node->next = list->first;
    list->first = node;
    // Only an empty list has no last node; the new node is then both ends.
    if (list->last == nullptr) {
        list->last = node;
    }
    return 0;
}

int ll_append(ll_list *list, void *item)
{
    ll_node *node = new_node(item);
    if (node == nullptr) {
        return DT_E_NO_MEMORY;
    }
    if (list->last == nullptr) {
        list->first = node;
    } else {
        list->last->next = node;
    }
    list->last = node;
    return 0;
}

void ll_free(ll_list *list)
{
    ll_node *node = list->first;
    while (node != nullptr) {
        // Read before the free, as the node's memory is gone after it.
        ll_node *next = node->next;
        d_free(&node);
        node = next;
    }
    list->first = list->last = list->cursor = nullptr;
}
