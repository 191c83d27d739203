// What the simulated tracker does with the host's requests: descriptors, data channels, time
// synchronisation, SCP, the mode switch and the DFU download of upgrade mode.
#include <time.h>

#include <algorithm>

#include "testing/usb_tracker_sim/internal/sim_impl.h"

namespace irvos::testing {
namespace {

namespace wire = usbhost::wire;
using usbhost::ControlSetup;
using usbhost::Status;

// Decides how the simulated device reacts to control requests and bulk writes, according to the
// product id it currently shows: normal, upgrade or neither. Both handlers run under the caller's
// lock, so they change state at once but push peer calls into `later`. Time synchronisation and
// SCP work in two steps, an OUT that stores a block and an IN that answers from it. A firmware
// download takes a header, a size, bulk data and a closing empty DNLOAD, after which GETSTATUS
// polls move it on to the manifest state. Whatever does not fit the current mode is stalled.
constexpr uint8_t kVendorOut = 0x41;
constexpr uint8_t kVendorIn = 0xC1;
constexpr uint8_t kDfuStateIdle = 2;
constexpr uint8_t kDfuStateDownloadBusy = 4;
constexpr uint8_t kDfuStateManifest = 7;
constexpr uint8_t kDfuStateError = 10;
constexpr uint8_t kDfuStatusMissingData = 17;

// Ids from 0x019A to 0x01FF belong to neither range. Such a device gets no endpoints, and its
// vendor requests stall unless the id is the upgrade product.
bool is_normal(uint16_t product_id) {
    return (product_id >= 0x0103 && product_id <= 0x0199) || (product_id >= 0x0200 && product_id <= 0x03FF);
}

uint64_t monotonic_us() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000u + static_cast<uint64_t>(now.tv_nsec) / 1'000u;
}

UsbTrackerSim::Impl::Reply stall() {
    UsbTrackerSim::Impl::Reply reply;
    reply.status = Status::kStall;
    return reply;
}

UsbTrackerSim::Impl::Reply answer(std::vector<uint8_t> bytes) {
    UsbTrackerSim::Impl::Reply reply;
    reply.payload = std::move(bytes);
    return reply;
}

// The length byte counts itself, the type byte and two bytes per character, so 126 characters give
// 254, while 127 would give 256 and wrap to 0. Each byte is widened with a zero high byte, which
// is right for ASCII text only.
std::vector<uint8_t> string_descriptor(const std::string& text) {
    const size_t units = std::min<size_t>(text.size(), 126);
    std::vector<uint8_t> out{static_cast<uint8_t>(2 + 2 * units), 3};
    for (size_t i = 0; i < units; ++i) {
        out.push_back(static_cast<uint8_t>(text[i]));
        out.push_back(0);
    }
    return out;
}

}  // namespace

// Ids, serial index and endpoint count come first, then five bytes per endpoint: 16 bytes in
// normal mode, 11 in upgrade mode. Any other product reports zero endpoints.
std::vector<uint8_t> UsbTrackerSim::Impl::describe() const {
    std::vector<uint8_t> out;
    wire::put_u16(out, config_.vendor_id);
    wire::put_u16(out, product_id_);
    out.push_back(kSimSerialIndex);
    struct Endpoint {
        uint8_t address;
        uint16_t max_packet;
    };
    std::vector<Endpoint> endpoints;
    if (is_normal(product_id_)) {
        endpoints = {{0x05, 512}, {0x83, 512}};
    } else if (product_id_ == kSimUpgradeProduct) {
        endpoints = {{0x04, 512}};
    }
    out.push_back(static_cast<uint8_t>(endpoints.size()));
    for (const Endpoint& e : endpoints) {
        out.push_back(e.address);
        out.push_back(2);  // bulk
        wire::put_u16(out, e.max_packet);
        out.push_back(0);
    }
    return out;
}

// The first rule that matches decides alone; while it is still skipping, later rules for the same
// request are not consulted. With skip 1 and count 2, the first request passes, the next two fail
// and the rule is erased.
bool UsbTrackerSim::Impl::take_fault(std::vector<FaultRule>& faults, uint16_t request, Fault* fault) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->request != 0xFFFF && it->request != request) {
            continue;
        }
        if (it->skip > 0) {
            --it->skip;
            return false;
        }
        *fault = it->fault;
        if (--it->count <= 0) {
            faults.erase(it);
        }
        return true;
    }
    return false;
}

