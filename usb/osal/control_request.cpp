// The control request table: what each request kind sends on endpoint 0.
#include "usb/osal/control_request.h"

namespace {

enum class ValueFrom : uint8_t { kZero, kValue, kChannel };

struct RequestKind {
    uint8_t request_type;
    uint8_t request;
    ValueFrom value;
    uint16_t length;
};

// 0x41: host to device, vendor, interface; 0xC1: device to host, vendor, interface;
// 0x21: host to device, class, interface. Kinds 0 to 7 carry the DFU 1.1 request numbers.
constexpr RequestKind kKinds[25] = {
    {0x21, 0, ValueFrom::kZero, 0},        // 0 DFU DETACH
    {0xC1, 3, ValueFrom::kZero, 10},       // 1 DFU GETSTATUS
    {0x41, 4, ValueFrom::kZero, 0},        // 2 DFU CLRSTATUS
    {0x41, 6, ValueFrom::kZero, 0},        // 3 DFU ABORT
    {0xC1, 5, ValueFrom::kZero, 1},        // 4 DFU GETSTATE
    {0x41, 1, ValueFrom::kValue, 24},      // 5 DFU DNLOAD of the image header
    {0x41, 1, ValueFrom::kValue, 4},       // 6 DFU DNLOAD of the payload size
    {0x41, 1, ValueFrom::kValue, 0},       // 7 DFU DNLOAD end
    {0x41, 7, ValueFrom::kZero, 0},        // 8
    {0x41, 16, ValueFrom::kValue, 18},     // 9 mode switch
    {0x41, 17, ValueFrom::kZero, 18},      // 10
    {0xC1, 18, ValueFrom::kValue, 64},     // 11
    {0xC1, 19, ValueFrom::kValue, 64},     // 12
    {0xC1, 20, ValueFrom::kValue, 20},     // 13
    {0x41, 21, ValueFrom::kValue, 394},    // 14
    {0xC1, 22, ValueFrom::kValue, 394},    // 15
    {0x41, 23, ValueFrom::kValue, 394},    // 16
    {0xC1, 24, ValueFrom::kValue, 394},    // 17
    {0x41, 25, ValueFrom::kValue, 394},    // 18
    {0, 0, ValueFrom::kZero, 0},           // 19 empty record
    {0x41, 65, ValueFrom::kChannel, 0},    // 20 open data channel
    {0x41, 66, ValueFrom::kChannel, 0},    // 21 close data channel
    {0x41, 69, ValueFrom::kZero, 22},      // 22 time-sync block
    {0x41, 48, ValueFrom::kZero, 512},     // 23 SCP request out
    {0xC1, 48, ValueFrom::kZero, 512},     // 24 SCP answer in
};

}  // namespace

extern "C" {

void ilc_set_control_header(control_header_t* record, uint32_t kind, uint16_t index, uint16_t value,
                            uint16_t channel, void* data) {
    if (record == nullptr) {
        return;
    }
    if (kind >= sizeof kKinds / sizeof kKinds[0] || kind == kIlcEmpty) {
        *record = control_header_t{};
        return;
    }
    const RequestKind& k = kKinds[kind];
    record->wIndex = index;
    record->data = data;
    record->bmRequestType = k.request_type;
    record->bRequest = k.request;
    record->wLength = k.length;
    switch (k.value) {
        case ValueFrom::kZero: record->wValue = 0; break;
        case ValueFrom::kValue: record->wValue = value; break;
        case ValueFrom::kChannel: record->wValue = channel; break;
    }
}

}  // extern "C"
