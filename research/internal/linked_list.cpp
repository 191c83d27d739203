/*
 * Holds data pointers in nodes that each own the next one, so unlinking is a move of unique_ptrs
 * and a node is freed when its pointer goes out of scope. The data is not owned that way: it is
 * freed only through the release function stored with its node. A walk uses one cursor kept in the
 * list, set by get_first and moved by get_next, so two walks at the same time disturb each other.
 * The recursive mutex lets a match or release function lock the list again on its own thread.
 */
#include "research/internal/linked_list.h"

#include <memory>
#include <mutex>
#include <new>

namespace {

struct Node {
    void* data;
    irvos_linked_list_release_t release;
    std::unique_ptr<Node> next;
};

}  // namespace

struct irvos_linked_list_t {
    std::recursive_mutex mutex;
    std::unique_ptr<Node> first;  // guarded by mutex
    Node* next_out = nullptr;     // guarded by mutex: what get_next hands out
};

namespace {

// Unlinks the node holding `data` and hands it out; null when none does. A walk whose next node
// is the removed one goes on at the node after it.
std::unique_ptr<Node> unlink(irvos_linked_list_t* list, void* data) {
    // `link` points at the pointer that owns the current node, be it `first` or some node's
    // `next`, so removing the head needs no case of its own.
    std::unique_ptr<Node>* link = &list->first;
    while (*link != nullptr && (*link)->data != data) {
        link = &(*link)->next;
    }
    if (*link == nullptr) {
        return nullptr;
    }
    std::unique_ptr<Node> node = std::move(*link);
    *link = std::move(node->next);
    // In a walk over A, B, C that has handed out A, the cursor is on B; removing B moves it to C,
    // where it would otherwise point to a freed node.
    if (list->next_out == node.get()) {
        list->next_out = link->get();
    }
    return node;
}

void release(std::unique_ptr<Node> node) {
    if (node != nullptr && node->release != nullptr && node->data != nullptr) {
        node->release(node->data);
    }
}

}  // namespace

extern "C" {

irvos_linked_list_t* irvos_linked_list_create(void) { return new (std::nothrow) irvos_linked_list_t; }

void irvos_linked_list_destroy(irvos_linked_list_t* list) {
    if (list == nullptr) {
        return;
    }
    const std::unique_ptr<irvos_linked_list_t> owned(list);
    // Declared after `owned`, so the mutex is unlocked before the list that contains it is
    // deleted.
    const std::lock_guard lock(owned->mutex);
    while (owned->first != nullptr) {
        std::unique_ptr<Node> node = std::move(owned->first);
        // The rest is detached before the node goes, so a long list is freed in a loop and not
        // through nested destructors.
        owned->first = std::move(node->next);
        release(std::move(node));
    }
}

void irvos_linked_list_add(irvos_linked_list_t* list, void* data, irvos_linked_list_release_t release_function) {
    if (list == nullptr || data == nullptr) {
        return;
    }
    std::unique_ptr<Node> node(new (std::nothrow) Node{data, release_function, nullptr});
    if (node == nullptr) {
        return;
    }
    const std::lock_guard lock(list->mutex);
    // The new node goes in front of the cursor, so a walk already under way does not reach it.
    node->next = std::move(list->first);
    list->first = std::move(node);
}

void* irvos_linked_list_get(irvos_linked_list_t* list, irvos_linked_list_match_t match, void* key) {
    if (list == nullptr || match == nullptr) {
        return nullptr;
    }
    const std::lock_guard lock(list->mutex);
    for (Node* node = list->first.get(); node != nullptr; node = node->next.get()) {
        if (match(node->data, key) != 0) {
            return node->data;
        }
    }
    return nullptr;
}

void irvos_linked_list_remove(irvos_linked_list_t* list, void* data) {
    if (list == nullptr) {
        return;
    }
    const std::lock_guard lock(list->mutex);
    // The node is off the list before its release function runs, so a release function that calls
    // the list again no longer finds it.
    release(unlink(list, data));
}

void irvos_linked_list_remove_dont_free(irvos_linked_list_t* list, void* data) {
    if (list == nullptr) {
        return;
    }
    const std::lock_guard lock(list->mutex);
    unlink(list, data);
}

int irvos_linked_list_is_empty(irvos_linked_list_t* list) {
    if (list == nullptr) {
        return 1;
    }
    const std::lock_guard lock(list->mutex);
    return list->first == nullptr ? 1 : 0;
}

void* irvos_linked_list_get_first(irvos_linked_list_t* list) {
    if (list == nullptr) {
        return nullptr;
    }
    const std::lock_guard lock(list->mutex);
    Node* first = list->first.get();
    list->next_out = first != nullptr ? first->next.get() : nullptr;
    return first != nullptr ? first->data : nullptr;
}

void* irvos_linked_list_get_next(irvos_linked_list_t* list) {
    if (list == nullptr) {
        return nullptr;
    }
    const std::lock_guard lock(list->mutex);
    Node* node = list->next_out;
    if (node == nullptr) {
        return nullptr;
    }
    list->next_out = node->next.get();
    return node->data;
}

}  // extern "C"