// Each call holds its own reference to the peer, so the peer outlives the wait in `later`. The
// mask is cleared at once, even without a peer.
void UsbTrackerSim::Impl::close_all_channels(Deferred& later) {
    for (uint32_t channel = 0; channel < 32; ++channel) {
        if ((open_channels_ & (1u << channel)) != 0 && peer_) {
            later.push_back([peer = peer_, channel] { peer->on_close(channel); });
        }
    }
    open_channels_ = 0;
}

// Only notes the target and the due time. A second call before then replaces both.
void UsbTrackerSim::Impl::schedule_reenumeration(uint16_t product_id) {
    reenumerate_to_ = product_id;
    reenumerate_at_ms_ = wire::now_ms() + config_.reenumerate_delay_ms;
}

UsbTrackerSim::Impl::Reply UsbTrackerSim::Impl::handle_control(const ControlSetup& setup,
                                                               std::span<const uint8_t> out, Deferred& later) {
    const bool normal = is_normal(product_id_);
    const bool upgrade = product_id_ == kSimUpgradeProduct;

    // GET_DESCRIPTOR of a string: the language list and the serial number.
    if (setup.request_type == 0x80 && setup.request == 6 && (setup.value >> 8) == 3) {
        const uint8_t index = static_cast<uint8_t>(setup.value & 0xFF);
        if (index == 0) {
            // Length 4, type 3, then language 0x0409 (US English) with the low byte first.
            return answer({4, 3, 0x09, 0x04});
        }
        if (index == kSimSerialIndex) {
            return answer(string_descriptor(config_.serial));
        }
        return stall();
    }
    if (setup.request_type == 0x21 && setup.request == 0) {
        return answer({});  // DFU DETACH: nothing to do
    }
    if (setup.request_type != kVendorOut && setup.request_type != kVendorIn) {
        return stall();
    }
    const bool in = setup.request_type == kVendorIn;

    switch (setup.request) {
        case 65:  // open a data channel
        case 66: {  // close it
            // Channels are bits of a 32-bit mask, so 31 is the highest that can be shifted in
            // below.
            if (!normal || in || setup.value >= 32) {
                return stall();
            }
            const uint32_t channel = setup.value;
            const bool open = setup.request == 65;
            if (open) {
                open_channels_ |= 1u << channel;
            } else {
                open_channels_ &= ~(1u << channel);
            }
            if (peer_) {
                if (open) {
                    // Deferred because the peer may answer through this sink right away, and the
                    // queue behind it is guarded by the mutex held here.
                    later.push_back([this, peer = peer_, channel] { peer->on_open(*this, channel); });
                } else {
                    later.push_back([peer = peer_, channel] { peer->on_close(channel); });
                }
            }
            return answer({});
        }
        case 69: {  // time synchronisation: [u32 slot][18-byte packet]
            if (!normal || setup.length != 22) {
                return stall();
            }
            if (!in) {
                if (out.size() != 22) {
                    return stall();
                }
                time_sync_block_.assign(out.begin(), out.end());
                return answer({});
            }
            // An IN with no stored block stalls, which also keeps the fixed offsets below in
            // range. The block is not used up: a repeated IN answers again with a new time.
            if (time_sync_block_.size() != 22) {
                return stall();
            }
            const uint32_t type = wire::get_u32(&time_sync_block_[4]);
            const uint32_t sequence = wire::get_u32(&time_sync_block_[8]);
            // The reply echoes slot, type and sequence, so the host can match it to its request.
            // With two more words and the closing u16 it is 4 + 4 + 4 + 8 + 2 = 22 bytes, the
            // length required above.
            std::vector<uint8_t> reply(time_sync_block_.begin(), time_sync_block_.begin() + 4);
            wire::put_u32(reply, type);
            wire::put_u32(reply, sequence);
            if (type == 2) {
                wire::put_u32(reply, config_.version);
                wire::put_u32(reply, 0);
            } else {
                const uint64_t now = clock_ ? clock_() : monotonic_us();
                // A clock of 12,345,678 µs is sent as 12 seconds and 345,678 microseconds.
                wire::put_u32(reply, static_cast<uint32_t>(now / 1'000'000u));
                wire::put_u32(reply, static_cast<uint32_t>(now % 1'000'000u));
            }
            wire::put_u16(reply, 0);
            return answer(std::move(reply));
        }
        case 48: {  // SCP: a 24-byte request out, the answer in
            if (!normal && !upgrade) {
                return stall();
            }
            if (!in) {
                if (out.size() != 24) {
                    return stall();
                }
                scp_request_.assign(out.begin(), out.end());
                return answer({});
            }
            if (scp_request_.size() != 24) {
                return stall();
            }
            const uint32_t kind = wire::get_u32(&scp_request_[8]);
            const uint32_t command = wire::get_u32(&scp_request_[12]);
            std::vector<uint8_t> payload;
            int32_t status = 0;
            switch (command) {
                case 1: wire::put_u32(payload, 1); break;
                case 2:
                    // Normal mode reports 4. Upgrade mode reports 1 while the DFU state is idle,
                    // and 2 during manifestation or in any other DFU state.
                    wire::put_u32(payload, upgrade ? (dfu_manifesting_ || dfu_state_ != kDfuStateIdle ? 2 : 1) : 4);
                    wire::put_u32(payload, 0);
                    break;
                case 3: payload.assign(8, 0); break;
                case 4:
                    status = config_.metadata_status;
                    // A non-zero status leaves the payload empty. Lines "a" and "bc" become the
                    // five bytes "a\nbc\n".
                    for (const std::string& line : status == 0 ? config_.metadata : std::vector<std::string>{}) {
                        payload.insert(payload.end(), line.begin(), line.end());
                        payload.push_back('\n');
                    }
                    break;
                // An unknown command is still answered, with this status and no payload, rather
                // than stalled.
                default: status = -2; break;
            }
            std::vector<uint8_t> reply;
            // Six words make a 24-byte header, with kind and command at offsets 8 and 12 as in the
            // request. Command 1 thus answers 28 bytes in all.
            for (uint32_t word : {1u, 1u, kind, command, static_cast<uint32_t>(status),
                                  static_cast<uint32_t>(payload.size())}) {
                wire::put_u32(reply, word);
            }
            reply.insert(reply.end(), payload.begin(), payload.end());
            return answer(std::move(reply));
        }
        case 16:  // mode switch: 3 into upgrade mode, 4 back after a finished download
            if (in) {
                return stall();
            }
            if (setup.value == 3 && normal) {
                schedule_reenumeration(kSimUpgradeProduct);
                return answer({});
            }
            if (setup.value == 4 && upgrade) {
                schedule_reenumeration(config_.normal_product_id);
                return answer({});
            }
            return stall();
        default:
            break;
    }

    // Requests the first switch did not take arrive here; outside upgrade mode they end in a
    // stall.
    if (!upgrade) {
        return stall();
    }
    // DFU 1.1 requests, sent as vendor requests.
    switch (setup.request) {
        case 4:  // CLRSTATUS
            dfu_status_ = 0;
            dfu_state_ = kDfuStateIdle;
            dfu_manifesting_ = false;
            return answer({});
        case 6:  // ABORT
            // Unlike CLRSTATUS, this leaves dfu_status_ as it was.
            dfu_state_ = kDfuStateIdle;
            dfu_manifesting_ = false;
            return answer({});
        case 5:  // GETSTATE
            return answer({dfu_state_});
        case 3: {  // GETSTATUS
            uint8_t poll_timeout = 0;
            // Polling itself drives the progress. With dfu_busy_polls at 2, two polls report state
            // 4 with the configured timeout, and the third and later ones report state 7 with
            // timeout 0.
            if (dfu_manifesting_) {
                if (dfu_busy_left_ > 0) {
                    --dfu_busy_left_;
                    dfu_state_ = kDfuStateDownloadBusy;
                    poll_timeout = config_.dfu_poll_timeout;
                } else {
                    dfu_state_ = kDfuStateManifest;
                }
            }
            // Status, a three-byte poll timeout with the low byte first, then the state at offset
            // 4. The configured length can only shorten these ten bytes; below 5 it cuts off the
            // state.
            std::vector<uint8_t> status{dfu_status_, poll_timeout, 0, 0, dfu_state_, 0, 0, 0, 0, 0};
            status.resize(std::min<size_t>(config_.dfu_status_length, status.size()));
            return answer(std::move(status));
        }
        case 1:  // DNLOAD
            // The three forms of DNLOAD are told apart by value and length: 8 with 24 bytes is the
            // header, 3 with 4 bytes the payload size, and 3 with none ends the download. Header
            // and size both empty the payload, so sending either again restarts the data.
            if (setup.value == 8 && setup.length == 24 && out.size() == 24) {
                dfu_header_.assign(out.begin(), out.end());
                dfu_payload_.clear();
                dfu_state_ = config_.dfu_download_state;
                return answer({});
            }
            if (setup.value == 3 && setup.length == 4 && out.size() == 4) {
                dfu_expected_ = wire::get_u32(out.data());
                dfu_payload_.clear();
                return answer({});
            }
            if (setup.value == 3 && setup.length == 0) {
                if (dfu_failure_ != 0) {
                    // The injected failure is used up here, so the next attempt is judged by its
                    // data again.
                    dfu_status_ = std::exchange(dfu_failure_, 0);
                    dfu_state_ = kDfuStateError;
                } else if (dfu_header_.size() != 24 || dfu_payload_.size() != dfu_expected_) {
                    // For example, 1000 bytes announced and 900 received end in state 10 with
                    // status 17.
                    dfu_status_ = kDfuStatusMissingData;
                    dfu_state_ = kDfuStateError;
                } else {
                    firmware_image_ = dfu_header_;
                    firmware_image_.insert(firmware_image_.end(), dfu_payload_.begin(), dfu_payload_.end());
                    if (!config_.metadata_after_download.empty()) {
                        config_.metadata = config_.metadata_after_download;
                    }
                    if (config_.downloaded) {
                        // Runs with mutex_ held, so the callback must not call anything that takes
                        // it.
                        config_.downloaded();
                    }
                    dfu_manifesting_ = true;
                    dfu_busy_left_ = config_.dfu_busy_polls;
                    dfu_state_ = kDfuStateDownloadBusy;
                }
                return answer({});
            }
            return stall();
        default:
            return stall();
    }
}

