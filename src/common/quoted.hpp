// The quoted form used where a message shows a value that may hold blanks or control characters:
// a text between double quotes, one character between single quotes, with a backslash before the
// surrounding quote and before a backslash, tab, carriage return and line feed as \t \r \n, and
// every other control character (U+0000 to U+001F, U+007F to U+009F) as \u00 and two lower-case
// hex digits, so that no control character reaches a log line raw. Bytes that are not valid
// UTF-8 are written as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace tirva {

std::string quoted(std::string_view text);
// `ch` is one character as its UTF-8 bytes.
std::string quoted_char(std::string_view ch);

}  // namespace tirva
