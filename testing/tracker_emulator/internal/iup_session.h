// One iup connection on the tracker's side: commands read from the byte stream as they
// complete, the image of an upload taken in behind its command, and the answers written as
// the knobs say. Used on the iup server's poll thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/usbhost/internal/fd.h"
#include "testing/tracker_emulator/internal/iup_wire.h"

namespace irvos::testing {

class IupShared;

class IupSession {
public:
    IupSession(usbhost::UniqueFd fd, uint64_t id, std::shared_ptr<IupShared> shared);

    int fd() const { return fd_.get(); }
    uint64_t id() const { return id_; }
    // Reads what arrived and answers every command it completes; false when the connection is
    // to close (the peer closed it, a write failed, or the bytes are no iup command).
    bool on_readable();

private:
    bool handle_input();
    bool answer(const iup::Command& command);
    bool upload_complete();
    // Writes `bytes` as the write mode says; false when the peer is gone.
    bool write(std::span<const uint8_t> bytes);

    usbhost::UniqueFd fd_;
    uint64_t id_;
    std::shared_ptr<IupShared> shared_;
    std::vector<uint8_t> input_;
    bool uploading_ = false;
    uint32_t image_remaining_ = 0;
    std::vector<uint8_t> image_;
    bool image_ready_ = false;  // an upload completed on this connection and awaits its upgrade
};

}  // namespace irvos::testing
