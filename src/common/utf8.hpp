// Small UTF-8 helpers: decoding into scalar values (malformed bytes become U+FFFD), encoding,
// counting, control characters, and trimming by the Unicode White_Space property.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tirva::utf8 {

// Decodes one scalar value starting at text[pos]; advances pos past it.
char32_t next(std::string_view text, std::size_t& pos);
std::vector<char32_t> decode(std::string_view text);
void append(std::string& out, char32_t c);
std::string encode(char32_t c);
std::size_t count_scalars(std::string_view text);
bool is_valid(std::string_view text);

// The control characters (general category Cc): U+0000 to U+001F and U+007F to U+009F.
bool is_control(char32_t c);
// Whether the text holds a control character; bytes that are not UTF-8 count as none.
bool has_control(std::string_view text);

// The characters of the Unicode White_Space property.
bool is_white_space(char32_t c);
std::string_view trim_white_space(std::string_view text);

}  // namespace tirva::utf8
