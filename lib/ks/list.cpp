// Singly linked lists (ks_list_t) whose header and nodes come from a storage area or the
// heap; each node carries a data pointer and the list's fixed number of attribute bytes.
//
// Every change of links is made between pfm_inhibit and pfm_enable, so a raise never finds
// a list half-linked; allocation comes before that span and the release of a heap node after
// it. A header or node that cannot be allocated, and a misuse that would corrupt a list, is
// reported and ends the process.
#include "ks/list.h"

#include <string.h>

#include "ks/imsg.h"
#include "ks/pfm.h"

#define LIST_SOURCE "lib/ks/list.cpp"

static const char *const list_msg_texts[] = {
    "Node 0x%08lX is not in list 0x%08lX.\n",
    "Attempt to store %d attribute bytes in list providing %d bytes.\n",
    "Unable to allocate storage\n",
};
static const int16_t list_msg_numbers[] = {2, 3, 4};

enum { LIST_MSG_NOT_IN_LIST = 0, LIST_MSG_ATTR_TOO_LONG = 1, LIST_MSG_NO_STORAGE = 2 };

extern const imsg_msg_table_t _list_ks_msg_table;
const imsg_msg_table_t _list_ks_msg_table = {
    "ks_lib", "ks/list", 7, 3, list_msg_texts, list_msg_numbers,
};

// Node layout: next, data, then the attribute bytes.
#define LIST_NODE_HEADER sizeof(ks_list_node_t)

static unsigned char *list_attrs(ks_list_node_t *node)
{
    return (unsigned char *)node + LIST_NODE_HEADER;
}

[[noreturn]] static void list_no_storage(int line)
{
    imsg_print_shared(IMSG_ERROR, "ks/list", &_list_ks_msg_table, LIST_MSG_NO_STORAGE);
    pfm_panic(LIST_SOURCE, line);
}

static ks_list_node_t *list_new_node(ks_list_t *list, void *data)
{
    ks_list_node_t *node = nullptr;
    if (list->attr_size <= UINT64_MAX - 64 - LIST_NODE_HEADER)
        node = (ks_list_node_t *)stg_alloc(list->area, LIST_NODE_HEADER + list->attr_size);
    if (node == nullptr)
        list_no_storage(__LINE__);
    node->next = nullptr;
    node->data = data;
    return node;
}

// Links a fresh node at the tail. Called with raises inhibited.
static void list_link_tail(ks_list_t *list, ks_list_node_t *node)
{
    if (list->tail != nullptr)
        list->tail->next = node;
    else
        list->head = node;
    list->tail = node;
}

ks_list_t *list_create(stg_area_t *area, uint64_t attr_size)
{
    ks_list_t *list = (ks_list_t *)stg_alloc(area, sizeof(ks_list_t));
    if (list == nullptr)
        list_no_storage(__LINE__);
    list->head = nullptr;
    list->tail = nullptr;
    list->area = area;
    list->attr_size = attr_size;
    return list;
}

ks_list_node_t *list_append(ks_list_t *list, void *data)
{
    ks_list_node_t *node = list_new_node(list, data);
    pfm_inhibit();
    list_link_tail(list, node);
    pfm_enable();
    return node;
}

ks_list_node_t *list_insert(ks_list_t *list, ks_list_node_t *after, void *data)
{
    ks_list_node_t *node = list_new_node(list, data);
    pfm_inhibit();
    if (after == nullptr) {
        node->next = list->head;
        list->head = node;
        if (list->tail == nullptr)
            list->tail = node;
    } else {
        node->next = after->next;
        after->next = node;
        if (list->tail == after)
            list->tail = node;
    }
    pfm_enable();
    return node;
}

void list_remove(ks_list_t *list, ks_list_node_t *node)
{
    ks_list_node_t *prev = nullptr;
    ks_list_node_t *cur = list->head;
    while (cur != nullptr && cur != node) {
        prev = cur;
        cur = cur->next;
    }
    if (cur == nullptr) {
        imsg_print_shared(IMSG_ERROR, "ks/list", &_list_ks_msg_table, LIST_MSG_NOT_IN_LIST,
                          (unsigned long)(uintptr_t)node, (unsigned long)(uintptr_t)list);
        pfm_panic(LIST_SOURCE, __LINE__);
    }
    pfm_inhibit();
    if (prev == nullptr)
        list->head = node->next;
    else
        prev->next = node->next;
    if (list->tail == node)
        list->tail = prev;
    pfm_enable();
    if (list->area == STG_AREA_HEAP)
        stg_free(node);
}

void list_concat(ks_list_t *dst, ks_list_t *src)
{
    uint64_t common = dst->attr_size < src->attr_size ? dst->attr_size : src->attr_size;
    // Counted first, so that concatenating a list to itself copies the nodes it had.
    uint64_t count = list_length(src);
    ks_list_node_t *from = src->head;
    for (uint64_t i = 0; i < count; i++, from = from->next) {
        ks_list_node_t *copy = list_new_node(dst, from->data);
        memcpy(list_attrs(copy), list_attrs(from), common);
        pfm_inhibit();
        list_link_tail(dst, copy);
        pfm_enable();
    }
}

void list_destroy(ks_list_t *list)
{
    if (list == nullptr || list->area != STG_AREA_HEAP)
        return;
    ks_list_node_t *node = list->head;
    while (node != nullptr) {
        ks_list_node_t *next = node->next;
        stg_free(node);
        node = next;
    }
    stg_free(list);
}

ks_list_node_t *list_next(ks_list_t *list, ks_list_node_t *node, void **data)
{
    ks_list_node_t *next = node != nullptr ? node->next : list->head;
    if (data != nullptr)
        *data = next != nullptr ? next->data : nullptr;
    return next;
}

ks_list_node_t *list_final(ks_list_t *list, void **data)
{
    ks_list_node_t *tail = list->tail;
    if (data != nullptr)
        *data = tail != nullptr ? tail->data : nullptr;
    return tail;
}

void *list_get_data(ks_list_t *, ks_list_node_t *node)
{
    return node->data;
}

void list_set_data(ks_list_t *, ks_list_node_t *node, void *data)
{
    node->data = data;
}

void *list_get_attrs(ks_list_t *list, ks_list_node_t *node, uint64_t *size)
{
    if (size != nullptr)
        *size = list->attr_size;
    return list_attrs(node);
}

void list_set_attrs(ks_list_t *list, ks_list_node_t *node, uint64_t length, const void *source)
{
    if (length > list->attr_size) {
        imsg_print_shared(IMSG_ERROR, "ks/list", &_list_ks_msg_table, LIST_MSG_ATTR_TOO_LONG,
                          (int)length, (int)list->attr_size);
        pfm_panic(LIST_SOURCE, __LINE__);
    }
    if (length > 0)
        memcpy(list_attrs(node), source, length);
}

uint64_t list_length(ks_list_t *list)
{
    if (list == nullptr)
        return 0;
    uint64_t count = 0;
    for (ks_list_node_t *node = list->head; node != nullptr; node = node->next)
        count++;
    return count;
}

int list_is_empty(ks_list_t *list)
{
    return list == nullptr || list->tail == nullptr;
}
