// Feeds the SCP answer framing and scp_parse a byte stream as the SCP connection would deliver
// it. Every framed answer must lie inside the bytes that arrived and name an item from 1 to 4;
// one that parses must be of that item, with a state capped at 6 and its texts NUL-terminated;
// the stream must always move on.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "vys/modules/fw_upgrade/internal/scp_framing.h"
#include "vys/modules/fw_upgrade/scp_codec.h"

namespace {

void check(const scp_answer_t& answer, uint32_t item) {
    if (static_cast<uint32_t>(answer.kind) + 1 != item) {
        std::abort();
    }
    if (answer.kind == SCP_ITEM_STATE && answer.value > 6) {
        std::abort();
    }
    if (answer.kind == SCP_ITEM_METADATA) {
        for (const char* text : {answer.metadata.upgrade_protocol_version, answer.metadata.platform_type,
                                 answer.metadata.i2_server_version}) {
            if (strnlen(text, SCP_TEXT_SIZE) == SCP_TEXT_SIZE) {
                std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> pending(data, size);
    for (;;) {
        size_t framed = 0;
        uint32_t item = 0;
        if (irvos::fwupgrade::scp_frame(pending, &framed, &item) != irvos::fwupgrade::ScpFrame::kWhole) {
            break;  // more needed, junk or unreadable: the upgrader stops reading here
        }
        if (framed < SCP_ANSWER_HEADER_SIZE || framed > pending.size() || item < 1 || item > 4) {
            std::abort();
        }
        scp_answer_t answer;
        std::memset(&answer, 0xA5, sizeof answer);
        if (scp_parse(pending.data(), framed, &answer) == 0) {
            check(answer, item);
        }
        pending = pending.subspan(framed);
    }
    scp_answer_t answer;
    (void)scp_parse(data, size, &answer);
    return 0;
}
