// The tray image: the bird on a pale rounded square, 32 x 32 raw RGBA pixels (straight alpha,
// rows top to bottom). Generated with the application icons from one drawing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tirva::config {

inline constexpr std::size_t kTrayIconSize = 32;
inline constexpr std::size_t kTrayIconBytes = kTrayIconSize * kTrayIconSize * 4;

extern const std::array<std::uint8_t, kTrayIconBytes> kTrayIconRgba;

}  // namespace tirva::config
