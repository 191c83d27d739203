// The screens of every Qt test binary (made by the harness's main): two offscreen screens side
// by side, named like outputs, and the same two displays in the displays layer's setting
// (IRVOS_DISPLAYS), so QtScreens and DisplayManager agree on their numbers.
#pragma once

#include <QRect>
#include <cstdint>

namespace irvos::qt::testing {

inline constexpr std::int64_t kMainDisplayId = 1001;
inline constexpr std::int64_t kSecondDisplayId = 1002;
inline const QRect kMainScreenFrame{0, 0, 1280, 800};
inline const QRect kSecondScreenFrame{1280, 0, 1024, 768};
inline constexpr char kMainScreenName[] = "DP-1";
inline constexpr char kSecondScreenName[] = "HDMI-1";
// The setting's value: the main display 527 x 296 mm (primary), the second 376 x 301 mm.
inline constexpr char kTestDisplayList[] =
    "id=1001,name=DP-1,x=0,y=0,width=1280,height=800,width_mm=527,height_mm=296,primary;"
    "id=1002,name=HDMI-1,x=1280,y=0,width=1024,height=768,width_mm=376,height_mm=301";

}  // namespace irvos::qt::testing
