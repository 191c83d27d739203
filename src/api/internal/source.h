// Source base name that this family's failure lines carry.
#pragma once

namespace irvos::api {

inline constexpr const char kSource[] = "irvos";

}  // namespace irvos::api
