// The check of a server address the user typed, the joining of a request path to it, and the one
// parse that the HTTP client and the sign-up page take the host from, for short names and long.
#include <algorithm>

#include "api/backend_url.hpp"
#include "api/server_url.hpp"
#include "check.hpp"

namespace {

// The parse's answer is already in the form it gives: read again, it comes back unchanged, and a
// request built on the address goes to the host and port of its origin or nowhere.
void check_parse(std::string_view input) {
    using tirva::fuzz::check;
    auto url = tirva::parse_server_url(input);
    auto request = tirva::parse_server_url(tirva::api_url(input, "/api/accounts/signin/"));
    if (request) {
        check(url && url->origin() == request->origin(), "a request goes to the origin's host");
    }
    if (!url) return;
    check(!url->host.empty(), "a host is never empty");
    check(std::ranges::none_of(url->href(),
                               [](char c) {
                                   const auto u = static_cast<unsigned char>(c);
                                   return u <= 0x20 || u >= 0x7f;
                               }),
          "a URL is printable ASCII");
    check(std::ranges::none_of(url->host, [](char c) { return c >= 'A' && c <= 'Z'; }),
          "a host is lower case");
    auto again = tirva::parse_server_url(url->href());
    check(again && again->href() == url->href(), "a URL reads back as itself");
    auto origin = tirva::parse_server_url(url->origin());
    check(origin && origin->origin() == url->origin(), "an origin reads back as itself");
}

// A long name reads each of its labels as a short name does, although it goes to ICU in groups of
// labels: the input taken as a name, repeated until it is long, is a name when the input is, and
// its host is the input's host repeated. (An input with characters that end a host or are dropped
// from it is no name; a host of numbers is an IPv4 address, which has at most four of them.)
void check_long_name(std::string_view name) {
    using tirva::fuzz::check;
    if (name.empty() || name.size() > 2048) return;
    if (std::ranges::any_of(name, [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u <= 0x20 || u == 0x7f ||
                   std::string_view("/\\?#@:[]").find(c) != std::string_view::npos;
        })) {
        return;
    }
    auto url = tirva::parse_server_url("https://" + std::string(name));
    if (url &&
        std::ranges::all_of(url->host, [](char c) { return c == '.' || (c >= '0' && c <= '9'); })) {
        return;
    }
    std::string long_name(name), host = url ? url->host : "";
    while (long_name.size() <= 8192) {
        long_name += "." + std::string(name);
        if (url) host += "." + url->host;
    }
    auto long_url = tirva::parse_server_url("https://" + long_name);
    check(long_url.has_value() == url.has_value(), "a long name is a name when its labels are");
    if (url && long_url) check(long_url->host == host, "a long name reads as its labels do");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace tirva;
    using tirva::fuzz::check;
    std::string_view input = fuzz::as_text(data, size);

    check_parse(input);
    check_long_name(input);
    (void)is_loopback_http(input);
    auto normalized = normalize_backend_url(input);
    if (!normalized) {
        check(normalized.error() == kBackendUrlRefused, "a refusal carries the refusal text");
        return 0;
    }
    const std::string& url = *normalized;
    // Trimming and stripping only cut the ends.
    check(input.find(url) != std::string_view::npos, "the address is a slice of the input");
    check(!url.ends_with('/'), "no trailing slash is kept");
    check((url.starts_with("https://") && url.size() > 8) || is_loopback_http(url),
          "only HTTPS or this machine's plain HTTP is accepted");
    std::string joined = api_url(url, "/api/dictation/transcribe/");
    check(joined.empty() || joined == url + "/api/dictation/transcribe/",
          "the path follows the address");
    return 0;
}
