// A server address read once, by the URL Standard's basic URL parser for the special schemes
// http and https, as the browser that shows the sign-up page reads it: "\" is "/", the last "@"
// of the authority ends the user information, the host is percent-decoded once and then parsed
// as an IPv6 address, an IPv4 address (any last label that is a number) or a domain, which goes
// to ASCII through ICU's UTS 46 with the Standard's options. The sign-up origin, the rule for
// plain HTTP and every request take their parts from this one parse, and the HTTP library is
// handed only its serialised form, so a request goes to the host the page names or nowhere.
// Pure, any thread; time in proportion to the address's length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tirva {

struct ServerUrl {
    std::string scheme;    // "http" or "https"
    std::string username;  // percent-encoded, as serialised
    std::string password;  // percent-encoded, as serialised
    // A domain in lower-case ASCII, an IPv4 address in dotted decimal or an IPv6 address in
    // square brackets, compressed.
    std::string host;
    std::optional<std::uint16_t> port;  // none when it is the scheme's default
    std::string path;                   // percent-encoded, always starting with "/"
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // "scheme://host[:port]".
    std::string origin() const;
    // The whole URL as the Standard serialises it.
    std::string href() const;
};

// Nothing when the text is not an http or https URL by the Standard, or is not UTF-8.
std::optional<ServerUrl> parse_server_url(std::string_view input);

}  // namespace tirva
