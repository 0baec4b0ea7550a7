// The host of a server address as the WHATWG URL Standard's host parser leaves it, for the
// special schemes: a domain in lower-case ASCII (international names through UTS 46 as GLib's
// g_hostname_to_ascii does it, with the joiner and leading-mark rules that GLib lacks, and labels
// typed in ASCII form decoded and held to the same rules), an IPv4 address in dotted decimal, an
// IPv6 address (without a zone) in square brackets, compressed. The sign-up address and the HTTP
// client both take the host from here, so a request goes to the host the page names.
// Pure, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tirva {

// `host` is already percent-decoded; an IPv6 literal comes without its brackets. Nothing when the
// Standard's host parser fails on it.
std::optional<std::string> parse_special_host(std::string_view host);

}  // namespace tirva
