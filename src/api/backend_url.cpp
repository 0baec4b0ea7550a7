#include "api/backend_url.hpp"

#include <array>

#include "api/server_url.hpp"
#include "common/utf8.hpp"

namespace tirva {
namespace {

std::string_view strip_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

}  // namespace

bool is_loopback_http(std::string_view url) {
    static constexpr std::array<std::string_view, 3> kHosts = {"localhost", "127.0.0.1", "[::1]"};
    for (std::string_view host : kHosts) {
        std::string prefix = "http://" + std::string(host);
        if (!url.starts_with(prefix)) continue;
        std::string_view rest = url.substr(prefix.size());
        if (!rest.empty() && rest.front() != ':' && rest.front() != '/') continue;
        // A user-info part ("http://localhost:1@elsewhere/") moves the real host elsewhere.
        // An address that does not parse at all sends nothing, so it can stay.
        auto parsed = parse_server_url(url);
        return !parsed || parsed->host == host;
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
    // Joined to a base that is no URL, a path could make one with a host of its own ("https:"
    // and "/api/..." name the host "api"); such a base names no server.
    if (!parse_server_url(base)) return {};
    return std::string(strip_trailing_slashes(base)) + std::string(path);
}

}  // namespace tirva
