// The one JSON reader on whole values: what it builds and what it refuses.
#include "api/json_read.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tirva {
namespace {

TEST(ReadJson, KeepsMembersInOrderAndARepeatedKeyTakesItsLastValue) {
    auto value = read_json(R"( {"b": 1, "a": {"x": [1, -2, 2.5, "s", null, true]}, "b": [3]} )");
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(json_text(*value), R"({"b":[3],"a":{"x":[1,-2,2.5,"s",null,true]}})");

    // Many members: a repeat is found at once, not by a search through all of them.
    std::string wide = "{";
    for (int i = 0; i < 100000; ++i)
        wide += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
    wide += "\"k7\": \"again\"}";
    auto many = read_json(wide);
    ASSERT_TRUE(many) << many.error();
    EXPECT_EQ(many->size(), 100000u);
    EXPECT_EQ((*many)["k7"], "again");
    EXPECT_EQ(many->begin().key(), "k0");
}

TEST(ReadJson, RefusesWhatMayNotSurroundOrNestInADocument) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {test::nested_json(kJsonMaxDepth + 1),
         "nested deeper than 512 levels at line 1 column 513"},
        {"{\"a\":\n" + test::nested_json(kJsonMaxDepth),
         "nested deeper than 512 levels at line 2 column 512"},
        {"\xEF\xBB\xBF[]", "byte-order mark before the value at line 1 column 3"},
        {"\xEF[]", "syntax error at line 1 column 2"},
        {std::string("[]\0", 3), "trailing characters at line 1 column 3"},
        {std::string("\0[]", 3), "syntax error at line 1 column 1"},
        {"[] x", "trailing characters at line 1 column 4"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
    };
    for (const auto& c : cases) {
        auto value = read_json(c.text);
        ASSERT_FALSE(value) << c.text.substr(0, 40);
        EXPECT_EQ(value.error(), c.error) << c.text.substr(0, 40);
    }
    auto deepest = read_json(test::nested_json(kJsonMaxDepth, "7"));
    ASSERT_TRUE(deepest);
    EXPECT_EQ(json_text(*deepest), test::nested_json(kJsonMaxDepth, "7"));
}

}  // namespace
}  // namespace tirva
