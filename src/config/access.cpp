// The access tables and their resolution; see access.hpp.
#include "config/access.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace tirva::config::access {
namespace {

using Names = std::string_view;

// What "app:default" opens. A name added here is opened at once to every window granted that
// permission, so a command that should need a grant of its own belongs in kAppOthers.
constexpr Names kAppDefaults[] = {"name",         "version",         "identifier",
                                  "bundle_kind",  "runtime_version", "default_window_icon",
                                  "add_listener", "remove_listener"};
// Known commands outside the default: a window gets one only through a permission that names it,
// such as "app:allow-show".
constexpr Names kAppOthers[] = {"show", "hide", "set_theme"};

// All commands of this group are defaults, so withholding a single one takes a deny such as
// "event:deny-emit".
constexpr Names kEventDefaults[] = {"listen", "unlisten", "emit", "emit_to"};

constexpr Names kImageDefaults[] = {"create", "from_bytes", "from_file", "rgba", "size"};

// A command missing from both tables of its group is unknown and is refused whatever the grants
// say, so a new command has to be entered.
constexpr Names kMenuDefaults[] = {"create",
                                   "add_item",
                                   "add_item_first",
                                   "insert_item",
                                   "remove_item",
                                   "remove_item_at",
                                   "list_items",
                                   "find_item",
                                   "show_popup",
                                   "create_standard",
                                   "use_for_app",
                                   "use_for_window",
                                   "item_text",
                                   "set_item_text",
                                   "item_enabled",
                                   "set_item_enabled",
                                   "set_item_shortcut",
                                   "item_checked",
                                   "set_item_checked",
                                   "set_item_icon",
                                   "use_as_help_menu",
                                   "use_as_window_list"};

constexpr Names kPathDefaults[] = {"join",      "dirname", "basename",          "extension",
                                   "normalize", "resolve", "resolve_directory", "is_absolute"};

constexpr Names kResourcesDefaults[] = {"close"};

constexpr Names kTrayDefaults[] = {
    "create",          "find",      "remove",      "set_icon",          "set_menu",
    "set_tooltip",     "set_title", "set_visible", "set_icon_template", "set_menu_on_left_click",
    "set_temp_folder", "icon_rect"};

// Three queries and the developer tools toggle; whatever creates, closes, moves or prints a
// webview is in the table below.
constexpr Names kWebviewDefaults[] = {"list", "position", "size", "toggle_devtools"};
constexpr Names kWebviewOthers[] = {"create",    "close",    "set_size", "set_position",
                                    "set_focus", "set_zoom", "reparent", "print"};

// Read-only queries and the maximise toggle; nothing that shows, hides, moves or closes.
constexpr Names kWindowDefaults[] = {"list",
                                     "scale_factor",
                                     "inner_position",
                                     "outer_position",
                                     "inner_size",
                                     "outer_size",
                                     "title",
                                     "theme",
                                     "is_fullscreen",
                                     "is_minimized",
                                     "is_maximized",
                                     "is_focused",
                                     "is_decorated",
                                     "is_resizable",
                                     "is_maximizable",
                                     "is_minimizable",
                                     "is_closable",
                                     "is_visible",
                                     "is_enabled",
                                     "is_always_on_top",
                                     "is_on_all_workspaces",
                                     "is_in_taskbar",
                                     "current_monitor",
                                     "primary_monitor",
                                     "monitor_at_point",
                                     "monitors",
                                     "cursor_position",
                                     "toggle_maximize"};
// None of these comes with "window:default". As kAppPermissions holds nothing but defaults, the
// windows in kGrants get none of them.
constexpr Names kWindowOthers[] = {"show",
                                   "hide",
                                   "close",
                                   "destroy",
                                   "set_position",
                                   "set_size",
                                   "center",
                                   "minimize",
                                   "unminimize",
                                   "maximize",
                                   "unmaximize",
                                   "set_focus",
                                   "set_title",
                                   "set_fullscreen",
                                   "set_decorations",
                                   "set_always_on_top",
                                   "set_ignore_cursor_events",
                                   "start_dragging"};

// Even the query is_enabled needs a permission of its own here.
constexpr Names kAutostartOthers[] = {"enable", "disable", "is_enabled"};
constexpr Names kOpenerOthers[] = {"open_url", "open_path", "reveal_item_in_dir"};

// Each entry joins a group's name to its default and its other commands. Names must be unique,
// because find_group stops at the first match. A group with empty defaults still has a known
// "default" permission, but "opener:default" allows nothing.
constexpr Group kGroups[] = {
    {"app", kAppDefaults, kAppOthers},
    {"event", kEventDefaults, {}},
    {"image", kImageDefaults, {}},
    {"menu", kMenuDefaults, {}},
    {"path", kPathDefaults, {}},
    {"resources", kResourcesDefaults, {}},
    {"tray", kTrayDefaults, {}},
    {"webview", kWebviewDefaults, kWebviewOthers},
    {"window", kWindowDefaults, kWindowOthers},
    {"autostart", {}, kAutostartOthers},
    {"opener", {}, kOpenerOthers},
};

// Labels are compared exactly. A window with any other label appears in no grant and is refused
// every command.
constexpr Names kAppWindows[] = {"indicator", "onboarding", "settings"};
constexpr Names kAppPermissions[] = {"app:default",  "event:default",   "image:default",
                                     "menu:default", "path:default",    "resources:default",
                                     "tray:default", "webview:default", "window:default"};
constexpr Grant kGrants[] = {{kAppWindows, kAppPermissions}};

bool contains(std::span<const Names> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The group is null when the text has no separator or names an unknown group. The rest is a view
// into the text that was split, so it must not outlive it.
struct Split {
    const Group* group = nullptr;
    std::string_view rest;
};

// Cuts at the first separator only: "window.set_size" with '.' gives the window group and
// "set_size". With an unknown group the rest is still filled in, so callers test the group and not
// the rest.
Split split(std::string_view text, char separator) {
    auto at = text.find(separator);
    if (at == std::string_view::npos) return {};
    return {find_group(text.substr(0, at)), text.substr(at + 1)};
}

enum class Effect { None, Allow, Deny };

// What one permission says about one command of `group`.
Effect effect_of(std::string_view permission, const Group& group, std::string_view command) {
    auto [pgroup, what] = split(permission, ':');
    // Comparing addresses is enough, as groups come from the one static table. A permission with
    // an unknown group gives null and drops out here too.
    if (pgroup != &group) return Effect::None;
    // A default never denies: a command outside it yields None, which leaves room for another
    // permission to allow it.
    if (what == "default") return contains(group.defaults, command) ? Effect::Allow : Effect::None;
    // 6 and 5 are the lengths of "allow-" and "deny-". For the command "close" of the window
    // group, "window:allow-close" leaves "close" after the cut and so allows it.
    if (what.starts_with("allow-") && what.substr(6) == command) return Effect::Allow;
    if (what.starts_with("deny-") && what.substr(5) == command) return Effect::Deny;
    return Effect::None;
}

}  // namespace

std::span<const Group> groups() {
    return kGroups;
}
std::span<const Grant> grants() {
    return kGrants;
}

// The pointer leads into the static table, so it stays valid for the whole run; an unknown name
// gives null.
const Group* find_group(std::string_view name) {
    for (const Group& g : kGroups) {
        if (g.name == name) return &g;
    }
    return nullptr;
}

// Takes the dotted form, as in "window.title", and says only that the command exists, not that a
// window may use it.
bool is_known(std::string_view command) {
    auto [group, name] = split(command, '.');
    return group && (contains(group->defaults, name) || contains(group->others, name));
}

// Lets a misspelt permission be told from a real one, which effect_of cannot do: there both simply
// have no effect.
bool is_known_permission(std::string_view permission) {
    auto [group, what] = split(permission, ':');
    if (!group) return false;
    if (what == "default") return true;
    for (std::string_view prefix : {"allow-", "deny-"}) {
        if (what.starts_with(prefix)) {
            // Puts the command back into its dotted form for is_known: "app:allow-show" is checked
            // as "app.show".
            return is_known(std::string(group->name) + "." +
                            std::string(what.substr(prefix.size())));
        }
    }
    return false;
}

// Refuses unless some grant for the window allows the command and none denies it. With kGrants,
// "settings" may call "window.title" through "window:default", but "window.close" gets None from
// every permission and is refused.
bool allowed(std::span<const Grant> grants, std::string_view window_label,
             std::string_view command) {
    auto [group, name] = split(command, '.');
    // Without the check for known commands, an allow naming a command that is in no table would
    // open it.
    if (!group || !is_known(command)) return false;
    bool allow = false;
    for (const Grant& grant : grants) {
        // Several grants may name the same window; their permissions then add up.
        if (!contains(grant.windows, window_label)) continue;
        for (std::string_view permission : grant.permissions) {
            switch (effect_of(permission, *group, name)) {
                case Effect::Deny:
                    return false;  // a deny outweighs every allow
                case Effect::Allow:
                    // Only noted, not returned, because a deny may still follow in this grant or a
                    // later one.
                    allow = true;
                    break;
                case Effect::None:
                    break;
            }
        }
    }
    // Still false when no grant names the window or none of its permissions concerns the command.
    return allow;
}

}  // namespace tirva::config::access
