// The identity the program's own virtual keyboard shows the kernel. The hotkey watcher and the
// permission probe recognise the device by its name and leave it alone.
#pragma once

#include <cstdint>
#include <string_view>

namespace tirva {

inline constexpr std::string_view kVirtualKeyboardName = "Tirva virtual keyboard";
inline constexpr std::uint16_t kVirtualKeyboardBus = 0x03;  // USB
inline constexpr std::uint16_t kVirtualKeyboardVendor = 0x1234;
inline constexpr std::uint16_t kVirtualKeyboardProduct = 0x5678;
inline constexpr std::uint16_t kVirtualKeyboardVersion = 0x0111;

}  // namespace tirva
