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

// The other full stops of UTS 46, as typed and percent-encoded (the host is decoded before it
// goes to ASCII), and the ASCII one.
constexpr std::string_view kFullStops[] = {
    ".", "\u3002", "\uff0e", "\uff61", "%2E", "%E3%80%82", "%EF%BC%8E", "%EF%BD%A1",
};

// A long name is read label by label as ICU reads each label of a short one, whatever full stop
// parts the labels: a label's answer may not depend on its neighbours. The labels hold what the
// mapping and the canonical order of combining marks change: marks out of order (up to the longest
// label ICU takes), marks among characters that map to nothing, marks that map to letters or
// decompose into two, and labels that go wrong on their own.
TEST(ServerUrl, LongNamesReadEachLabelAsAShortNameReadsIt) {
    // Each label, and whether it is a label at all.
    const std::pair<std::string, bool> labels[] = {
        {repeated("\u00e9", 30), true},
        // "a" and the first grave accent compose: 1000 code points, the most ICU takes; then one
        // too many.
        {"a" + repeated("\u0300\u0316", 500), true},
        {"a" + repeated("\u0300\u0316", 501), false},
        {"a" + repeated("\u0316\ufe0f\u0300\u00ad", 200), true},
        {"a" + repeated("\u0300\u034f\u0316", 200), true},
        {"a" + repeated("\u0301\u0316\u0300", 100),
         true},  // two marks of one class keep their order
        {"\u03b1" + repeated("\u0301\u0345", 100), true},
        {"\u0f40" + repeated("\u0f73\u0f72", 100), true},
        // Three code points each, decomposed: 1000 of them are the longest label, composed.
        {repeated("\u1ead", 1000), true},
        {repeated("\u1ead", 1001), false},
        {"\uff21\uff42\u00ad", true},
        {"ABC\u00c9\U00010400\U00010428", true},
        {"\uac01\u1100\u1161\u11a8", true},
        {"%C3%A9%CC%80", true},
        {"xn--9ca", true},
        {"xn--9ca\u0300", false},
        {"\u0915\u094d\u200d", true},
        {"a\u200db", false},
        {"\u0300a", false},
        {"a\ufffd", false},
    };
    for (const auto& [label, accepted] : labels) {
        auto alone = parse_server_url("https://" + label);
        EXPECT_EQ(alone.has_value(), accepted) << label.substr(0, 40);
        for (std::string_view stop : kFullStops) {
            std::string name, ascii;
            while (name.size() <= 8192) {
                name += label + std::string(stop);
                if (alone) ascii += alone->host + ".";
            }
            const std::optional<std::string> expected =
                alone ? std::optional("https://" + ascii + "com/") : std::nullopt;
            EXPECT_EQ(href("https://" + name + "com"), expected) << label.substr(0, 40) << stop;
        }
    }
}

// The Bidi rule across labels parted by any full stop: a label that begins with a digit is
// refused in a long name that holds a right-to-left label anywhere, however far apart the two.
TEST(ServerUrl, LongNamesKeepTheBidiRuleAcrossEveryFullStop) {
    for (std::string_view stop : kFullStops) {
        const std::string dot(stop);
        const std::string labels = repeated(repeated("a", 60) + dot, 200);
        const std::string ascii = repeated(repeated("a", 60) + ".", 200);
        const std::pair<std::string, std::optional<std::string>> cases[] = {
            {"https://1a" + dot + labels + "\u05d0", std::nullopt},
            {"https://\u05d0" + dot + labels + "1a", std::nullopt},
            {"https://\u05d0" + dot + labels + "a1", "https://xn--4db." + ascii + "a1/"},
            {"https://1a" + dot + labels + "com", "https://1a." + ascii + "com/"},
            {"https://" + labels + "\u0627\u0661" + dot + "\u05d0",
             "https://" + ascii + "xn--mgb0j.xn--4db/"},
        };
        for (const auto& [input, expected] : cases) {
            EXPECT_EQ(href(input), expected) << input.substr(0, 40) << stop;
        }
    }
}

// One label longer than a group of labels: ASCII of any length stays, and so does what maps to
// ASCII; a label that needs Punycode may have at most 1000 code points however it is typed.
TEST(ServerUrl, OneHugeLabel) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"https://" + repeated("a", 9000) + ".com", "https://" + repeated("a", 9000) + ".com/"},
        {"https://" + repeated("\uff41", 3000), "https://" + repeated("a", 3000) + "/"},
        {"https://a" + repeated("\u00ad", 5000) + ".com", "https://a.com/"},
        {"https://a" + repeated("\u0316\u0300", 3000), std::nullopt},
        {"https://" + repeated("\u00e9", 3000), std::nullopt},
        {"https://" + repeated("\u1ead", 1400), std::nullopt},
        {"https://" + repeated("\u1ead", 1400) + "." + repeated("a", 5000), std::nullopt},
        {"https://" + repeated("a", 5000) + "\u00e9", std::nullopt},
        {"https://xn--" + repeated("a", 5000), std::nullopt},
        {"https://" + repeated("a", 5000) + "%FF", std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(href(input), expected) << input.substr(0, 40);
    }
}

}  // namespace
}  // namespace tirva
