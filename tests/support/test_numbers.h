#pragma once
// Numbers the tests share.
#include <limits>

namespace test_support {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

}  // namespace test_support
