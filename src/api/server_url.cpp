#include "api/server_url.hpp"

#include <arpa/inet.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "common/handles.hpp"
#include "common/utf8.hpp"

namespace tirva {
namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

int hex_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The Standard's percent-encode sets, for one byte of UTF-8: every byte of a non-ASCII code
// point is in all of them.
enum class EncodeSet { kFragment, kSpecialQuery, kPath, kUserinfo };

bool in_set(unsigned char u, EncodeSet set) {
    if (u < 0x20 || u > 0x7e) return true;
    const auto in = [u](std::string_view chars) {
        return chars.find(static_cast<char>(u)) != chars.npos;
    };
    switch (set) {
        case EncodeSet::kFragment:
            return in(" \"<>`");
        case EncodeSet::kSpecialQuery:
            return in(" \"#<>'");
        case EncodeSet::kPath:
            return in(" \"#<>?`{}");
        case EncodeSet::kUserinfo:
            return in(" \"#<>?`{}/:;=@[\\]^|");
    }
    return true;
}

void append_encoded(std::string& out, char c, EncodeSet set) {
    static constexpr std::string_view kHex = "0123456789ABCDEF";
    const auto u = static_cast<unsigned char>(c);
    if (!in_set(u, set)) {
        out += c;
        return;
    }
    out += '%';
    out += kHex[u >> 4];
    out += kHex[u & 0xf];
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The forbidden domain code points (the ASCII ones; UTS 46 has judged the rest).
bool forbidden_in_domain(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return true;
    return std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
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
        const int digit = hex_value(c);
        if (digit < 0 || digit >= radix) return std::nullopt;
        value = value * radix + static_cast<std::uint64_t>(digit);
        if (value > 0xffffffffULL) value = 0x100000000ULL;  // too large either way; stays large
    }
    return value;
}

// Looks at the last label only (one empty label after a final dot aside), so that a name of many
// labels costs no list of them.
bool ends_in_a_number(std::string_view host) {
    if (host.ends_with('.')) host.remove_suffix(1);
    const auto last = host.substr(host.rfind('.') + 1);
    if (!last.empty() && std::ranges::all_of(last, is_ascii_digit)) return true;
    return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    if (host.ends_with('.')) host.remove_suffix(1);
    if (std::ranges::count(host, '.') > 3) return std::nullopt;
    const auto parts = split_dots(host);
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
// zero pieces written as "::", never a dotted IPv4 tail. The C library reads the same forms as
// the Standard's IPv6 parser, up to a NUL, which no host may hold anyway.
std::optional<std::string> parse_ipv6(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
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

using Uts46 = Handle<UIDNA, uidna_close>;

// ICU's UTS 46 with the Standard's options for domain to ASCII (beStrict false): nontransitional,
// CheckBidi and CheckJoiners on, UseSTD3ASCIIRules off.
const UIDNA* uts46() {
    static const Uts46 handle = [] {
        UErrorCode status = U_ZERO_ERROR;
        Uts46 opened(uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                         UIDNA_NONTRANSITIONAL_TO_ASCII |
                                         UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                     &status));
        return U_SUCCESS(status) ? std::move(opened) : Uts46();
    }();
    return handle.get();
}

// ICU always checks hyphens and DNS lengths; the Standard turns both checks off, so those
// findings are no errors here.
constexpr std::uint32_t kIgnoredErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

using Convert = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*,
                            UErrorCode*);

// One call of ICU's conversion to ASCII or to Unicode; nothing on an error that counts.
std::optional<std::string> uts46_convert(Convert convert, std::string_view text) {
    const UIDNA* idna = uts46();
    // ICU counts in int32_t; no address the program keeps comes near.
    if (!idna || text.size() > (1U << 28)) return std::nullopt;
    std::string out(text.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length =
            convert(idna, text.data(), static_cast<int32_t>(text.size()), out.data(),
                    static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::nullopt;
}

// Whether the text holds a right-to-left or Arabic-number character, which makes the domain a
// Bidi domain name: then every label must pass the Bidi rule.
bool has_bidi_character(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        switch (u_charDirection(static_cast<UChar32>(utf8::next(text, pos)))) {
            case U_RIGHT_TO_LEFT:
            case U_RIGHT_TO_LEFT_ARABIC:
            case U_ARABIC_NUMBER:
                return true;
            default:
                break;
        }
    }
    return false;
}

// ICU's normaliser for UTS 46: the mapping table folded into the data of a Normalizer2, which
// its UTS 46 implementation runs over a name before it splits it into labels.
const UNormalizer2* uts46_mapping() {
    static const UNormalizer2* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UNormalizer2* found = unorm2_getInstance(nullptr, "uts46", UNORM2_COMPOSE, &status);
        return U_SUCCESS(status) ? found : nullptr;
    }();
    return instance;
}

// ICU encodes at most 1000 UTF-16 units as one label of Punycode: a longer label that is not all
// ASCII fails the whole conversion. Composing gathers at most this many code points of a
// decomposed text into one.
constexpr std::size_t kPunycodeLimit = 1000;
constexpr std::size_t kLongestDecomposition = 4;

// Names longer than this go to ICU in groups of labels of at most this length (a longer label on
// its own).
constexpr std::size_t kGroup = 4096;

// A long name mapped as ICU maps it before its checks, short of composing: every code point
// replaced by its mapping (decomposed), and every run of combining marks put in canonical order.
// ICU orders a run by inserting each mark into place, in time that grows with the square of the
// run; a stable sort by combining class gives the same order in n log n. On this form ICU's own
// normalisation only composes, and it answers as for the name as typed, because every code point
// of a mapping maps to itself. The mapping also turns the other full stops (U+3002, U+FF0E,
// U+FF61) into ".", so that the labels can be found by that one character.
// The mapped text goes to `group` as it is made, in groups of whole labels, each dot between two
// groups belonging to neither, so that no more than a group or a label is held at a time.
// False as soon as `group` is, and where ICU refuses the name in any case: text that is not UTF-8
// (ICU reads such bytes as U+FFFD, which no domain may hold), and a label that is not all ASCII
// and so long that even composed it cannot go to Punycode (refused here, it costs neither the
// memory of its mapping nor ICU's time).
bool for_each_mapped_group(std::string_view domain,
                           const std::function<bool(std::string_view)>& group) {
    const UNormalizer2* mapping = uts46_mapping();
    if (!mapping || !utf8::is_valid(domain)) return false;
    // The labels of the group so far, a dot, and the label being mapped.
    std::string held;
    std::size_t group_end = 0;  // where the group's labels end in `held`
    bool group_started = false;
    std::vector<std::pair<std::uint8_t, char32_t>> marks;  // combining class, code point
    std::size_t label_length = 0;  // code points of the label so far, decomposed
    bool label_ascii = true;
    const auto end_marks = [&] {
        if (marks.size() > 1) {
            std::ranges::stable_sort(marks, {}, &std::pair<std::uint8_t, char32_t>::first);
        }
        for (const auto& mark : marks) utf8::append(held, mark.second);
        marks.clear();
    };
    // A label is whole: it joins the group, or, too long for it, begins the next one.
    const auto end_label = [&] {
        if (group_started && held.size() > kGroup) {
            if (!group(std::string_view(held).substr(0, group_end))) return false;
            held.erase(0, group_end + 1);
        }
        group_started = true;
        group_end = held.size();
        return true;
    };
    const auto put = [&](char32_t c) {
        const auto combining_class = unorm2_getCombiningClass(mapping, static_cast<UChar32>(c));
        if (combining_class != 0) {
            marks.emplace_back(combining_class, c);
        } else {
            end_marks();
            if (c == '.' && !end_label()) return false;
            utf8::append(held, c);
        }
        label_length = c == '.' ? 0 : label_length + 1;
        label_ascii = c == '.' || (label_ascii && c < 0x80);
        return label_ascii || label_length <= kLongestDecomposition * kPunycodeLimit;
    };
    for (std::size_t pos = 0; pos < domain.size();) {
        const char32_t c = utf8::next(domain, pos);
        if (c < 0x80) {
            if (!put(static_cast<char32_t>(ascii_lower(static_cast<char>(c))))) return false;
            continue;
        }
        // The longest mapping has 18 code points.
        std::array<UChar, 64> buffer;
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = unorm2_getDecomposition(mapping, static_cast<UChar32>(c),
                                                       buffer.data(), buffer.size(), &status);
        if (U_FAILURE(status) || length < 0) {
            if (!put(c)) return false;  // maps to itself
            continue;
        }
        for (int32_t i = 0; i < length;) {
            UChar32 mapped;
            U16_NEXT(buffer.data(), i, length, mapped);
            if (!put(static_cast<char32_t>(mapped))) return false;
        }
    }
    end_marks();
    return end_label() && group(held);
}

// The Standard's domain to ASCII (UTS 46 ToASCII), in time proportional to the domain's length.
// ICU writes each label's conversion into the middle of the whole domain, moving the rest of it
// every time, which costs time in the square of the length for a long name of many labels. So a
// long name is mapped here, and its labels go to ICU in groups of bounded size, split at the
// dots, where ICU splits them too. The one rule that looks past a label is the Bidi rule: when
// any group holds a right-to-left character, every group is mapped again and checked behind a
// right-to-left label (mapping twice costs less than holding every group).
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    if (domain.size() <= kGroup) return uts46_convert(uidna_nameToASCII_UTF8, domain);
    std::string out;
    bool first = true;
    bool bidi_domain = false;
    const bool converted = for_each_mapped_group(domain, [&](std::string_view group) {
        auto ascii = uts46_convert(uidna_nameToASCII_UTF8, group);
        if (!ascii) return false;
        if (!first) out += '.';
        first = false;
        out += *ascii;
        if (!bidi_domain) {
            auto unicode = uts46_convert(uidna_nameToUnicodeUTF8, group);
            bidi_domain = unicode && has_bidi_character(*unicode);
        }
        return true;
    });
    if (!converted) return std::nullopt;
    if (bidi_domain && !for_each_mapped_group(domain, [](std::string_view group) {
            return uts46_convert(uidna_nameToASCII_UTF8, "\u05d0." + std::string(group))
                .has_value();
        })) {
        return std::nullopt;
    }
    return out;
}

