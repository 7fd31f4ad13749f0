#pragma once

#include <numbers>

// The angle constants that the sky's units share.
namespace angles {

inline constexpr double pi = std::numbers::pi;
inline constexpr double degree = pi / 180;
// Refraction at the horizon as the almanacs count it.
inline constexpr double horizonRefraction = 34.0 / 60;

} // namespace angles
