// Source base names that the families' failure lines carry.
#pragma once

namespace irvos::api {

inline constexpr const char kSource[] = "irvos";
inline constexpr const char kStreamsSource[] = "irvos_streams";

}  // namespace irvos::api
