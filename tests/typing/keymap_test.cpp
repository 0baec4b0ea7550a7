/*
 * Checks the US key table, the punctuation clean-up and the set of keys the virtual keyboard
 * offers.
 */
#include "typing/keymap/keymap.hpp"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

namespace tirva {
namespace {

TEST(KeymapUs, LettersDigitsAndSymbols) {
    struct Case {
        char32_t c;
        std::optional<KeyStroke> stroke;
    };
    // The flag is Shift. A line feed maps to Shift+Enter, not plain Enter, while carriage return,
    // DEL, NUL and the two characters outside ASCII have no stroke.
    const Case cases[] = {
        {U'a', KeyStroke{KEY_A, false}},
        {U'q', KeyStroke{KEY_Q, false}},
        {U'z', KeyStroke{KEY_Z, false}},
        {U'M', KeyStroke{KEY_M, true}},
        {U'0', KeyStroke{KEY_0, false}},
        {U'1', KeyStroke{KEY_1, false}},
        {U' ', KeyStroke{KEY_SPACE, false}},
        {U'\t', KeyStroke{KEY_TAB, false}},
        {U'\n', KeyStroke{KEY_ENTER, true}},
        {U'!', KeyStroke{KEY_1, true}},
        {U'@', KeyStroke{KEY_2, true}},
        {U'(', KeyStroke{KEY_9, true}},
        {U')', KeyStroke{KEY_0, true}},
        {U'-', KeyStroke{KEY_MINUS, false}},
        {U'_', KeyStroke{KEY_MINUS, true}},
        {U'+', KeyStroke{KEY_EQUAL, true}},
        {U'\\', KeyStroke{KEY_BACKSLASH, false}},
        {U'|', KeyStroke{KEY_BACKSLASH, true}},
        {U'{', KeyStroke{KEY_LEFTBRACE, true}},
        {U'\'', KeyStroke{KEY_APOSTROPHE, false}},
        {U'"', KeyStroke{KEY_APOSTROPHE, true}},
        {U'`', KeyStroke{KEY_GRAVE, false}},
        {U'~', KeyStroke{KEY_GRAVE, true}},
        {U':', KeyStroke{KEY_SEMICOLON, true}},
        {U'<', KeyStroke{KEY_COMMA, true}},
        {U'.', KeyStroke{KEY_DOT, false}},
        {U'?', KeyStroke{KEY_SLASH, true}},
        {U'\r', std::nullopt},
        {U'\x7f', std::nullopt},
        {U'\0', std::nullopt},
        {U'é', std::nullopt},
        {U'\u2019', std::nullopt},
    };
    // Prints the code point as a number, since some cases are not printable.
    for (const auto& [c, stroke] : cases) {
        EXPECT_EQ(keymap_us(c), stroke) << static_cast<unsigned>(c);
    }
    // Space to tilde is 32 to 126, so all 95 printable ASCII characters need a stroke, including
    // those not listed above.
    for (char32_t c = U' '; c <= U'~'; ++c) EXPECT_TRUE(keymap_us(c)) << static_cast<char>(c);
}

TEST(KeymapUs, PunctuationIsNormalised) {
    // Both dashes become one hyphen, the ellipsis three dots and the no-break space a plain space.
    EXPECT_EQ(normalise_punctuation("\u2018a\u2019 \u201Cb\u201D c\u2013d\u2014e\u2026 f\u00A0g"),
              "'a' \"b\" c-d-e... f g");
    // These pass through unchanged, though keymap_us has no stroke for é.
    EXPECT_EQ(normalise_punctuation("café \u00AB\u00BB"), "café \u00AB\u00BB");
    EXPECT_EQ(normalise_punctuation(""), "");
}

TEST(KeymapUs, VirtualKeyboardKeySet) {
    std::vector<std::uint16_t> expected;
    // Codes 2 to 13 are 12 keys, 15 to 53 are 39, and 57 is the space bar: 52 in all. Backspace
    // (14) is left out.
    for (std::uint16_t c = 2; c <= 13; ++c) expected.push_back(c);
    for (std::uint16_t c = 15; c <= 53; ++c) expected.push_back(c);
    expected.push_back(57);
    EXPECT_EQ(virtual_keyboard_keys(), expected);
    EXPECT_EQ(expected.size(), 52u);
}

}  // namespace
}  // namespace tirva
