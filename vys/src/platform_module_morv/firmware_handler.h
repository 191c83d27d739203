// The firmware upgrade handler: at creation it reads the metadata of every firmware package
// ("*.irvospkg") in the firmware folder once; when a tracker is taken up it reads the tracker's
// generation and platform type, picks the newest package made for exactly those and queues it
// when it is newer than the tracker's firmware. Its worker thread uploads queued packages one at
// a time while uploads are allowed and reports each upload's states through the state callback.
//
// Packages are flashed without anyone asking, so only a folder that belongs to root (or to the
// user the engine runs as) and that neither its group nor others can write is read, and only
// regular files of the same kind in it.
#pragma once

#include <cstdint>
#include <string_view>

#include "vys/modules/platmod_spec/platmod.h"

struct fwupg_t;

typedef uint32_t fwupg_state_t;
enum { FWUPG_STATE_DONE = 0, FWUPG_STATE_UPLOADING = 2, FWUPG_STATE_FAILED = 3 };

// Answers of fwupg_device_upgrade_if_necessary.
enum : uint32_t {
    FWUPG_UP_TO_DATE = 0,       // or no package for the tracker
    FWUPG_QUEUED_BLOCKED = 1,   // queued; uploads are not allowed now
    FWUPG_QUEUED = 2,           // queued and allowed
    FWUPG_NOT_REGISTERED = 3,   // fwupg_device_plugged_in was not answered true for the URL
};

// Called on the worker thread: uploading (also once before the upload starts), done or failed.
typedef void (*fwupg_state_callback_t)(const char* url, fwupg_state_t state, void* context);

// Null (logged) when the handler cannot be made. An empty folder means the current folder, in
// debug builds only.
fwupg_t* fwupg_create(const char* folder, bool allowed, fwupg_state_callback_t callback, void* context,
                      platmod_logging_t logging);
// Stops the worker (a running upload is waited for; queued ones are dropped) and frees it all.
void fwupg_destroy(fwupg_t* handler);
void fwupg_set_fw_upgrade_allowed(fwupg_t* handler, bool allowed);
bool fwupg_get_fw_upgrade_allowed(fwupg_t* handler);
// True when the tracker's generation and platform type are known. The tracker is asked (which
// takes seconds when its firmware channel does not answer) with no lock held, so the connection
// attempts of several trackers may call this at once.
bool fwupg_device_plugged_in(fwupg_t* handler, const char* url);
// Queues the newest package for the tracker when it is newer than `installed_version`; a tracker
// that is queued already keeps its one entry, which then names the package chosen now.
uint32_t fwupg_device_upgrade_if_necessary(fwupg_t* handler, const char* url, const char* installed_version);
void fwupg_device_unplugged(fwupg_t* handler, const char* url);
