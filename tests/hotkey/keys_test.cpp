#include "hotkey/linux/keys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tirva {
namespace {

TEST(KeyNames, TableHasTheKernelNamesOfTheFixedRanges) {
    auto keys =
        std::ranges::count_if(KEY_NAMES, [](auto& k) { return k.name.starts_with("KEY_"); });
    auto buttons =
        std::ranges::count_if(KEY_NAMES, [](auto& k) { return k.name.starts_with("BTN_"); });
    EXPECT_EQ(keys, 443);
    EXPECT_EQ(buttons, 107);
    EXPECT_EQ(KEY_NAMES.size(), 550u);
    EXPECT_EQ(KEY_NAMES.back().code, 743);
    EXPECT_TRUE(std::ranges::is_sorted(KEY_NAMES, {}, &KeyName::code));
    std::set<std::string_view> names;
    for (auto& k : KEY_NAMES) names.insert(k.name);
    EXPECT_EQ(names.size(), KEY_NAMES.size());
    // Codes the table leaves out, and the header's other names for codes it keeps.
    for (auto gap : {84,  195, 249, 266, 280, 300, 319, 329, 338, 443, 447,
                     452, 485, 507, 543, 548, 561, 585, 594, 635, 744}) {
        EXPECT_EQ(std::ranges::find(KEY_NAMES, gap, &KeyName::code), KEY_NAMES.end()) << gap;
    }
    for (auto other : {"KEY_MIN_INTERESTING", "KEY_HANGUEL", "KEY_SCREENLOCK", "BTN_A", "BTN_MISC",
                       "BTN_MOUSE", "KEY_MAX", "KEY_CNT", "BTN_TRIGGER_HAPPY", "BTN_STYLUS3"}) {
        EXPECT_FALSE(names.contains(other)) << other;
    }
}

TEST(KeyNames, ParseKnownNames) {
    struct Case {
        const char* name;
        std::uint16_t code;
    };
    for (auto [name, code] :
         {Case{"KEY_A", 30}, Case{"BTN_LEFT", 272}, Case{"KEY_DIRECTION", 153},
          Case{"KEY_ROTATE_DISPLAY", 153}, Case{"KEY_ZOOM", 372}, Case{"KEY_FULL_SCREEN", 372},
          Case{"KEY_RESERVED", 0}, Case{"KEY_RIGHTCTRL", 97}, Case{"BTN_TRIGGER_HAPPY40", 743}}) {
        auto parsed = parse_key_name(name);
        ASSERT_TRUE(parsed) << name;
        EXPECT_EQ(*parsed, code) << name;
    }
}

TEST(KeyNames, UnknownNamesGiveTheUnknownKeyText) {
    struct Case {
        std::string name;
        std::string text;
    };
    for (const auto& [name, text] :
         {Case{"key_a", R"(unknown key "key_a")"}, Case{"KEY", R"(unknown key "KEY")"},
          Case{"ESC", R"(unknown key "ESC")"}, Case{"KEY_FOO", R"(unknown key "KEY_FOO")"},
          Case{"", R"(unknown key "")"}, Case{" KEY_A", R"(unknown key " KEY_A")"}}) {
        auto parsed = parse_key_name(name);
        ASSERT_FALSE(parsed) << name;
        EXPECT_EQ(parsed.error(), HotkeyError::unknown_key(name));
        EXPECT_EQ(to_string(parsed.error()), text);
    }
}

TEST(KeyNames, Labels) {
    EXPECT_EQ(hotkey_label("KEY_F13"), "F13");
    EXPECT_EQ(hotkey_label("KEY_RIGHTCTRL"), "Right Ctrl");
    EXPECT_EQ(hotkey_label("KEY_ESC"), "ESC");
    EXPECT_EQ(hotkey_label("KEY_KEY_A"), "A");
    EXPECT_EQ(hotkey_label("BTN_LEFT"), "BTN_LEFT");
    EXPECT_EQ(hotkey_label(""), "");
}

TEST(KeyNames, EverySupportedHotkeyIsAKnownKey) {
    ASSERT_EQ(SUPPORTED_HOTKEYS.size(), 10u);
    EXPECT_EQ(SUPPORTED_HOTKEYS.front().id, "KEY_RIGHTCTRL");
    EXPECT_EQ(SUPPORTED_HOTKEYS.back().label, "F13");
    for (auto& entry : SUPPORTED_HOTKEYS) EXPECT_TRUE(parse_key_name(entry.id)) << entry.id;
}

}  // namespace
}  // namespace tirva
