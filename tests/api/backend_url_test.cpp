#include "api/backend_url.hpp"

#include <gtest/gtest.h>

namespace tirva {
namespace {

using namespace std::string_literals;

template <std::size_t N>
void expect_refused(const std::string (&cases)[N]) {
    for (const auto& input : cases) {
        auto result = normalize_backend_url(input);
        ASSERT_FALSE(result.has_value()) << input;
        EXPECT_EQ(result.error(),
                  "The server address must start with https:// (http:// is only allowed for "
                  "localhost).")
            << input;
    }
}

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
        // Only the ends are trimmed, by the Unicode white space rule, which holds these controls.
        {"\thttps://api.example.com\r\n", "https://api.example.com"},
        {"\u0085https://api.example.com/\v\f\u0085", "https://api.example.com"},
        // Neighbours of the controls that are none.
        {"https://api.example.com/~\u00a0\u00e9", "https://api.example.com/~\u00a0\u00e9"},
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
    expect_refused(cases);
}

// Only the scheme is checked: a control character inside the address (after the ends are trimmed
// of white space, which holds some controls) is kept, and the request fails later as Network.
TEST(NormalizeBackendUrl, KeepsControlCharactersInside) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"https://exa\tmple.com", "https://exa\tmple.com"},
        {"https://exa\nmple.com/", "https://exa\nmple.com"},
        {"https://api.exa\0mple.com/"s, "https://api.exa\0mple.com"s},
        {"https://api.example.com\0"s, "https://api.example.com\0"s},
        {" https://api.example.com\x01 ", "https://api.example.com\x01"},
        {"https://api.example.com/\x1b[2J", "https://api.example.com/\x1b[2J"},
        {"https://api.exa\u0085mple.com", "https://api.exa\u0085mple.com"},
        {"https://api.example.com\u009b[2J", "https://api.example.com\u009b[2J"},
        {"http://127.0.0.1:8000\0"s + "9", "http://127.0.0.1:8000\0"s + "9"},
        {"http://localhost:8000/\x7f", "http://localhost:8000/\x7f"},
        {"http://[::1]:8000/a\vb", "http://[::1]:8000/a\vb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_backend_url(c.input), c.expected) << c.input;
    }
}

// Nor does a control character hide where a plain HTTP address really goes: its host is read as
// the sign-up page's parser reads it.
TEST(NormalizeBackendUrl, ControlCharactersDoNotHideTheRealHost) {
    const std::string cases[] = {
        "http://localhost:1@api.example.com\t",   "http://localhost:1@api.exa\nmple.com",
        "http://localhost:1\x01@api.example.com", "http://127.0.0.1:1\x7f@api.example.com/x",
        "http://[::1]:1@api.example.com\x01",
    };
    expect_refused(cases);
}

TEST(ApiUrl, DropsTrailingSlashesAndKeepsAPrefix) {
    EXPECT_EQ(api_url("https://a.example", "/api/x/"), "https://a.example/api/x/");
    EXPECT_EQ(api_url("https://a.example//", "/api/x/"), "https://a.example/api/x/");
    EXPECT_EQ(api_url("https://a.example/base/", "/api/x/"), "https://a.example/base/api/x/");
}

// A base that is no URL names no server: joined to a path it could read as one, with a host taken
// from the path ("https:/api/x/" names the host "api").
TEST(ApiUrl, ABaseThatIsNoUrlNamesNoServer) {
    for (std::string_view base : {"https:", "https:/", "https://", "not a url", "", "https://@",
                                  "https://exa mple.com", "ftp://a.example"}) {
        EXPECT_EQ(api_url(base, "/api/x/"), "") << base;
    }
}

}  // namespace
}  // namespace tirva
