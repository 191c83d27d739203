// Feeds the bulk-IN demultiplexer arbitrary tracker bytes, cut into reads of a size the
// input's first byte chooses, with one data channel client listening on channel 0.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "usb/libc/internal/device_state.h"
#include "usb/libc/internal/server.h"

namespace {

using irvos::usbhost::Status;

// Drives handle_device_response with fuzz input on a context whose USB interface offers no pipes,
// so the bytes come from the fuzzer alone. One Harness, built on the first run, holds the context,
// its libc state and a socket pair, one end of which is installed as client 0. Each run cuts its
// input into chunks, hands them over in order with one demux state, and empties the other socket
// end after each chunk.
class NoPipes final : public irvos::usbhost::Interface {
public:
    Status endpoint_count(uint8_t* count) const override {
        *count = 0;
        return Status::kSuccess;
    }
    Status pipe_properties(uint8_t, irvos::usbhost::PipeProperties*) const override { return Status::kNotFound; }
    Status control(const irvos::usbhost::ControlSetup&, std::span<uint8_t>, irvos::usbhost::Timeouts,
                   size_t*) override {
        return Status::kNoDevice;
    }
    Status write_pipe(uint8_t, std::span<const uint8_t>, irvos::usbhost::Timeouts) override {
        return Status::kNoDevice;
    }
    irvos::usbhost::ReadLoopEnd read_loop(uint8_t, std::span<uint8_t>, const irvos::usbhost::ReadHandler&) override {
        return {Status::kNoDevice, false};
    }
    void stop_read_loop() override {}
};

struct Harness {
    Harness() {
        context = osal_new_irvos_libc(&interface, "IRVOS-FUZZ", 0x0103);
        context->libc_state = state.get();
        int ends[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends);
        listener = ends[1];
        irvos::libc::install_client(context, 0, ends[0]);
        irvos::libc::assign_channel(context, 0, 0);
    }
    void drain() const {
        uint8_t bytes[65536];
        while (recv(listener, bytes, sizeof bytes, MSG_DONTWAIT) > 0) {
        }
    }
    NoPipes interface;
    std::unique_ptr<ilc_libc_state> state = std::make_unique<ilc_libc_state>();
    ilc_t* context = nullptr;
    int listener = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness harness;  // lives for the whole run
    if (size == 0) {
        return 0;
    }
    // The chunk size is 1 to 64 and never zero, so the loop below always advances: a first byte of
    // 130 gives 130 % 64 + 1 = 3.
    const size_t cut = data[0] % 64 + 1;
    ilc_demux_state_t state{};
    for (size_t at = 1; at < size; at += cut) {
        const size_t length = size - at < cut ? size - at : cut;
        handle_device_response(harness.context, data + at, static_cast<int64_t>(length), &state);
        // The socket buffer is finite and the harness outlives this input, so what the chunk
        // produced is read away before the next one.
        harness.drain();
    }
    var_buffer_clear(&state.payload);
    return 0;
}
