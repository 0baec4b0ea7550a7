// The tray icon and its menu: a reminder of the key to hold, the way back to the settings window
// and the way to end the program (closing windows never ends it). Built once by the setup step;
// the menu's events and every change of the menu run on the main thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/tray.hpp"

namespace tirva {

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTrayTooltip = "Tirva";

// The menu's first item, kept in the managed state: the only handle to the menu the program
// keeps, found by this type.
struct TrayHint {
    shell::MenuItem item;
};

// "Hold {} to talk" with the label of the hotkey id.
std::string tray_hint_text(std::string_view hotkey);

// Main thread. The tray icon with its four entries; registers the hint.
std::expected<void, std::string> build_tray(const shell::AppHandle& app,
                                            const std::string& hint_text);

// Main thread: "settings" brings the settings window forward, "quit" ends the program with
// status 0, every other id does nothing.
void on_menu_event(const shell::AppHandle& app, const shell::MenuEvent& event);

// Any thread: sets the hint's text on the main thread and waits for it; nothing happens when no
// hint is registered.
void set_tray_hint(const shell::AppHandle& app, const std::string& text);

}  // namespace tirva
