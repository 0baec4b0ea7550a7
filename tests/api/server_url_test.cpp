// The one parse of a server address, against what the URL Standard gives for the same text.
#include "api/server_url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tirva {
namespace {

std::optional<std::string> href(std::string_view input) {
    auto url = parse_server_url(input);
    if (!url) return std::nullopt;
    return url->href();
}

std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// The serialisation the HTTP library is given: every part percent-encoded by its own set, dot
// segments resolved, default ports dropped.
TEST(ServerUrl, SerialisesAsTheStandardDoes) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"https://user:secret@example.com/", "https://user:secret@example.com/"},
        {"https://a:b:c@d@e.com/x", "https://a:b%3Ac%40d@e.com/x"},
        {"https://u\x01:\x7f@a.com", "https://u%01:%7F@a.com/"},
        {"https://:@a.com", "https://a.com/"},
        {"https://@a.com", "https://a.com/"},
        {"https://a.com/%2e%2E/x/./y/%2e/z/..", "https://a.com/x/y/"},
        {"https://a.com/a/..", "https://a.com/"},
        {"https://a.com/a b<c>d\"e{f}g`h|i^j%zz",
         "https://a.com/a%20b%3Cc%3Ed%22e%7Bf%7Dg%60h|i^j%zz"},
        {"https://a.com/?a b'c\"<>`{}", "https://a.com/?a%20b%27c%22%3C%3E`{}"},
        {"https://a.com/#a b'c\"<>`{}", "https://a.com/#a%20b'c%22%3C%3E%60{}"},
        {"https://a.com?x#", "https://a.com/?x#"},
        {"https:\\\\a.com/x\\y", "https://a.com/x/y"},
        {"https:a.com", "https://a.com/"},
        {"https://a.com:0443", "https://a.com/"},
        {"HTTPS://A.COM:8443", "https://a.com:8443/"},
        {"http://[::1]:80/", "http://[::1]/"},
        {"https://\u00e9@a.com/\u00e9?\u00e9#\u00e9", "https://%C3%A9@a.com/%C3%A9?%C3%A9#%C3%A9"},
        {" https://a.com/ ", "https://a.com/"},
        {"https://a%C3%A9.com", "https://xn--a-bga.com/"},
        {"https://0x7f.1", "https://127.0.0.1/"},
        {"ftp://a.com", std::nullopt},
        {"https://", std::nullopt},
        {"https://a@", std::nullopt},
        {"https://a.com:65536", std::nullopt},
        {"https://a.com:8080x", std::nullopt},
        {"https://a%FF.com", std::nullopt},
        {"https://1.2.3.09", std::nullopt},
        {"https://[::1%00]", std::nullopt},
        {"https://a.com/\xff", std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(href(input), expected) << input;
    }
}

// A long name goes to ICU in groups of labels; the Bidi rule still holds across the whole name:
// once any label is right-to-left, a label that begins with a digit is refused wherever it is.
TEST(ServerUrl, LongNamesKeepTheBidiRuleAcrossAllLabels) {
    const std::string labels = repeated(repeated("a", 60) + ".", 200);
    const std::string mixed = repeated(repeated("\u00e9", 30) + ".", 200);
    const std::string mixed_ascii = repeated("xn--9ca" + repeated("a", 29) + ".", 200);
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"https://" + labels + "\u05d0", "https://" + labels + "xn--4db/"},
        {"https://1a." + labels + "com", "https://1a." + labels + "com/"},
        {"https://1a." + labels + "\u05d0", std::nullopt},
        {"https://\u05d0." + labels + "1a", std::nullopt},
        {"https://" + mixed + "com", "https://" + mixed_ascii + "com/"},
        {"https://" + mixed + "a\u200db", std::nullopt},
        {"https://" + labels + ".", "https://" + labels + "./"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(href(input), expected) << input.substr(0, 40);
    }
}

}  // namespace
}  // namespace tirva
