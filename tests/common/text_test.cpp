// Quoted form, JSON string escaping and UTF-8 trimming.
#include <gtest/gtest.h>

#include "common/json_text.hpp"
#include "common/quoted.hpp"
#include "common/utf8.hpp"

namespace tirva {
namespace {

// Only the quote that encloses the text is escaped: quoted() leaves an apostrophe alone, and
// quoted_char() leaves a double quote alone.
TEST(Quoted, EscapesQuotesBackslashesAndLineControls) {
    EXPECT_EQ(quoted("KEY_FOO"), "\"KEY_FOO\"");
    EXPECT_EQ(quoted("a\"b\\c\td\re\nf"), "\"a\\\"b\\\\c\\td\\re\\nf\"");
    EXPECT_EQ(quoted("it's"), "\"it's\"");
    EXPECT_EQ(quoted_char("\r"), "'\\r'");
    EXPECT_EQ(quoted_char("'"), "'\\''");
    EXPECT_EQ(quoted_char("\""), "'\"'");
    EXPECT_EQ(quoted_char("\u00e9"), "'\u00e9'");
}

// Raw, these would reach a terminal that shows the log as commands.
TEST(Quoted, EscapesEveryOtherControlCharacter) {
    const std::pair<std::string, std::string> cases[] = {
        {"\x1b[2J\x1b]0;title\x07", R"("\u001b[2J\u001b]0;title\u0007")"},
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"\x01\x08\x0b\x0c\x1f", R"("\u0001\u0008\u000b\u000c\u001f")"},
        {"del\x7f", R"("del\u007f")"},
        {"\u0080\u0085\u009b\u009f", R"("\u0080\u0085\u009b\u009f")"},
        // Neighbours that are no controls stay as they are.
        {" ~\u00a0\u00e9\u2028", "\" ~\u00a0\u00e9\u2028\""},
        // A lone byte is no character: 0x9b alone would be a control to some terminals.
        {"x\x9by\xff", "\"x\uFFFDy\uFFFD\""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(tirva::quoted(text), expected) << text;
    EXPECT_EQ(quoted_char("\x1b"), R"('\u001b')");
    EXPECT_EQ(quoted_char("\u009b"), R"('\u009b')");
}

// Differs from quoted() in two ways: backspace and form feed have the short forms \b and \f, and
// DEL (0x7f) passes unescaped. An invalid byte becomes U+FFFD in both.
TEST(JsonText, EscapesStringsTheOneWay) {
    EXPECT_EQ(json_string("a\"b\\c"), R"("a\"b\\c")");
    EXPECT_EQ(json_string("\b\t\n\f\r"), R"("\b\t\n\f\r")");
    EXPECT_EQ(json_string(std::string("\x00\x01\x1f", 3)), R"("\u0000\u0001\u001f")");
    EXPECT_EQ(json_string("\x7f\u00e9\u2014\U0001F600/"), "\"\x7f\u00e9\u2014\U0001F600/\"");
    EXPECT_EQ(json_string("bad\xff"), "\"bad\uFFFD\"");
}

TEST(JsonText, PrettyAndCompactForms) {
    // "b" is put in first and must come out first, so keys keep their order instead of being
    // sorted.
    Json v = {{"b", 1}, {"a", {true, nullptr}}};
    EXPECT_EQ(json_text(v), R"({"b":1,"a":[true,null]})");
    EXPECT_EQ(json_text(v, 2), "{\n  \"b\": 1,\n  \"a\": [\n    true,\n    null\n  ]\n}");
}

// Only the ends are trimmed, including spaces of several bytes such as U+3000; the space between
// the words stays, and text of nothing but white space becomes empty.
TEST(Utf8, TrimsTheWhiteSpaceProperty) {
    EXPECT_EQ(utf8::trim_white_space(" \t\n hello world\r\n"), "hello world");
    EXPECT_EQ(utf8::trim_white_space("\u00a0\u3000\u2028word\u205f\u0085"), "word");
    EXPECT_EQ(utf8::trim_white_space(" \n\u2003 "), "");
    // Zero-width space and BOM are not White_Space.
    EXPECT_EQ(utf8::trim_white_space("\u200bx\ufeff"), "\u200bx\ufeff");
}

TEST(Utf8, ControlCharactersAreC0DelAndC1) {
    // One control anywhere in the text is enough. U+009F is the last of the upper range and U+00A0
    // lies just past it. The byte 0xC2 alone is an incomplete character and does not count, but
    // followed by 0x85 it is U+0085, which does.
    const std::pair<std::string, bool> cases[] = {
        {std::string(1, '\0'), true},
        {"\x1f", true},
        {"\x7f", true},
        {"\u0080", true},
        {"\u009f", true},
        {"a\tb", true},
        {" ~", false},
        {"\u00a0", false},
        {"\u200d\u2028", false},
        {"\xc2", false},
        {"\xc2\x85", true},
        {"", false},
    };
    for (const auto& [text, control] : cases) EXPECT_EQ(utf8::has_control(text), control) << text;
}

TEST(Utf8, CountsAndDecodesScalars) {
    // Ten bytes (1 + 2 + 3 + 4) but four characters.
    EXPECT_EQ(utf8::count_scalars("h\u00e9\u2014\U0001F600"), 4u);
    // A sequence cut off at the end decodes to one replacement character.
    EXPECT_EQ(utf8::decode("a\xc3"), (std::vector<char32_t>{U'a', 0xFFFD}));
    EXPECT_EQ(utf8::encode(0x1F600), "\U0001F600");
    EXPECT_TRUE(utf8::is_valid("ok \u00e9"));
    EXPECT_FALSE(utf8::is_valid("\xed\xa0\x80"));  // a surrogate
}

}  // namespace
}  // namespace tirva
