// The US key layout the virtual keyboard types with, and the typographic punctuation that is
// turned into its plain form before typing. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirva {

struct KeyStroke {
    std::uint16_t code;  // input-event key code
    bool shift;          // Left Shift held around the key
    bool operator==(const KeyStroke&) const = default;
};

// The key for one character on a US layout; nothing for a character it cannot produce.
std::optional<KeyStroke> keymap_us(char32_t c);

// Curly quotes, en and em dashes, the ellipsis and the no-break space in their plain form.
std::string normalise_punctuation(std::string_view text);

// Every key code the US map uses for the printable ASCII characters, plus Enter, Tab, Left
// Shift, Left Ctrl and V: sorted, without duplicates.
std::vector<std::uint16_t> virtual_keyboard_keys();

}  // namespace tirva
