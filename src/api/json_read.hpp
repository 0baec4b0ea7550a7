// The one reader of JSON that comes from outside the program: the two stored files, the server's
// answers and the page's messages.
//
// A text holds one JSON value with JSON white space (blank, tab, line feed, carriage return)
// around it and nothing else: a byte-order mark before it or a NUL byte after it makes the text
// unreadable. Arrays and objects may nest at most kJsonMaxDepth deep; a deeper text is unreadable
// like any other syntax error. Everything that later walks a value (copying, writing, searching)
// recurses once per level, so the limit keeps those walks far from the end of a thread's stack,
// on the sanitizer builds too.
//
// Error texts end with " at line L column C" (line from 1, column = bytes read on that line) and
// never quote the text itself: the session file holds a secret.
// Pure functions, any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "common/json_text.hpp"

namespace tirva {

// Far above any document the program reads (the deepest real one nests a handful of levels)
// and far below what a walk over the value could do to a stack.
inline constexpr std::size_t kJsonMaxDepth = 512;

// Any one JSON value. An object keeps its members in the order they first appear; a repeated
// key keeps its place and takes its last value.
std::expected<Json, std::string> read_json(std::string_view text);

struct JsonField {
    std::string_view name;
    bool required = false;
    // Exactly one of the two is set: where a text or a bool value goes.
    std::string* text = nullptr;
    bool* flag = nullptr;
};

// Reads one JSON object into `fields`, strictly: the members of the object are checked in the
// order they appear, so a repeated field, a value of the wrong kind or a missing required field
// is an error. Members that are not fields are skipped whatever they hold (and are never built
// as values). `record` names what was expected in the error for a text that holds no object
// ("struct Settings"). Fields that are absent keep their value.
std::expected<void, std::string> read_json_record(std::string_view text, std::string_view record,
                                                  std::span<const JsonField> fields);

// "line L column C" for the position after `offset` bytes of `text`.
std::string line_column(std::string_view text, std::size_t offset);

}  // namespace tirva
