#include "api/backend_url.hpp"

#include <array>
#include <optional>

#include <curl/curl.h>

#include "common/handles.hpp"
#include "common/utf8.hpp"

namespace tirva {
namespace {

std::string_view strip_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

using CurlUrl = Handle<CURLU, curl_url_cleanup>;

// The host as the HTTP library will use it, or nothing when the text is no URL to it.
std::optional<std::string> url_host(std::string_view url) {
    CurlUrl handle(curl_url());
    if (!handle) return std::nullopt;
    if (curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
    std::string result(host);
    curl_free(host);
    return result;
}

// The address as the URL Standard prepares it (C0 controls and blanks gone from the ends, tabs and
// line breaks from everywhere), with the C0 controls and DEL left inside percent-encoded, as the
// Standard writes them in a user name or a path. The library refuses the raw text; prepared, it
// finds the host that the sign-up page's parser finds.
std::string as_the_standard_reads(std::string_view url) {
    const auto is_c0_or_blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!url.empty() && is_c0_or_blank(url.front())) url.remove_prefix(1);
    while (!url.empty() && is_c0_or_blank(url.back())) url.remove_suffix(1);
    static constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string out;
    for (char c : url) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (u < 0x20 || u == 0x7f) {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

bool is_loopback_http(std::string_view url) {
    static constexpr std::array<std::string_view, 3> kHosts = {"localhost", "127.0.0.1", "[::1]"};
    for (std::string_view host : kHosts) {
        std::string prefix = "http://" + std::string(host);
        if (!url.starts_with(prefix)) continue;
        std::string_view rest = url.substr(prefix.size());
        if (!rest.empty() && rest.front() != ':' && rest.front() != '/') continue;
        // A user-info part ("http://localhost:1@elsewhere/") moves the real host elsewhere, also
        // when a control character in it would keep the library from parsing the raw text.
        // An address that does not parse at all sends nothing, so it can stay.
        auto parsed = url_host(as_the_standard_reads(url));
        return !parsed || *parsed == host;
    }
    return false;
}

std::expected<std::string, std::string> normalize_backend_url(std::string_view input) {
    // Only the scheme is checked here. Anything else wrong with the address, a control character
    // inside it included, is kept as typed and fails the request as Network (the client builds
    // none from such an address).
    std::string_view text = strip_trailing_slashes(utf8::trim_white_space(input));
    if (is_loopback_http(text)) return std::string(text);
    if (text.starts_with("https://") && text.size() > 8) return std::string(text);
    return std::unexpected(std::string(kBackendUrlRefused));
}

std::string api_url(std::string_view base, std::string_view path) {
    return std::string(strip_trailing_slashes(base)) + std::string(path);
}

}  // namespace tirva
