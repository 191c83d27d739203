// Refusing calls into the module from inside its own callbacks.
#include "vys/src/platform_module_morv/callback_scope.h"

#include "vys/src/platform_module_morv/module_context.h"
#include "vys/src/platform_module_morv/module_log.h"

namespace irvos::platmod {
namespace {

// Not logged from inside the log function: that line would call it once more.
bool refuse(const platmod_t* module, const char* function) {
    if (!LogCallbackScope::inside()) {
        PLATMOD_LOG_IN(module->logging, PLATMOD_LOG_LEVEL_ERROR, function,
                       "Called from inside a callback of the module: refused");
    }
    return true;
}

}  // namespace

bool refused_inside_callback(const platmod_t* module, const char* function) {
    if (!LogCallbackScope::inside() && !CallbackScope::inside(module)) return false;
    return refuse(module, function);
}

bool refused_inside_log_callback(const platmod_t* module, const char* function) {
    if (!LogCallbackScope::inside()) return false;
    return refuse(module, function);
}

}  // namespace irvos::platmod
