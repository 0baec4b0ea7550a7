// Access tables of the window shell's built-in commands. Commands are named
// "<group>.<command>"; each group has a default set and, per command, an allow permission
// ("<group>:allow-<command>") and a deny permission ("<group>:deny-<command>"); "<group>:default"
// names the default set. A grant gives permissions to windows by label; a command runs when some
// grant for the window allows it and none denies it. Constant data and pure functions.
#pragma once

#include <span>
#include <string_view>

namespace tirva::config::access {

struct Group {
    std::string_view name;
    std::span<const std::string_view> defaults;  // the default set
    std::span<const std::string_view> others;    // known, but outside the default set
};

struct Grant {
    std::span<const std::string_view> windows;
    std::span<const std::string_view> permissions;
};

// The nine built-in groups, then the start-at-login and opener facilities.
std::span<const Group> groups();
// The one grant of the application.
std::span<const Grant> grants();

const Group* find_group(std::string_view name);
bool is_known(std::string_view command);
// Whether the permission identifier names a default set or an allow or deny of a known command.
bool is_known_permission(std::string_view permission);
bool allowed(std::span<const Grant> grants, std::string_view window_label,
             std::string_view command);

}  // namespace tirva::config::access
