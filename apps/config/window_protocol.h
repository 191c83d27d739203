// How the display-setup step moves the application's full-screen window onto the display it
// shows.
#pragma once

#include "common/display_info.h"

namespace irvos::config {

class WindowProtocol {
public:
    virtual ~WindowProtocol() = default;
    virtual void moveToDisplay(const DisplayInfo& display) = 0;
};

}  // namespace irvos::config
