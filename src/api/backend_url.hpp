// Server addresses: the check of an address the user typed, the rule for plain HTTP, and the
// joining of a base address with a request path. The address itself is read by
// parse_server_url (api/server_url.hpp). Pure functions, any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tirva {

inline constexpr std::string_view kBackendUrlRefused =
    "The server address must start with https:// (http:// is only allowed for localhost).";

// Trims Unicode white space and every trailing "/", then accepts an "https://" address with
// something after the scheme, or a plain HTTP address on this machine (see below). The result is
// what the callers store and use; a refusal carries kBackendUrlRefused.
std::expected<std::string, std::string> normalize_backend_url(std::string_view input);

// Whether `url` is "http://localhost", "http://127.0.0.1" or "http://[::1]", alone or followed by
// ":" or "/", and its host really is that one (so "http://localhost:1@elsewhere" is not).
bool is_loopback_http(std::string_view url);

// The base without its trailing "/" characters, then the path ("/api/…"), so that a server
// living under a path prefix works. Empty, which names no server, when the base is no http or
// https URL.
std::string api_url(std::string_view base, std::string_view path);

}  // namespace tirva
