// Screens a test makes up: a list, or no list at all.
#pragma once

#include <utility>

#include "apps/qt_support/screens.h"

namespace irvos::qt::testing {

class FakeScreens : public Screens {
public:
    FakeScreens() = default;
    explicit FakeScreens(std::optional<std::vector<ScreenInfo>> screens) : screens_(std::move(screens)) {}
    std::optional<std::vector<ScreenInfo>> list() const override { return screens_; }

private:
    std::optional<std::vector<ScreenInfo>> screens_;
};

}  // namespace irvos::qt::testing
