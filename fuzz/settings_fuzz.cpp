// The readers of "settings.json" and "session.json" on any bytes. A record that reads must come
// back unchanged from the text the program writes for it; a refusal must say where, in lines
// and columns the text really has.
#include <algorithm>
#include <charconv>
#include <string>

#include "check.hpp"
#include "settings/settings.hpp"

namespace tirva::fuzz {
namespace {

// " at line L column C" closes every reader error.
void check_position(std::string_view error, std::string_view text) {
    std::size_t at = error.rfind(" at line ");
    check(at != std::string_view::npos, "the error ends with its position");
    std::string_view rest = error.substr(at + 9);
    std::size_t line = 0;
    std::size_t column = 0;
    auto [after_line, e1] = std::from_chars(rest.data(), rest.data() + rest.size(), line);
    check(e1 == std::errc(), "the error names a line");
    std::string_view tail(after_line, rest.data() + rest.size() - after_line);
    check(tail.starts_with(" column "), "the error names a column");
    tail.remove_prefix(8);
    auto [end, e2] = std::from_chars(tail.data(), tail.data() + tail.size(), column);
    check(e2 == std::errc() && end == tail.data() + tail.size(), "the column closes the error");
    std::size_t lines = 1 + static_cast<std::size_t>(std::ranges::count(text, '\n'));
    check(line >= 1 && line <= lines, "the line is one of the text's");
    check(column <= text.size(), "the column lies within the text");
}

}  // namespace
}  // namespace tirva::fuzz

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace tirva;
    using tirva::fuzz::check;
    std::string_view text = fuzz::as_text(data, size);

    if (auto settings = parse_settings(text)) {
        auto again = parse_settings(json_text(settings_to_json(*settings), 2));
        check(again && *again == *settings, "written settings read back the same");
    } else {
        fuzz::check_position(settings.error(), text);
    }

    if (auto session = parse_session(text)) {
        auto again = parse_session(json_text(session_to_json(*session), 2));
        check(again && *again == *session, "a written session reads back the same");
    } else {
        fuzz::check_position(session.error(), text);
    }
    return 0;
}
