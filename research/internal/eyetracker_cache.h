// The tracker cache: exactly one tracker object per address, the connected ones listed for
// programs. Objects found to duplicate another (one tracker under two addresses) leave the cache
// but stay allocated until the library stops, their handles acting on the object they merged into.
#pragma once

#include <cstddef>

#include "research/internal/eyetracker.h"

// The object for `address` without its trailing "/" characters: made (with `found_by`) when new;
// an existing one that is not connected is set to 12, which starts a connection attempt at once.
// Null when an object cannot be made.
QalvoEyeTracker* eyetrackercache_create_or_get_by_address_from_browser(const char* address, const char* found_by);
QalvoEyeTracker* eyetrackercache_create_or_get_by_address(const char* address);
// The cached object holding `serial_number`, or null.
QalvoEyeTracker* eyetrackercache_get_by_serial_number(const char* serial_number);
// `eyetracker` duplicates `worker`: it leaves the cache and ends on `worker`'s task thread (without
// waiting); its handle acts on `worker` from now on.
void eyetrackercache_remove(QalvoEyeTracker* worker, QalvoEyeTracker* eyetracker);
// Writes the number of connected objects to `count` and copies at most `capacity` of their handles
// (none for a null array), in the cache's order.
void eyetrackercache_get_eyetrackers(IrvosResearchEyeTracker* array, size_t capacity, size_t* count);
// Empties the cache and destroys every object, the duplicates included, on the calling thread.
void eyetrackercache_clear();
// The object a handle acts on: itself while cached, the object a duplicate merged into, or null
// for a handle that the cache did not make since the library started.
QalvoEyeTracker* eyetrackercache_resolve(IrvosResearchEyeTracker handle);