// The host parser for a special scheme.
std::optional<std::string> parse_host(std::string_view input) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']') || input.size() < 2) return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    const auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii || ascii->empty() || std::ranges::any_of(*ascii, forbidden_in_domain)) {
        return std::nullopt;
    }
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

bool is_single_dot(std::string_view segment) {
    return segment == "." || segment == "%2e" || segment == "%2E";
}

bool is_double_dot(std::string_view segment) {
    if (segment.size() < 2 || segment.size() > 6) return false;
    std::string lower(segment);
    std::ranges::transform(lower, lower.begin(), ascii_lower);
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// The serialised path from the raw text after the authority (up to "?" or "#"): segments split
// at "/" or "\", each percent-encoded, "." and ".." segments resolved.
std::string parse_path(std::string_view text) {
    std::vector<std::string> segments;
    std::string buffer;
    // The path start state: a leading "/" or "\" opens the path and is not part of a segment.
    std::size_t i = 0;
    if (!text.empty() && (text[0] == '/' || text[0] == '\\')) i = 1;
    for (;; ++i) {
        const bool end = i == text.size();
        if (end || text[i] == '/' || text[i] == '\\') {
            if (is_double_dot(buffer)) {
                if (!segments.empty()) segments.pop_back();
                if (end) segments.emplace_back();
            } else if (is_single_dot(buffer)) {
                if (end) segments.emplace_back();
            } else {
                segments.push_back(std::move(buffer));
            }
            buffer.clear();
            if (end) break;
        } else {
            append_encoded(buffer, text[i], EncodeSet::kPath);
        }
    }
    std::string path;
    for (const auto& segment : segments) {
        path += '/';
        path += segment;
    }
    return path.empty() ? "/" : path;
}

}  // namespace

