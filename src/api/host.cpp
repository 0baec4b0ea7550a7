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

// RFC 3492 with the IDNA parameters, shared by the encoder and the decoder.
namespace puny {
constexpr std::uint64_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;

std::uint64_t adapt(std::uint64_t delta, std::uint64_t points, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint64_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
        delta /= base - tmin;
        k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
}
}  // namespace puny

std::string punycode(const std::u32string& label) {
    using namespace puny;
    auto digit = [](std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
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

bool is_ascii(std::u32string_view text) {
    return std::ranges::all_of(text, [](char32_t c) { return c < 0x80; });
}

// RFC 3492 decoding with the IDNA parameters; nothing for text that is no Punycode or that names
// no Unicode scalar value.
std::optional<std::u32string> punycode_decode(std::string_view text) {
    using namespace puny;
    constexpr std::uint64_t kLimit = 0x10FFFF, kBound = std::uint64_t{1} << 40;
    auto digit_of = [](char c) -> std::optional<std::uint64_t> {
        if (c >= 'a' && c <= 'z') return static_cast<std::uint64_t>(c - 'a');
        if (c >= 'A' && c <= 'Z') return static_cast<std::uint64_t>(c - 'A');
        if (c >= '0' && c <= '9') return static_cast<std::uint64_t>(c - '0' + 26);
        return std::nullopt;
    };
    std::u32string out;
    std::size_t pos = 0;
    // The basic code points come before the last "-"; without one, or with nothing before it,
    // every character is a digit.
    if (const auto delimiter = text.rfind('-');
        delimiter != std::string_view::npos && delimiter > 0) {
        for (char c : text.substr(0, delimiter)) {
            if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
            out.push_back(static_cast<unsigned char>(c));
        }
        pos = delimiter + 1;
    }
    std::uint64_t n = 0x80, i = 0, bias = 72;
    while (pos < text.size()) {
        const std::uint64_t old_i = i;
        std::uint64_t weight = 1;
        for (std::uint64_t k = base;; k += base) {
            if (pos == text.size()) return std::nullopt;
            const auto digit = digit_of(text[pos++]);
            if (!digit) return std::nullopt;
            i += *digit * weight;
            // Far past any value that can still name a code point; the sums stay exact.
            if (i > kBound) return std::nullopt;
            const std::uint64_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
            if (*digit < t) break;
            weight *= base - t;
            if (weight > kBound) return std::nullopt;
        }
        const std::uint64_t length = out.size() + 1;
        bias = adapt(i - old_i, length, old_i == 0);
        n += i / length;
        i %= length;
        if (n > kLimit || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
        ++i;
    }
    return out;
}

std::optional<std::string> glib_ascii(const std::string& text) {
    GCharPtr ascii(g_hostname_to_ascii(text.c_str()));
    if (!ascii) return std::nullopt;
    return std::string(ascii.get());
}

// Lower case, compatibility forms folded, as nameprep maps a domain; joiners pass through.
std::optional<std::u32string> map_text(const std::u32string& text) {
    std::u32string kept;
    for (char32_t c : text) {
        if (!maps_to_nothing(c)) kept.push_back(c);
    }
    const std::string utf8_text = encode(kept);
    GCharPtr lower(g_utf8_strdown(utf8_text.c_str(), -1));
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

bool begins_with_mark(const std::u32string& label) {
    if (label.empty()) return false;
    switch (g_unichar_type(label.front())) {
        case G_UNICODE_NON_SPACING_MARK:
        case G_UNICODE_SPACING_MARK:
        case G_UNICODE_ENCLOSING_MARK:
            return true;
        default:
            return false;
    }
}

// No label of a DNS name is longer in its ASCII form, whose length is at least the number of
// its code points; GLib refuses longer international labels itself. Checking first keeps the
// quadratic Punycode steps to short labels.
constexpr std::size_t kMaxLabel = 63;

// One label of the mapped domain in its Unicode form, checked by the validity criteria of UTS 46
// as the URL Standard sets them, and written in ASCII. An ASCII label passes as it stands (the
// forbidden characters are the caller's business). GLib's conversion follows IDNA 2003: it drops
// joiners, which would turn "a\u200db" into "ab", another host, and knows nothing of a leading
// mark. So those two rules are checked here, and GLib, which finds the code points that no
// label may hold, is given the label without its joiners: it must write that exactly as this
// code does, so the two cannot disagree on anything but the joiners.
std::optional<std::string> unicode_label_to_ascii(const std::u32string& label) {
    if (is_ascii(label)) return encode(label);
    if (label.size() > kMaxLabel || begins_with_mark(label) || !joiners_allowed(label)) {
        return std::nullopt;
    }
    std::u32string without;
    for (char32_t c : label) {
        if (!is_joiner(c)) without.push_back(c);
    }
    auto glib = glib_ascii(encode(without));
    if (!glib || *glib != (is_ascii(without) ? encode(without) : "xn--" + punycode(without))) {
        return std::nullopt;
    }
    return "xn--" + punycode(label);
}

// One label of the mapped domain. A label in ASCII form ("xn--" and Punycode) is decoded and
// must then be a label that mapping leaves as it is (no capital, no soft hyphen, no
// compatibility form) and that is not plain ASCII; it then passes the same checks as a label
// typed in Unicode and is written anew, so both forms of one host reach one answer.
std::optional<std::string> label_to_ascii(const std::u32string& label) {
    if (!label.starts_with(U"xn--")) return unicode_label_to_ascii(label);
    if (label.size() > kMaxLabel || !is_ascii(label)) return std::nullopt;
    auto decoded = punycode_decode(encode(std::u32string_view(label).substr(4)));
    if (!decoded || is_ascii(*decoded) || map_text(*decoded) != decoded) return std::nullopt;
    return unicode_label_to_ascii(*decoded);
}

// The domain in ASCII, as UTS 46 does it: the whole domain mapped, then split into labels, each
// checked and converted.
std::optional<std::string> domain_to_ascii(std::string_view host) {
    const auto mapped = map_text(decode(host));
    if (!mapped) return std::nullopt;
    std::string out;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        while (end < mapped->size() && !is_label_separator((*mapped)[end])) ++end;
        auto ascii = label_to_ascii(mapped->substr(start, end - start));
        if (!ascii) return std::nullopt;
        out += *ascii;
        if (end == mapped->size()) return out;
        out += '.';
        start = end + 1;
    }
}

}  // namespace

std::optional<std::string> parse_special_host(std::string_view host) {
    // A NUL is a forbidden host code point, and the C functions below would end the host there.
    if (host.empty() || host.find('\0') != std::string_view::npos) return std::nullopt;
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
