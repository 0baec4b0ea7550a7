// The check of a server address the user typed, the joining of a request path to it, and the
// host and origin rules that the HTTP client and the sign-up page take from it.
#include <algorithm>

#include "api/backend_url.hpp"
#include "api/host.hpp"
#include "check.hpp"
#include "commands/origin.hpp"

namespace {

// The host rules' answer is already in the form they give: read again, it comes back unchanged.
void check_host(std::string_view input) {
    using tirva::fuzz::check;
    auto host = tirva::parse_special_host(input);
    if (!host) return;
    check(!host->empty(), "a host is never empty");
    check(std::ranges::none_of(*host,
                               [](char c) {
                                   const auto u = static_cast<unsigned char>(c);
                                   return u <= 0x20 || u >= 0x7f || (c >= 'A' && c <= 'Z');
                               }),
          "a host is lower-case printable ASCII");
    std::string_view again = *host;
    if (again.starts_with('[')) again = again.substr(1, again.size() - 2);
    check(tirva::parse_special_host(again) == host, "a host reads back as itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace tirva;
    using tirva::fuzz::check;
    std::string_view input = fuzz::as_text(data, size);

    check_host(input);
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
    check(joined == url + "/api/dictation/transcribe/", "the path follows the address");
    if (auto origin = commands::url_origin(url)) {
        check(commands::url_origin(*origin) == origin, "an origin reads back as itself");
    }
    return 0;
}