std::string ServerUrl::origin() const {
    std::string out = scheme + "://" + host;
    if (port) out += fmt::format(":{}", *port);
    return out;
}

std::string ServerUrl::href() const {
    std::string out = scheme + "://";
    if (!username.empty() || !password.empty()) {
        out += username;
        if (!password.empty()) out += ":" + password;
        out += '@';
    }
    out += host;
    if (port) out += fmt::format(":{}", *port);
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::optional<ServerUrl> parse_server_url(std::string_view raw) {
    if (!utf8::is_valid(raw)) return std::nullopt;
    // No C0 control or space at either end, no tab or line break anywhere.
    const auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!raw.empty() && c0_or_space(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && c0_or_space(raw.back())) raw.remove_suffix(1);
    std::string input;
    input.reserve(raw.size());
    for (char c : raw) {
        if (c != '\t' && c != '\n' && c != '\r') input += c;
    }
    const std::string_view text = input;

    // Scheme: an ASCII letter, then letters, digits, "+", "-" or "."; only the two special
    // schemes the server may use are read further.
    if (text.empty() || !is_ascii_alpha(text[0])) return std::nullopt;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    ServerUrl url;
    for (char c : text.substr(0, colon)) url.scheme += ascii_lower(c);
    if (url.scheme != "http" && url.scheme != "https") return std::nullopt;

    // Any run of "/" and "\" opens the authority, which ends at the next "/", "\", "?" or "#".
    std::size_t start = colon + 1;
    while (start < text.size() && (text[start] == '/' || text[start] == '\\')) ++start;
    const auto end = std::min(text.find_first_of("/\\?#", start), text.size());
    std::string_view authority = text.substr(start, end - start);

    // The last "@" ends the user information; an earlier one belongs to it.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        if (authority.empty()) return std::nullopt;
        const auto split = userinfo.find(':');
        for (char c : userinfo.substr(0, split))
            append_encoded(url.username, c, EncodeSet::kUserinfo);
        if (split != std::string_view::npos) {
            for (char c : userinfo.substr(split + 1)) {
                append_encoded(url.password, c, EncodeSet::kUserinfo);
            }
        }
    }

    // The host ends at a ":" outside square brackets.
    std::size_t host_end = authority.size();
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') in_brackets = true;
        if (authority[i] == ']') in_brackets = false;
        if (authority[i] == ':' && !in_brackets) {
            host_end = i;
            break;
        }
    }
    const std::string_view host_text = authority.substr(0, host_end);
    if (host_text.empty()) return std::nullopt;
    auto host = parse_host(host_text);
    if (!host) return std::nullopt;
    url.host = std::move(*host);

    if (host_end < authority.size()) {
        const std::string_view digits = authority.substr(host_end + 1);
        if (!std::ranges::all_of(digits, is_ascii_digit)) return std::nullopt;
        if (!digits.empty()) {
            std::uint32_t port = 0;
            for (char c : digits) {
                port = port * 10 + static_cast<std::uint32_t>(c - '0');
                if (port > 65535) return std::nullopt;
            }
            if (port != (url.scheme == "https" ? 443U : 80U)) {
                url.port = static_cast<std::uint16_t>(port);
            }
        }
    }

    std::string_view rest = text.substr(end);
    const auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
        url.fragment.emplace();
        for (char c : rest.substr(hash + 1)) append_encoded(*url.fragment, c, EncodeSet::kFragment);
        rest = rest.substr(0, hash);
    }
    const auto question = rest.find('?');
    if (question != std::string_view::npos) {
        url.query.emplace();
        for (char c : rest.substr(question + 1)) {
            append_encoded(*url.query, c, EncodeSet::kSpecialQuery);
        }
        rest = rest.substr(0, question);
    }
    url.path = parse_path(rest);
    return url;
}

}  // namespace tirva
