// The firmware upgrade handler's interface: whether a tracker that is taken up needs new firmware,
// and the uploads with their states, reported through the state callback on the handler's own
// thread. This build answers every tracker with "no package": nothing is ever queued or uploaded.
#pragma once

#include <cstdint>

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

typedef void (*fwupg_state_callback_t)(const char* url, fwupg_state_t state, void* context);

// Null (logged) when the handler cannot be made.
fwupg_t* fwupg_create(const char* folder, bool allowed, fwupg_state_callback_t callback, void* context,
                      platmod_logging_t logging);
void fwupg_destroy(fwupg_t* handler);
void fwupg_set_fw_upgrade_allowed(fwupg_t* handler, bool allowed);
bool fwupg_get_fw_upgrade_allowed(fwupg_t* handler);
// True when the tracker's generation and platform type are known.
bool fwupg_device_plugged_in(fwupg_t* handler, const char* url);
uint32_t fwupg_device_upgrade_if_necessary(fwupg_t* handler, const char* url, const char* installed_version);
