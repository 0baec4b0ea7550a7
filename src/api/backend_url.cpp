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
        auto parsed = url_host(url);
        return !parsed || *parsed == host;
    }
    return false;
}

std::expected<std::string, std::string> normalize_backend_url(std::string_view input) {
    std::string_view text = strip_trailing_slashes(utf8::trim_white_space(input));
    // Blanks and line breaks at the ends are trimmed above; a control character anywhere else is
    // no part of an address anybody meant, and the C layers below would cut the text at a NUL
    // and send the request to a shorter address than the one shown.
    if (utf8::has_control(text)) return std::unexpected(std::string(kBackendUrlRefused));
    if (is_loopback_http(text)) return std::string(text);
    if (text.starts_with("https://") && text.size() > 8) return std::string(text);
    return std::unexpected(std::string(kBackendUrlRefused));
}

std::string api_url(std::string_view base, std::string_view path) {
    return std::string(strip_trailing_slashes(base)) + std::string(path);
}

}  // namespace tirva
