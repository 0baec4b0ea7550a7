/*
 * Builds the quoted form by decoding the text one scalar value at a time and writing each back,
 * escaped or unchanged. Both public functions use the same loop and differ only in the quote they
 * pass.
 */
#include "common/quoted.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace tirva {
namespace {

std::string quote_with(std::string_view text, char quote) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back(quote);
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = utf8::next(text, pos);
        switch (c) {
            case U'\t':
                out += "\\t";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\\':
                out += "\\\\";
                break;
            default:
                if (utf8::is_control(c)) {
                    // Raw, these would reach a terminal that shows the log as commands.
                    out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c));
                    break;
                }
                // Only the surrounding quote is escaped: an apostrophe stays bare in quoted but
                // gets a backslash in quoted_char.
                if (c == static_cast<unsigned char>(quote)) out.push_back('\\');
                utf8::append(out, c);
        }
    }
    out.push_back(quote);
    return out;
}

}  // namespace

std::string quoted(std::string_view text) {
    return quote_with(text, '"');
}
std::string quoted_char(std::string_view ch) {
    return quote_with(ch, '\'');
}

}  // namespace tirva
