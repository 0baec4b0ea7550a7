/*
 * Decodes and encodes UTF-8. The functions that read a text all step through it with next, which
 * moves pos forward by at least one byte even on malformed input, so their loops end. Callers keep
 * pos below the size of the text, since next reads the first byte without a check.
 */
#include "common/utf8.hpp"

namespace tirva::utf8 {

char32_t next(std::string_view text, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int extra;
    char32_t c;
    char32_t min;
    // C0 and C1 could only start overlong forms, so they fall through to the malformed case, as do
    // stray continuation bytes and F5 to FF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1, c = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2, c = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3, c = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    std::size_t i = pos + 1;
    for (int k = 0; k < extra; ++k, ++i) {
        if (i >= text.size() || (byte(i) & 0xC0) != 0x80) {
            // Stops at the byte that does not fit rather than after it, so that byte is decoded
            // afresh: E2 82 41 gives U+FFFD and then "A".
            pos = i;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        c = (c << 6) | (byte(i) & 0x3F);
    }
    pos = i;
    // Rejects overlong forms, surrogates and values past U+10FFFF. The sequence has been consumed
    // whole, so E0 80 80 gives a single U+FFFD.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
    return c;
}

std::vector<char32_t> decode(std::string_view text) {
    std::vector<char32_t> out;
    // Enough for any text, as each value uses up at least one byte.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) out.push_back(next(text, pos));
    return out;
}

// Expects a scalar value, as next returns it; the range is not checked here.
void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode(char32_t c) {
    std::string s;
    append(s, c);
    return s;
}

std::size_t count_scalars(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size(); ++n) next(text, pos);
    return n;
}

bool is_valid(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t start = pos;
        // U+FFFD may also stand in the text itself, which is valid; its own three bytes tell it
        // from a replaced sequence.
        if (next(text, pos) == 0xFFFD && text.substr(start, pos - start) != "\xEF\xBF\xBD") {
            return false;
        }
    }
    return true;
}

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool has_control(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (is_control(next(text, pos))) return true;
    }
    return false;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t pos = begin;
        if (!is_white_space(next(text, pos))) break;
        begin = pos;
    }
    // Goes forward to the end, since next only decodes in that direction, and notes where the last
    // other character stopped. For "  a b " begin is 2 and end goes from 3 to 5, giving "a b"; a
    // text of white space alone gives an empty view.
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < text.size();) {
        if (!is_white_space(next(text, pos))) end = pos;
    }
    return text.substr(begin, end - begin);
}

}  // namespace tirva::utf8
