// How the time to check a server address grows with its length: addresses of 64 KiB and 1 MiB
// of accented letters, as one label and as labels of 60 letters, each read as the sign-up page
// and every request read it. Linear time gives 16 times the time for 16 times the text.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "api/backend_url.hpp"
#include "api/server_url.hpp"
#include "commands/account_commands.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// An https address whose host holds `bytes` bytes of "é", a dot after every `label` letters
// (none when `label` is 0).
std::string address(std::size_t bytes, std::size_t label) {
    std::string host;
    std::size_t letters = 0;
    while (host.size() + 2 <= bytes) {
        if (label > 0 && letters > 0 && letters % label == 0) host += '.';
        host += "\u00e9";
        ++letters;
    }
    return "https://" + host + ".com";
}

// The best of a few runs, in milliseconds: the sign-up origin and a request's URL.
double check_ms(const std::string& url) {
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        auto signup = tirva::commands::signup_url(url);
        auto request = tirva::parse_server_url(tirva::api_url(url, "/api/accounts/signin/"));
        const auto end = Clock::now();
        if (signup.has_value() != request.has_value())
            std::printf("  (origin and request differ)\n");
        best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
    }
    return best;
}

}  // namespace

int main() {
    std::printf("address check, best of 5 runs\n");
    for (std::size_t label : {std::size_t{0}, std::size_t{60}}) {
        const double small = check_ms(address(64 * 1024, label));
        const double large = check_ms(address(1024 * 1024, label));
        std::printf("%-22s  64 KiB %8.2f ms   1 MiB %8.2f ms   ratio %5.1f (16 is linear)\n",
                    label == 0 ? "one label of \u00e9" : "labels of 60 \u00e9", small, large,
                    large / small);
    }
    return 0;
}
