/*
 * Checks which built-in commands each window may call, both in the tables and in the context
 * generated for the program. Commands are written "group.name", while permissions are written
 * "group:default", "group:allow-name" or "group:deny-name". A grant ties window labels to
 * permissions, and a command passes only when a grant for that label allows it and none denies it.
 * Several tests walk the real tables and one pins their sizes, so a change to a default set has to
 * be matched here.
 */
#include "config/access.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/context.hpp"

namespace tirva::config {
namespace {

TEST(AccessTables, DefaultSetsHoldTheCountsPerGroup) {
    // The nine groups with default commands add up to the 92 checked below: 8 + 4 + 5 + 22 + 8 + 1
    // + 12 + 4 + 28. Comparing whole maps also catches a group that was added or removed.
    const std::map<std::string, std::size_t> expected = {
        {"app", 8},     {"event", 4},     {"image", 5}, {"menu", 22},
        {"path", 8},    {"resources", 1}, {"tray", 12}, {"webview", 4},
        {"window", 28}, {"autostart", 0}, {"opener", 0}};
    std::map<std::string, std::size_t> counts;
    std::size_t granted = 0;
    for (const auto& group : access::groups()) {
        counts[std::string(group.name)] = group.defaults.size();
        if (group.name != "autostart" && group.name != "opener") granted += group.defaults.size();
    }
    EXPECT_EQ(counts, expected);
    EXPECT_EQ(granted, 92u);
}

TEST(AccessTables, NamesAreUniqueAndEveryGrantedPermissionIsKnown) {
    for (const auto& group : access::groups()) {
        // Both lists are counted in one map, so a name that stands in the defaults and in the
        // others shows up as 2.
        std::map<std::string_view, int> seen;
        for (auto n : group.defaults) ++seen[n];
        for (auto n : group.others) ++seen[n];
        for (const auto& [name, times] : seen) EXPECT_EQ(times, 1) << group.name << "." << name;
    }
    for (const auto& grant : access::grants()) {
        for (auto permission : grant.permissions) {
            EXPECT_TRUE(access::is_known_permission(permission)) << permission;
        }
    }
    // A permission is known when its group and command exist, whether it allows or denies and
    // whether or not a window holds it.
    EXPECT_TRUE(access::is_known_permission("window:deny-show"));
    EXPECT_TRUE(access::is_known_permission("opener:allow-open_url"));
    EXPECT_FALSE(access::is_known_permission("window:allow-fly"));
    EXPECT_FALSE(access::is_known_permission("nothing:default"));
}

TEST(AccessTables, TheThreeWindowsGetTheGrantAndNoOtherWindowDoes) {
    const Context context = generate_context();
    // Every command of every default set, for each label.
    for (const auto& group : access::groups()) {
        for (auto name : group.defaults) {
            const std::string command = std::string(group.name) + "." + std::string(name);
            EXPECT_TRUE(context.is_builtin(command)) << command;
            for (std::string_view label : {"indicator", "onboarding", "settings"}) {
                EXPECT_TRUE(context.allows(label, command)) << label << " " << command;
            }
            // Labels are compared whole and exactly: a capital letter, a trailing space or an
            // added digit makes another window.
            for (std::string_view label : {"", "Settings", "settings ", "other", "indicator2"}) {
                EXPECT_FALSE(context.allows(label, command)) << label << " " << command;
            }
        }
    }
}

TEST(AccessTables, RefusalsOutsideTheDefaultSets) {
    const Context context = generate_context();
    // These commands exist but are not granted, so is_builtin is true while allows is false for
    // all three windows. Checking both tells a refusal from a misspelt name, which would be
    // refused as well.
    const std::vector<std::string_view> refused = {
        "autostart.enable", "autostart.disable", "autostart.is_enabled",
        "opener.open_url",  "opener.open_path",  "opener.reveal_item_in_dir",
        "window.show",      "window.hide",       "window.set_position",
        "window.close",     "window.set_focus",  "window.destroy",
        "webview.create",   "app.show"};
    for (auto command : refused) {
        EXPECT_TRUE(context.is_builtin(command)) << command;
        for (std::string_view label : {"indicator", "onboarding", "settings"}) {
            EXPECT_FALSE(context.allows(label, command)) << label << " " << command;
        }
    }
    for (auto command : {"event.listen", "event.unlisten", "event.emit", "event.emit_to",
                         "window.inner_size", "window.outer_position", "window.scale_factor",
                         "window.toggle_maximize", "app.version"}) {
        EXPECT_TRUE(context.allows("settings", command)) << command;
    }
}

TEST(AccessTables, UnknownNamesAreNotBuiltinAndNeverAllowed) {
    const Context context = generate_context();
    // A built-in name is a known group, one dot and a known command. Half names, a further part,
    // the spelling used for permissions and names without a group, such as get_state, all fall
    // outside.
    for (std::string_view command :
         {"", "event", "event.", ".listen", "event.listen.extra", "events.listen", "get_state",
          "set_start_at_login", "open_signup", "window:default", "event:allow-listen"}) {
        EXPECT_FALSE(context.is_builtin(command)) << command;
        EXPECT_FALSE(context.allows("settings", command)) << command;
    }
}

TEST(AccessResolution, DenyOutweighsAllowAndGrantsAreByLabel) {
    constexpr std::string_view windows_a[] = {"a"};
    constexpr std::string_view windows_ab[] = {"a", "b"};
    constexpr std::string_view allow_events[] = {"event:default", "window:allow-show"};
    constexpr std::string_view deny_emit[] = {"event:deny-emit", "opener:allow-open_url"};
    // Window "a" holds both grants and "b" only the first. For "a", event:default allows emit but
    // the second grant denies it, and the denial wins; "b" keeps it. Allowing window.show alone
    // does not bring window.hide along, and opener.open_url reaches only "a".
    const access::Grant grants[] = {{windows_ab, allow_events}, {windows_a, deny_emit}};

    EXPECT_TRUE(access::allowed(grants, "b", "event.emit"));
    EXPECT_FALSE(access::allowed(grants, "a", "event.emit"));
    EXPECT_TRUE(access::allowed(grants, "a", "event.listen"));
    EXPECT_TRUE(access::allowed(grants, "a", "window.show"));
    EXPECT_FALSE(access::allowed(grants, "a", "window.hide"));
    EXPECT_TRUE(access::allowed(grants, "a", "opener.open_url"));
    EXPECT_FALSE(access::allowed(grants, "b", "opener.open_url"));
    EXPECT_FALSE(access::allowed(grants, "c", "event.listen"));
    // With no grants at all, nothing is allowed.
    EXPECT_FALSE(access::allowed({}, "a", "event.listen"));
}

}  // namespace
}  // namespace tirva::config
