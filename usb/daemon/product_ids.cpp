/*
 * Fills the id table on the first call and returns that same array afterwards.
 */
#include "usb/daemon/product_ids.h"

namespace irvos::usbd {

const std::array<uint16_t, kProductIdCount>& product_ids() {
    static const std::array<uint16_t, kProductIdCount> ids = [] {
        std::array<uint16_t, kProductIdCount> list{};
        size_t n = 0;
        for (uint16_t id = 0x0103; id <= 0x03FF; ++id) {
            list[n++] = id;
        }
        // The loop stored 0x03FF - 0x0103 + 1 = 765 ids, so n is the last index.
        list[n] = 0x0102;
        return list;
    }();
    return ids;
}

}  // namespace irvos::usbd
