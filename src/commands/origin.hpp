// The origin of a server address as the WHATWG URL Standard serialises it, for the two special
// schemes the server may use: "https://host[:port]" with the host in the form the URL parser
// leaves it (a domain in lower-case ASCII, an IPv4 address in dotted decimal, an IPv6 address in
// square brackets, compressed) and the port only when it is not the scheme's default. GLib's URI
// parser splits the address; the host rules are those of api/host.hpp.
// Pure, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tirva::commands {

// Nothing when the address is not an http or https URL with a valid host.
std::optional<std::string> url_origin(std::string_view url);

}  // namespace tirva::commands
