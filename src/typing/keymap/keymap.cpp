/*
 * Translates characters into key strokes of a US keyboard, by offset for letters and digits and by
 * table search for the rest. Typographic punctuation, which has no key there, is replaced
 * beforehand by normalise_punctuation. The list of keys a virtual device must enable is computed
 * from the same mapping, so the two agree for printable ASCII.
 */
#include "typing/keymap/keymap.hpp"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <array>

#include "common/utf8.hpp"

namespace tirva {
namespace {

// Indexed by distance from 'a'. The table is needed because key codes follow the rows of the
// keyboard, not the alphabet: KEY_A is 30 but KEY_B is 48.
constexpr std::array<std::uint16_t, 26> kLetters{
    KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
    KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
// Starts with KEY_0 so that a digit's value is its index; among the key codes, 0 comes after 9.
constexpr std::array<std::uint16_t, 10> kDigits{KEY_0, KEY_1, KEY_2, KEY_3, KEY_4,
                                                KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};

struct Symbol {
    char c;
    std::uint16_t code;
    bool shift;
};
// A newline maps to Shift+Enter, not to a bare Enter. The array size must equal the number of
// rows: with too few, the zeroed remainder would match the null character and yield key code 0.
constexpr std::array<Symbol, 35> kSymbols{{
    {' ', KEY_SPACE, false},
    {'\t', KEY_TAB, false},
    {'\n', KEY_ENTER, true},
    {'!', KEY_1, true},
    {'@', KEY_2, true},
    {'#', KEY_3, true},
    {'$', KEY_4, true},
    {'%', KEY_5, true},
    {'^', KEY_6, true},
    {'&', KEY_7, true},
    {'*', KEY_8, true},
    {'(', KEY_9, true},
    {')', KEY_0, true},
    {'-', KEY_MINUS, false},
    {'=', KEY_EQUAL, false},
    {'_', KEY_MINUS, true},
    {'+', KEY_EQUAL, true},
    {'[', KEY_LEFTBRACE, false},
    {']', KEY_RIGHTBRACE, false},
    {'\\', KEY_BACKSLASH, false},
    {'{', KEY_LEFTBRACE, true},
    {'}', KEY_RIGHTBRACE, true},
    {'|', KEY_BACKSLASH, true},
    {';', KEY_SEMICOLON, false},
    {'\'', KEY_APOSTROPHE, false},
    {'`', KEY_GRAVE, false},
    {':', KEY_SEMICOLON, true},
    {'"', KEY_APOSTROPHE, true},
    {'~', KEY_GRAVE, true},
    {',', KEY_COMMA, false},
    {'.', KEY_DOT, false},
    {'/', KEY_SLASH, false},
    {'<', KEY_COMMA, true},
    {'>', KEY_DOT, true},
    {'?', KEY_SLASH, true},
}};

}  // namespace

// For example, 'C' is 2 past 'A', which gives KEY_C with Shift, and '?' is found in the table as
// Shift with KEY_SLASH. Characters such as a carriage return or an accented letter give nothing.
std::optional<KeyStroke> keymap_us(char32_t c) {
    if (c >= U'a' && c <= U'z') return KeyStroke{kLetters[c - U'a'], false};
    if (c >= U'A' && c <= U'Z') return KeyStroke{kLetters[c - U'A'], true};
    if (c >= U'0' && c <= U'9') return KeyStroke{kDigits[c - U'0'], false};
    auto it = std::ranges::find(kSymbols, c, [](const Symbol& s) { return char32_t(s.c); });
    if (it == kSymbols.end()) return std::nullopt;
    return KeyStroke{it->code, it->shift};
}

std::string normalise_punctuation(std::string_view text) {
    std::string out;
    // No replacement is longer in UTF-8 than what it replaces (the ellipsis goes from three bytes
    // to three, a curly quote from three to one), so this capacity is enough.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        switch (utf8::next(text, pos)) {
            case U'\u2018':
            case U'\u2019':
                out.push_back('\'');
                break;
            case U'\u201C':
            case U'\u201D':
                out.push_back('"');
                break;
            case U'\u2013':
            case U'\u2014':
                out.push_back('-');
                break;
            case U'\u2026':
                out += "...";
                break;
            case U'\u00A0':
                out.push_back(' ');
                break;
            default:
                // Copies the original bytes between the two positions instead of encoding the
                // decoded character again, so other input passes through unchanged.
                out.append(text.substr(start, pos - start));
        }
    }
    return out;
}

std::vector<std::uint16_t> virtual_keyboard_keys() {
    std::vector<std::uint16_t> keys{KEY_ENTER, KEY_TAB, KEY_LEFTSHIFT, KEY_LEFTCTRL, KEY_V};
    // Each of the 95 characters from space to tilde must have a mapping, because the result is
    // used without a test. Keys for characters outside this range have to be in the initial list,
    // as Enter and Tab are.
    for (char32_t c = U' '; c <= U'~'; ++c) keys.push_back(keymap_us(c)->code);
    // Sorting comes first because unique drops only neighbouring duplicates, such as the KEY_A
    // pushed for both 'A' and 'a'.
    std::ranges::sort(keys);
    auto [first, last] = std::ranges::unique(keys);
    keys.erase(first, last);
    return keys;
}

}  // namespace tirva
