// Strict reading of small JSON records: the server's success answers and the two stored files.
// One JSON value with optional white space around it; the members of a top-level object are
// checked in the order they appear, so a repeated field, a value of the wrong kind or a missing
// required field is an error. Members that are not fields are skipped whatever they hold.
// Error texts end with " at line L column C" (line from 1, column = bytes read on that line) and
// never quote the text itself: the session file holds a secret.
// Pure functions, any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tirva {

struct JsonField {
    std::string_view name;
    bool required = false;
    // Exactly one of the two is set: where a text or a bool value goes.
    std::string* text = nullptr;
    bool* flag = nullptr;
};

// Reads one JSON object into `fields`. `record` names what was expected in the error for a text
// that holds no object ("struct Settings"). Fields that are absent keep their value.
std::expected<void, std::string> read_json_record(std::string_view text, std::string_view record,
                                                  std::span<const JsonField> fields);

// "line L column C" for the position after `offset` bytes of `text`.
std::string line_column(std::string_view text, std::size_t offset);

}  // namespace tirva
