/*
 * Looks hotkey names up in fixed tables, one way to the key code the watcher compares and the
 * other to a label for display.
 */
#include "hotkey/linux/keys.hpp"

#include <algorithm>

namespace tirva {

std::expected<std::uint16_t, HotkeyError> parse_key_name(std::string_view name) {
    if (name.starts_with("KEY_") || name.starts_with("BTN_")) {
        auto it = std::ranges::find(KEY_NAMES, name, &KeyName::name);
        if (it != KEY_NAMES.end()) return it->code;
    }
    return std::unexpected(HotkeyError::unknown_key(std::string(name)));
}

// An id outside the table loses its leading "KEY_", while a "BTN_" prefix stays.
std::string hotkey_label(std::string_view id) {
    auto it = std::ranges::find(SUPPORTED_HOTKEYS, id, &HotkeyEntry::id);
    if (it != SUPPORTED_HOTKEYS.end()) return std::string(it->label);
    while (id.starts_with("KEY_")) id.remove_prefix(4);
    return std::string(id);
}

}  // namespace tirva
