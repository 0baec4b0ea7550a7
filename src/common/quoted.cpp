#include "common/quoted.hpp"

namespace tirva {
namespace {

std::string quote_with(std::string_view text, char quote) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back(quote);
    for (char c : text) {
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c == quote) out.push_back('\\');
                out.push_back(c);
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
