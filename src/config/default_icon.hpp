// The default window icon: the application icon at 32 x 32 as raw RGBA pixels (straight alpha,
// rows top to bottom). Generated with the packaging icons from one drawing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tirva::config {

inline constexpr std::size_t kDefaultIconSize = 32;
inline constexpr std::size_t kDefaultIconBytes = kDefaultIconSize * kDefaultIconSize * 4;

extern const std::array<std::uint8_t, kDefaultIconBytes> kDefaultIconRgba;

}  // namespace tirva::config
