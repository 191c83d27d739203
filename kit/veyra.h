// The object wrapper of the client runtime: VeyraApi, VeyraDevice, VeyraDeviceInfo, VeyraError
// and the delegates. See docs/object-wrapper.md.
#pragma once

#include "kit/veyra_api.h"
#include "kit/veyra_delegates.h"
#include "kit/veyra_device.h"
#include "kit/veyra_device_info.h"
#include "kit/veyra_error.h"
