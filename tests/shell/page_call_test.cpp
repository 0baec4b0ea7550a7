// The decoding of page calls without a page: every way a message is refused, and what a good
// call hands on.
#include "shell/page_call.hpp"

#include <gtest/gtest.h>

#include "api/json_read.hpp"
#include "support/test_support.hpp"

namespace tirva::shell {
namespace {

constexpr std::string_view kKey = "k3y";

TEST(DecodePageCall, RefusesWhatIsNotACallWithTheRightKey) {
    using Kind = PageCallRefusal::Kind;
    struct Case {
        std::string_view message;
        Kind kind;
    };
    // Text that is not exactly one JSON object is malformed, even when a valid object comes first
    // and more text follows. The key must match in full: a prefix, a longer text, another case or
    // an array around the right key are all wrong. With the right key, a missing or non-string cmd
    // is malformed, and args that are neither an object nor null are bad arguments.
    const Case cases[] = {
        {"", Kind::Malformed},
        {"{", Kind::Malformed},
        {"[]", Kind::Malformed},
        {R"("k3y")", Kind::Malformed},
        {R"({"key": "k3y", "cmd": "echo"} x)", Kind::Malformed},
        {R"({"cmd": "echo"})", Kind::WrongKey},
        {R"({"key": "k3", "cmd": "echo"})", Kind::WrongKey},
        {R"({"key": "k3y4", "cmd": "echo"})", Kind::WrongKey},
        {R"({"key": "K3Y", "cmd": "echo"})", Kind::WrongKey},
        {R"({"key": ["k3y"], "cmd": "echo"})", Kind::WrongKey},
        // The key is checked before anything else is looked at.
        {R"({"key": "x", "args": 5})", Kind::WrongKey},
        {R"({"key": "k3y"})", Kind::Malformed},
        {R"({"key": "k3y", "cmd": 1})", Kind::Malformed},
        {R"({"key": "k3y", "cmd": "echo", "args": [1]})", Kind::BadArguments},
        {R"({"key": "k3y", "cmd": "echo", "args": "{}"})", Kind::BadArguments},
        {R"({"key": "k3y", "cmd": "echo", "args": false})", Kind::BadArguments},
    };
    for (const auto& c : cases) {
        auto call = decode_page_call(c.message, kKey);
        ASSERT_FALSE(call) << c.message;
        EXPECT_EQ(call.error().kind, c.kind) << c.message;
        // The text depends on the kind alone, so a message does not tell which part of a malformed
        // call was at fault.
        const char* text = c.kind == Kind::WrongKey       ? "invalid invoke key"
                           : c.kind == Kind::BadArguments ? "command arguments must be an object"
                                                          : "malformed call";
        EXPECT_EQ(call.error().message, text) << c.message;
    }
}

TEST(DecodePageCall, HandsOnTheCommandAndItsArgumentsObject) {
    struct Case {
        std::string_view message;
        std::string_view args;
    };
    // Absent and null arguments both arrive as an empty object. The last case allows blanks around
    // the call and the key in last place, and its b stays ahead of a, so members are not sorted.
    const Case cases[] = {
        {R"({"key": "k3y", "cmd": "echo"})", "{}"},
        {R"({"key": "k3y", "cmd": "echo", "args": null})", "{}"},
        {R"( {"cmd": "echo", "args": {"b": [1, {"c": null}], "a": "é"}, "key": "k3y"} )",
         R"({"b":[1,{"c":null}],"a":"é"})"},
    };
    for (const auto& c : cases) {
        auto call = decode_page_call(c.message, kKey);
        ASSERT_TRUE(call) << c.message;
        EXPECT_EQ(call->cmd, "echo");
        EXPECT_EQ(json_text(call->args), c.args) << c.message;
    }
}

TEST(DecodePageCall, NestingPastTheReadersLimitIsMalformed) {
    // The call object holds the arguments, which hold "v": two levels before the arrays.
    auto call_with = [](std::size_t arrays) {
        return R"({"key": "k3y", "cmd": "echo", "args": {"v": )" + test::nested_json(arrays) + "}}";
    };
    // With the two objects around them, kJsonMaxDepth - 2 arrays reach the limit exactly and still
    // pass; one more array is refused, although key and command are right.
    ASSERT_TRUE(decode_page_call(call_with(kJsonMaxDepth - 2), kKey));
    auto deep = decode_page_call(call_with(kJsonMaxDepth - 1), kKey);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().kind, PageCallRefusal::Kind::Malformed);
}

}  // namespace
}  // namespace tirva::shell
