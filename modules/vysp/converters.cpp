// The builders' folds of readiness, configuration step and presence status, exported.
#include "modules/vysp/internal/clamps.h"
#include "modules/vysp/vysp_builders.h"

extern "C" uint32_t flatbuf_device_readiness_from_vysp_device_readiness(uint32_t readiness) {
    return irvos::vysp::fold_readiness(readiness);
}

extern "C" uint32_t flatbuf_config_tool_from_vysp_config_tool(uint32_t tool) {
    return irvos::vysp::fold_tool(tool);
}

extern "C" uint32_t flatbuffer_user_presence_status_from_vysp_user_presence_status(uint32_t status) {
    return irvos::vysp::fold_presence(status);
}
