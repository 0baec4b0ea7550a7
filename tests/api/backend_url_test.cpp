#include "api/backend_url.hpp"

#include <gtest/gtest.h>

namespace tirva {
namespace {

TEST(NormalizeBackendUrl, AcceptsAndTrims) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"  https://api.example.com/  ", "https://api.example.com"},
        {"https://api.example.com///", "https://api.example.com"},
        {"\u00a0https://api.example.com/base/\t\n", "https://api.example.com/base"},
        {"http://localhost", "http://localhost"},
        {"http://localhost/", "http://localhost"},
        {"http://localhost:8000", "http://localhost:8000"},
        {"http://localhost/x", "http://localhost/x"},
        {"http://127.0.0.1", "http://127.0.0.1"},
        {"http://127.0.0.1:9/api", "http://127.0.0.1:9/api"},
        {"http://[::1]", "http://[::1]"},
        {"http://[::1]:8000/", "http://[::1]:8000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_backend_url(c.input), c.expected) << c.input;
    }
}

TEST(NormalizeBackendUrl, RefusesWithTheFixedText) {
    const std::string cases[] = {
        "",
        "   ",
        "https://",
        "https:///",
        "HTTPS://api.example.com",
        "Https://api.example.com",
        "http://api.example.com",
        "http://localhostile.example",
        "http://localhost.example.com",
        "http://127.0.0.1evil",
        "http://127.0.0.10",
        "http://[::1]x",
        "ftp://localhost",
        "api.example.com",
        // The real host of this one is not this machine.
        "http://localhost:80@api.example.com",
    };
    for (const auto& input : cases) {
        auto result = normalize_backend_url(input);
        ASSERT_FALSE(result.has_value()) << input;
        EXPECT_EQ(result.error(),
                  "The server address must start with https:// (http:// is only allowed for "
                  "localhost).")
            << input;
    }
}

TEST(ApiUrl, DropsTrailingSlashesAndKeepsAPrefix) {
    EXPECT_EQ(api_url("https://a.example", "/api/x/"), "https://a.example/api/x/");
    EXPECT_EQ(api_url("https://a.example//", "/api/x/"), "https://a.example/api/x/");
    EXPECT_EQ(api_url("https://a.example/base/", "/api/x/"), "https://a.example/base/api/x/");
}

}  // namespace
}  // namespace tirva
