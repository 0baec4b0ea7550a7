#include "commands/origin.hpp"

#include <arpa/inet.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "common/handles.hpp"
#include "shell/gobject.hpp"

namespace tirva::commands {
namespace {

using GUriPtr = Handle<GUri, g_uri_unref>;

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

}  // namespace

std::optional<std::string> parse_special_host(std::string_view host) {
    if (host.empty()) return std::nullopt;
    // GLib's parser hands an IPv6 literal over without its brackets; nothing else holds ":".
    if (host.find(':') != std::string_view::npos) return parse_ipv6(host);
    const std::string text(host);
    shell::GCharPtr ascii(g_hostname_to_ascii(text.c_str()));
    if (!ascii || !*ascii) return std::nullopt;
    const std::string_view domain(ascii.get());
    if (std::ranges::any_of(domain, forbidden_in_domain)) return std::nullopt;
    if (ends_in_a_number(domain)) return parse_ipv4(domain);
    return std::string(domain);
}

std::optional<std::string> url_origin(std::string_view url) {
    // The Standard's preparation: no leading or trailing C0 control or space, no tab or line
    // feed anywhere.
    while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
    while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
    std::string input;
    for (char c : url) {
        if (c != '\t' && c != '\n' && c != '\r') input += c;
    }

    const auto colon = input.find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string scheme = input.substr(0, colon);
    for (auto& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
    if (scheme != "https" && scheme != "http") return std::nullopt;

    // Special schemes: any run of "/" and "\" starts the authority, which ends at the next
    // "/", "\", "?" or "#". Only the authority matters for the origin.
    std::size_t start = colon + 1;
    while (start < input.size() && (input[start] == '/' || input[start] == '\\')) ++start;
    const auto end = input.find_first_of("/\\?#", start);
    const std::string authority = input.substr(start, end == std::string::npos ? end : end - start);
    // The last "@" ends the user information, as the Standard reads it.
    const auto at = authority.rfind('@');
    const std::string host_port = at == std::string::npos ? authority : authority.substr(at + 1);
    if (host_port.empty()) return std::nullopt;

    const std::string rebuilt = scheme + "://" + host_port;
    GError* error = nullptr;
    GUriPtr uri(g_uri_parse(rebuilt.c_str(), G_URI_FLAGS_NONE, &error));
    if (!uri) {
        g_clear_error(&error);
        return std::nullopt;
    }
    const char* raw_host = g_uri_get_host(uri.get());
    if (!raw_host) return std::nullopt;
    auto host = parse_special_host(raw_host);
    if (!host) return std::nullopt;

    std::string origin = scheme + "://" + *host;
    const int port = g_uri_get_port(uri.get());
    const int default_port = scheme == "https" ? 443 : 80;
    if (port >= 0 && port != default_port) origin += fmt::format(":{}", port);
    return origin;
}

}  // namespace tirva::commands
