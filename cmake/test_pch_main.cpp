// Carries the precompiled GoogleTest and GoogleMock headers that every test binary reuses.
#include <gtest/gtest.h>
