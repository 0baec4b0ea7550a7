// The quoted form used where a message shows a value that may hold blanks or control characters:
// a text between double quotes, one character between single quotes, with a backslash before the
// surrounding quote and before a backslash, and tab, carriage return and line feed as \t \r \n.
#pragma once

#include <string>
#include <string_view>

namespace tirva {

std::string quoted(std::string_view text);
// `ch` is one character as its UTF-8 bytes.
std::string quoted_char(std::string_view ch);

}  // namespace tirva
