// Singly linked lists whose nodes come from a storage area or the heap.
//
// Each node carries the caller's data pointer and a fixed number of attribute bytes (the
// list's attribute size). Link changes are made with raises inhibited (pfm_inhibit ...
// pfm_enable), so a raise never finds a list half-linked. Nothing here locks: a list shared
// between threads is guarded by its user. A node or header that cannot be allocated is
// reported and ends the process (pfm_panic); no list operation returns a failure.
#pragma once

#include <stdint.h>

#include "ks/stg.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ks_list_node {
    struct ks_list_node *next;  // null at the tail
    void *data;                 // the caller's
    // followed by the list's attribute bytes
} ks_list_node_t;

typedef struct ks_list {
    ks_list_node_t *head;  // null when empty
    ks_list_node_t *tail;  // null when empty
    stg_area_t *area;      // where the header and the nodes come from (STG_AREA_HEAP = heap)
    uint64_t attr_size;    // attribute bytes in every node
} ks_list_t;

// A new empty list whose header and nodes come from `area`.
ks_list_t *list_create(stg_area_t *area, uint64_t attr_size);
// A new node with `data` at the tail; its attribute bytes are not initialised.
ks_list_node_t *list_append(ks_list_t *list, void *data);
// A new node with `data` directly after `after`, or at the head for a null `after`.
ks_list_node_t *list_insert(ks_list_t *list, ks_list_node_t *after, void *data);
// Unlink `node` (released when the list is on the heap). A node that is not in the list is
// reported and ends the process.
void list_remove(ks_list_t *list, ks_list_node_t *node);
// Append to dst a copy of every node of src (data pointer and the common attribute bytes).
// src is unchanged; dst == src copies the nodes that were there when the call began.
void list_concat(ks_list_t *dst, ks_list_t *src);
// Release the nodes and the header of a heap list; nothing for a list in an area.
void list_destroy(ks_list_t *list);
// The node after `node` (the first for a null `node`), its data in *data; null at the end.
ks_list_node_t *list_next(ks_list_t *list, ks_list_node_t *node, void **data);
// The tail and its data (null for an empty list).
ks_list_node_t *list_final(ks_list_t *list, void **data);
void *list_get_data(ks_list_t *list, ks_list_node_t *node);
void list_set_data(ks_list_t *list, ks_list_node_t *node, void *data);
// The node's attribute bytes; the list's attribute size in *size.
void *list_get_attrs(ks_list_t *list, ks_list_node_t *node, uint64_t *size);
// Copy `length` bytes into the node's attribute bytes; more than the attribute size is
// reported and ends the process.
void list_set_attrs(ks_list_t *list, ks_list_node_t *node, uint64_t length, const void *source);
// Number of nodes; 0 for a null list.
uint64_t list_length(ks_list_t *list);
// 1 for a null or empty list, else 0.
int list_is_empty(ks_list_t *list);

#ifdef __cplusplus
}
#endif
