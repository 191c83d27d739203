// Source base names that the families' failure lines carry.
#pragma once

namespace irvos::api {

inline constexpr const char kSource[] = "irvos";
inline constexpr const char kStreamsSource[] = "irvos_streams";
inline constexpr const char kConfigSource[] = "irvos_config";
inline constexpr const char kAdvancedSource[] = "irvos_advanced";
inline constexpr const char kWearableSource[] = "irvos_wearable";
inline constexpr const char kInternalSource[] = "irvos_internal";

}  // namespace irvos::api
