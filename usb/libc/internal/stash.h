// The hand-over stash's internals that the server and the tests reach: its clock (osal_nanotime
// unless a test puts its own in, so that expiry is tested without waiting), taking back the
// image a server has just stored, whether an image waits for a device, and the expiry pass
// that the stash's timer runs.
#pragma once

#include <cstdint>

#include "usb/libc/libc.h"

namespace irvos::libc {

using StashClock = uint64_t (*)();

// Null restores osal_nanotime.
void set_stash_clock(StashClock clock);
uint64_t stash_now();

// The image stored under `name` with the connection `client_socket`, now the caller's; an
// empty image when there is none. Unlike fwup_pop_stash it never hands out another, older
// entry of the same name.
fwup_stash_entry_t take_back_image(const char* name, int32_t client_socket);

// True while an image stored under `name` waits for the tracker's instance in upgrade mode
// (entries that are due do not count).
bool image_waits_for(const char* name);

// Expires every entry that is due (its image freed, its clients closed); the count of entries
// still held. The stash's timer runs it about once a second while entries are held, so an
// entry that nobody asks for again is still dropped in time.
int expire_due_entries();

}  // namespace irvos::libc
