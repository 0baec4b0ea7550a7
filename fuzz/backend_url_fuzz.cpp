// The check of a server address the user typed, and the joining of a request path to it.
#include "api/backend_url.hpp"
#include "check.hpp"
#include "common/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace tirva;
    using tirva::fuzz::check;
    std::string_view input = fuzz::as_text(data, size);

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
    check(!utf8::has_control(url), "no control character is kept");
    check((url.starts_with("https://") && url.size() > 8) || is_loopback_http(url),
          "only HTTPS or this machine's plain HTTP is accepted");
    std::string joined = api_url(url, "/api/dictation/transcribe/");
    check(joined == url + "/api/dictation/transcribe/", "the path follows the address");
    return 0;
}
