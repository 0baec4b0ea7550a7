#include "api/host.hpp"

#include <arpa/inet.h>
#include <fribidi.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "common/glib_handles.hpp"
#include "common/utf8.hpp"

namespace tirva {
namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// The Standard's forbidden domain code points (ASCII only; the rest is IDNA's business).
bool forbidden_in_domain(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return true;
    switch (c) {
        case '#':
        case '%':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// One part of an IPv4 address: decimal, octal with a leading 0, or hexadecimal with 0x.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : part) {
        int digit = -1;
        if (is_ascii_digit(c))
            digit = c - '0';
        else if (radix == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (radix == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0 || digit >= radix) return std::nullopt;
        value = value * radix + static_cast<std::uint64_t>(digit);
        if (value > 0xffffffffULL) value = 0x100000000ULL;  // too large either way; stays large
    }
    return value;
}

bool ends_in_a_number(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty() && std::ranges::all_of(last, is_ascii_digit)) return true;
    return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    const std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xff, (address >> 16) & 0xff,
                       (address >> 8) & 0xff, address & 0xff);
}

// The Standard's IPv6 serialiser: lower-case hex pieces, the first longest run of two or more
// zero pieces written as "::", never a dotted IPv4 tail.
std::optional<std::string> parse_ipv6(std::string_view text) {
    std::array<unsigned char, 16> bytes{};
    if (::inet_pton(AF_INET6, std::string(text).c_str(), bytes.data()) != 1) return std::nullopt;
    std::array<unsigned, 8> pieces{};
    for (std::size_t i = 0; i < 8; ++i) pieces[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
    int best_start = -1, best_length = 1;
    for (int i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        out += fmt::format("{:x}", pieces[i]);
        if (i != 7) out += ':';
    }
    return out + "]";
}

constexpr char32_t kZwnj = 0x200C;
constexpr char32_t kZwj = 0x200D;

bool is_label_separator(char32_t c) {
    return c == U'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61;
}

// What nameprep maps to nothing (besides the two joiners, which UTS 46 keeps).
bool maps_to_nothing(char32_t c) {
    return c == 0x00AD || c == 0x034F || c == 0x1806 || (c >= 0x180B && c <= 0x180D) ||
           c == 0x200B || c == 0x2060 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF;
}

bool is_joiner(char32_t c) {
    return c == kZwnj || c == kZwj;
}

// RFC 3492 with the IDNA parameters.
std::string punycode(const std::u32string& label) {
    constexpr std::uint64_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
    auto digit = [](std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
    auto adapt = [&](std::uint64_t delta, std::uint64_t points, bool first) {
        delta = first ? delta / damp : delta / 2;
        delta += delta / points;
        std::uint64_t k = 0;
        while (delta > ((base - tmin) * tmax) / 2) {
            delta /= base - tmin;
            k += base;
        }
        return k + (base - tmin + 1) * delta / (delta + skew);
    };
    std::string out;
    for (char32_t c : label) {
        if (c < 0x80) out.push_back(static_cast<char>(c));
    }
    const std::uint64_t basic = out.size();
    std::uint64_t handled = basic;
    if (basic > 0) out.push_back('-');
    std::uint64_t n = 0x80, delta = 0, bias = 72;
    while (handled < label.size()) {
        std::uint64_t next = std::numeric_limits<std::uint64_t>::max();
        for (char32_t c : label) {
            if (c >= n && c < next) next = c;
        }
        delta += (next - n) * (handled + 1);
        n = next;
        for (char32_t c : label) {
            if (c < n) ++delta;
            if (c != n) continue;
            std::uint64_t q = delta;
            for (std::uint64_t k = base;; k += base) {
                const std::uint64_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
                if (q < t) break;
                out.push_back(digit(t + (q - t) % (base - t)));
                q = (q - t) / (base - t);
            }
            out.push_back(digit(q));
            bias = adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return out;
}

std::u32string decode(std::string_view text) {
    std::u32string out;
    for (std::size_t pos = 0; pos < text.size();) out.push_back(utf8::next(text, pos));
    return out;
}

std::string encode(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) utf8::append(out, c);
    return out;
}

std::optional<std::string> glib_ascii(const std::string& text) {
    GCharPtr ascii(g_hostname_to_ascii(text.c_str()));
    if (!ascii) return std::nullopt;
    return std::string(ascii.get());
}

// Lower case, compatibility forms folded, as nameprep maps a label; joiners pass through.
std::optional<std::u32string> map_label(const std::u32string& label) {
    std::u32string kept;
    for (char32_t c : label) {
        if (!maps_to_nothing(c)) kept.push_back(c);
    }
    const std::string text = encode(kept);
    GCharPtr lower(g_utf8_strdown(text.c_str(), -1));
    if (!lower) return std::nullopt;
    GCharPtr folded(g_utf8_normalize(lower.get(), -1, G_NORMALIZE_NFKC));
    if (!folded) return std::nullopt;
    GCharPtr again(g_utf8_strdown(folded.get(), -1));
    if (!again) return std::nullopt;
    return decode(again.get());
}

bool joining_type_is(char32_t c, std::initializer_list<FriBidiJoiningType> types) {
    const FriBidiJoiningType type = fribidi_get_joining_type(c);
    return std::ranges::find(types, type) != types.end();
}

// The CONTEXTJ rules of RFC 5892 (Appendix A.1 and A.2), which UTS 46 applies with CheckJoiners:
// either joiner may follow a virama; a ZWNJ may also stand between a left- or dual-joining
// character and a right- or dual-joining one, with only transparent characters around it.
bool joiners_allowed(const std::u32string& label) {
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (!is_joiner(label[i])) continue;
        if (i > 0 && g_unichar_combining_class(label[i - 1]) == 9) continue;
        if (label[i] == kZwj) return false;
        std::size_t before = i;
        while (before > 0 && joining_type_is(label[before - 1], {FRIBIDI_JOINING_TYPE_T})) {
            --before;
        }
        if (before == 0 ||
            !joining_type_is(label[before - 1], {FRIBIDI_JOINING_TYPE_L, FRIBIDI_JOINING_TYPE_D})) {
            return false;
        }
        std::size_t after = i + 1;
        while (after < label.size() && joining_type_is(label[after], {FRIBIDI_JOINING_TYPE_T})) {
            ++after;
        }
        if (after == label.size() ||
            !joining_type_is(label[after], {FRIBIDI_JOINING_TYPE_R, FRIBIDI_JOINING_TYPE_D})) {
            return false;
        }
    }
    return true;
}

// One label holding a joiner. GLib's conversion follows IDNA 2003 and drops joiners, which would
// turn "a\u200db" into "ab", another host; UTS 46 as the Standard uses it keeps a joiner where the
// rules above allow it and fails the host otherwise. The rest of the label must map exactly as
// GLib maps it, so the two paths cannot disagree on anything but the joiners.
std::optional<std::string> label_with_joiners(const std::u32string& label) {
    auto mapped = map_label(label);
    // A compatibility form that folds into a dot would split the label: not worth the trouble.
    if (!mapped || std::ranges::any_of(*mapped, is_label_separator) || !joiners_allowed(*mapped)) {
        return std::nullopt;
    }
    std::u32string without;
    for (char32_t c : *mapped) {
        if (!is_joiner(c)) without.push_back(c);
    }
    auto glib = glib_ascii(encode(label));
    if (!glib) return std::nullopt;
    const bool ascii = std::ranges::all_of(without, [](char32_t c) { return c < 0x80; });
    if (*glib != (ascii ? encode(without) : "xn--" + punycode(without))) return std::nullopt;
    return "xn--" + punycode(*mapped);
}

// The domain in ASCII: GLib's conversion, label by label where a joiner needs the rule above.
std::optional<std::string> domain_to_ascii(std::string_view host) {
    const std::u32string text = decode(host);
    if (std::ranges::none_of(text, is_joiner)) return glib_ascii(std::string(host));
    std::string out;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        while (end < text.size() && !is_label_separator(text[end])) ++end;
        const std::u32string label = text.substr(start, end - start);
        auto ascii = std::ranges::any_of(label, is_joiner) ? label_with_joiners(label)
                     : label.empty()                       ? std::optional<std::string>("")
                                                           : glib_ascii(encode(label));
        if (!ascii) return std::nullopt;
        out += *ascii;
        if (end == text.size()) return out;
        out += '.';
        start = end + 1;
    }
}

}  // namespace

std::optional<std::string> parse_special_host(std::string_view host) {
    if (host.empty()) return std::nullopt;
    // GLib's parser hands an IPv6 literal over without its brackets; nothing else holds ":".
    if (host.find(':') != std::string_view::npos) return parse_ipv6(host);
    const auto ascii = domain_to_ascii(host);
    if (!ascii || ascii->empty()) return std::nullopt;
    const std::string_view domain(*ascii);
    if (std::ranges::any_of(domain, forbidden_in_domain)) return std::nullopt;
    if (ends_in_a_number(domain)) return parse_ipv4(domain);
    return std::string(domain);
}

}  // namespace tirva
