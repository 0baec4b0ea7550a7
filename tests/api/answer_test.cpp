#include "api/answer.hpp"

#include <gtest/gtest.h>

namespace tirva {
namespace {

TEST(ExtractErrorMessage, SearchesDetailThenKeysInByteOrder) {
    struct Case {
        const char* body;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {R"("plain")", "plain"},
        {R"("")", ""},
        {R"({"detail": "No credit left."})", "No credit left."},
        {R"({"detail": 7, "errors": ["first", "second"]})", "first"},
        {R"({"zeta": ["from zeta"], "alpha": ["from alpha"]})", "from alpha"},
        {R"({"alpha": ["from alpha"], "zeta": ["from zeta"]})", "from alpha"},
        // Byte order: upper case sorts before lower case, "_" between them.
        {R"({"b": "lower", "B": "upper", "_": "under"})", "upper"},
        {R"({"detail": {"inner": [null, {"x": "deep"}]}, "a": "later"})", "deep"},
        {R"({"detail": [], "a": [1, true, null], "b": [[], "found"]})", "found"},
        {R"([1, {"k": ""}, "after"])", ""},
        {"null", std::nullopt},
        {"42", std::nullopt},
        {"true", std::nullopt},
        {R"({"a": 1, "b": [false]})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto body = read_json(c.body);
        ASSERT_TRUE(body) << c.body;
        EXPECT_EQ(extract_error_message(*body), c.expected) << c.body;
    }
}

TEST(CheckResponse, TruncatedRejectionHasTheDefaultText) {
    HttpAnswer answer{400, R"({"detail": "cut of)", false};
    EXPECT_EQ(check_response(answer).error(), ApiError::rejected("The request was rejected."));
}

}  // namespace
}  // namespace tirva
