// Feeds the iup response framing and parser a byte stream as a connection would deliver it.
// Every framed response must lie inside the bytes that arrived; one that parses must be of a
// known type with its texts NUL-terminated; the stream must always move on.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "vys/modules/fw_upgrade/internal/iup_framing.h"
#include "vys/modules/fw_upgrade/iup_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> pending(data, size);
    while (const size_t framed = irvos::fwupgrade::iup_framed_size(pending)) {
        if (framed < IUP_HEADER_SIZE || framed > pending.size()) {
            std::abort();
        }
        iup_response_t response;
        if (iup_parse_response(pending.data(), framed, &response) == 0) {
            if (response.type > IUP_COMMAND_METADATA || get_iup_response_size(response.type) != framed) {
                std::abort();
            }
            for (const char* text : {response.generation, response.platform_type, response.firmware_version}) {
                if (strnlen(text, IUP_TEXT_SIZE) == IUP_TEXT_SIZE) {
                    std::abort();
                }
            }
        }
        pending = pending.subspan(framed);
    }
    iup_command_t command;
    (void)iup_parse_command(data, size, &command);
    return 0;
}
