#include "commands/origin.hpp"

#include <glib.h>

#include <fmt/format.h>

#include "api/host.hpp"
#include "common/glib_handles.hpp"
#include "common/handles.hpp"

namespace tirva::commands {

using GUriPtr = Handle<GUri, g_uri_unref>;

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
    // A NUL is a forbidden host code point, and GLib would read the address only up to it.
    if (host_port.empty() || host_port.find('\0') != std::string::npos) return std::nullopt;

    const std::string rebuilt = scheme + "://" + host_port;
    GError* error = nullptr;
    // Not as a DNS name: GLib would convert an international host itself, by rules that drop
    // joiners, before the host rules below could see it.
    GUriPtr uri(g_uri_parse(rebuilt.c_str(), G_URI_FLAGS_NON_DNS, &error));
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
