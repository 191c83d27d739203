// The tracker cache: exactly one tracker object per address, the connected ones listed for
// programs. Objects found to duplicate another (one tracker under two addresses) leave the cache
// but stay allocated until the library stops, their handles acting on the object they merged into.
#pragma once

#include <cstddef>

#include "research/internal/eyetracker.h"

// The object for `address` without its trailing "/" characters: made (with `found_by`) when new;
// an existing one that is not connected is set to 12, which starts a connection attempt at once.
// An address from the tracker list makes an object the check keeps trying after a failure. Null
// when an object cannot be made, and for a new address announced on the network while
// kMaxUnansweredAnnouncements announced objects have never answered.
QalvoEyeTracker* eyetrackercache_create_or_get_by_address_from_browser(const char* address, const char* found_by);
QalvoEyeTracker* eyetrackercache_create_or_get_by_address(const char* address);
// The same for a program's call: the object counts as in use (eyetracker_users) until
// eyetrackercache_done_using, so it is not freed meanwhile.
QalvoEyeTracker* eyetrackercache_use_by_address(const char* address);
// Ends a use; `handed_out`: the program now holds the handle (the object is kept, and tried again
// after a loss).
void eyetrackercache_done_using(QalvoEyeTracker* eyetracker, bool handed_out);
// Frees the objects that are gone and unused: never connected, their last attempt failed, neither
// listed in the tracker list nor handed to the program, nor in use by a program's call. On the
// search thread, after each pass.
void eyetrackercache_release_unused();
// The number of objects the cache holds (tests).
size_t eyetrackercache_size();

// Announced addresses that are new while this many announced objects have never answered are not
// taken: a host on the network cannot make objects (and their threads) without bound.
inline constexpr size_t kMaxUnansweredAnnouncements = 16;
// The cached object holding `serial_number`, or null.
QalvoEyeTracker* eyetrackercache_get_by_serial_number(const char* serial_number);
// `eyetracker` duplicates `worker`: it leaves the cache and ends on `worker`'s task thread (without
// waiting); its handle acts on `worker` from now on.
void eyetrackercache_remove(QalvoEyeTracker* worker, QalvoEyeTracker* eyetracker);
// Writes the number of connected objects to `count` and copies at most `capacity` of their handles
// (none for a null array), in the order they connected: a tracker that connects between a call
// for the count and one for the handles comes last, so it is the one left out.
void eyetrackercache_get_eyetrackers(IrvosResearchEyeTracker* array, size_t capacity, size_t* count);
// Empties the cache and destroys every object, the duplicates included, on the calling thread.
void eyetrackercache_clear();
// The object a handle acts on: itself while cached, the object a duplicate merged into, or null
// for a handle that the cache did not make since the library started.
QalvoEyeTracker* eyetrackercache_resolve(IrvosResearchEyeTracker handle);