UsbTrackerSim::Impl::Reply UsbTrackerSim::Impl::handle_bulk_out(uint8_t endpoint, std::span<const uint8_t> data,
                                                                Deferred& later) {
    if (endpoint == 5 && is_normal(product_id_)) {
        // Data channel records [u32 channel][u32 length][payload], one or more per write.
        size_t at = 0;
        while (at < data.size()) {
            if (data.size() - at < 8) {
                return stall();
            }
            const uint32_t channel = wire::get_u32(&data[at]);
            const uint32_t length = wire::get_u32(&data[at + 4]);
            // At least eight bytes are left at this point, so the subtraction cannot wrap, and
            // comparing this way avoids adding up an untrusted length that could overflow.
            if (channel >= 32 || length > data.size() - at - 8) {
                return stall();
            }
            // A record for a closed channel is dropped without failing the write.
            if ((open_channels_ & (1u << channel)) != 0 && peer_) {
                // Copied because `data` is only a view and the call runs later, when the bytes
                // behind it may be gone.
                std::vector<uint8_t> payload(data.begin() + static_cast<long>(at + 8),
                                             data.begin() + static_cast<long>(at + 8 + length));
                later.push_back([this, peer = peer_, channel, payload = std::move(payload)] {
                    peer->on_data(*this, channel, payload);
                });
            }
            // Records follow each other without padding: after a 3-byte payload at offset 0, the
            // next header starts at 11.
            at += 8 + length;
        }
        return answer({});
    }
    if (endpoint == 4 && product_id_ == kSimUpgradeProduct) {
        // A write that would exceed the announced size is refused whole: with 900 of 1000 bytes
        // held, 200 more stall and none are kept. Until a size is announced the limit is 0.
        if (dfu_payload_.size() + data.size() > dfu_expected_) {
            return stall();
        }
        dfu_payload_.insert(dfu_payload_.end(), data.begin(), data.end());
        return answer({});
    }
    return stall();
}

}  // namespace irvos::testing
