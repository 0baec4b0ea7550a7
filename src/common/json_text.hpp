// The one way the program writes JSON (stored files, the state snapshot, event payloads).
// Strings are escaped as follows: quotation mark and backslash get a backslash; U+0008, U+0009,
// U+000A, U+000C, U+000D become \b \t \n \f \r; other characters below U+0020 become \u00xx with
// lower-case hex digits; everything else, U+007F and non-ASCII included, is written as its UTF-8
// bytes. Bytes that are not valid UTF-8 are written as U+FFFD rather than failing.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tirva {

using Json = nlohmann::ordered_json;

// Compact form when indent < 0, otherwise pretty form with that many blanks per level.
std::string json_text(const Json& value, int indent = -1);

// One string as a JSON string literal, quotes included.
std::string json_string(std::string_view text);

}  // namespace tirva
