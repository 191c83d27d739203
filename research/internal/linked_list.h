/* A singly linked list of data pointers with its own recursive mutex, newest first. Match and
 * release functions run with the list's mutex held. */
#ifndef IRVOS_RESEARCH_INTERNAL_LINKED_LIST_H
#define IRVOS_RESEARCH_INTERNAL_LINKED_LIST_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct irvos_linked_list_t irvos_linked_list_t;
typedef void (*irvos_linked_list_release_t)(void* data);
/* Non-zero when `data` is the one looked for. */
typedef int (*irvos_linked_list_match_t)(void* data, void* key);

irvos_linked_list_t* irvos_linked_list_create(void);
/* Calls each node's release function (when it has one) on its data, then frees the list. */
void irvos_linked_list_destroy(irvos_linked_list_t* list);
/* Puts `data` first; a null list or data is ignored. */
void irvos_linked_list_add(irvos_linked_list_t* list, void* data, irvos_linked_list_release_t release);
/* The data of the first node that `match` accepts, else null. */
void* irvos_linked_list_get(irvos_linked_list_t* list, irvos_linked_list_match_t match, void* key);
/* Unlinks the node holding `data`, calling its release function. */
void irvos_linked_list_remove(irvos_linked_list_t* list, void* data);
/* Unlinks the node holding `data` without calling its release function. */
void irvos_linked_list_remove_dont_free(irvos_linked_list_t* list, void* data);
/* 1 for a null or empty list, else 0. */
int irvos_linked_list_is_empty(irvos_linked_list_t* list);
/* Sets the cursor on the first node and returns its data (null when empty). */
void* irvos_linked_list_get_first(irvos_linked_list_t* list);
/* Moves the cursor on and returns that node's data; null at the end, and after it. */
void* irvos_linked_list_get_next(irvos_linked_list_t* list);

#ifdef __cplusplus
}
#endif

#endif
