// The built-in 66-point reference face (planar: 66 x, 66 y, 66 z).
#pragma once

#include <array>

namespace zvr::internal {

extern const std::array<float, 198> kReferenceFace;

}  // namespace zvr::internal
