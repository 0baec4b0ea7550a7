/*
 * Builds the tray menu and icon, answers the menu's events and changes the hint line later on.
 * `build_tray` stops at the first part that fails and returns its error; only after the icon
 * exists does it store the hint item in the managed state, where `set_tray_hint` finds it.
 */
#include "lib/tray.hpp"

#include <fmt/format.h>

#include "config/tray_icon.hpp"
#include "hotkey/linux/keys.hpp"
#include "shell/main_thread.hpp"
#include "windows/windows.hpp"

namespace tirva {

std::string tray_hint_text(std::string_view hotkey) {
    return fmt::format("Hold {} to talk", hotkey_label(hotkey));
}

std::expected<void, std::string> build_tray(const shell::AppHandle& app,
                                            const std::string& hint_text) {
    auto hint = shell::MenuItem::create("hint", hint_text, false);
    if (!hint) return std::unexpected(hint.error());
    auto settings = shell::MenuItem::create("settings", "Settings\u2026", true);
    if (!settings) return std::unexpected(settings.error());
    auto quit = shell::MenuItem::create("quit", "Quit Tirva", true);
    if (!quit) return std::unexpected(quit.error());
    auto menu = shell::Menu::create({*hint, shell::Separator{}, *settings, *quit});
    if (!menu) return std::unexpected(menu.error());

    shell::TrayIconOptions options{
        .id = std::string(kTrayId),
        .rgba = config::kTrayIconRgba,
        .width = 32,
        .height = 32,
        .tooltip = std::string(kTrayTooltip),
        .menu = *menu,
        .on_menu_event = on_menu_event,
    };
    if (auto built = shell::build_tray_icon(app, std::move(options)); !built) return built;
    app.manage(std::make_shared<TrayHint>(TrayHint{*hint}));
    return {};
}

void on_menu_event(const shell::AppHandle& app, const shell::MenuEvent& event) {
    // These ids must match the ones given to the items in `build_tray`; a changed id would make
    // its entry do nothing.
    if (event.id == "settings") {
        windows::show_window(app, windows::kSettings.label, windows::kSettings.title,
                             windows::kSettings.width, windows::kSettings.height);
    } else if (event.id == "quit") {
        app.exit(0);
    }
}

void set_tray_hint(const shell::AppHandle& app, const std::string& text) {
    auto hint = app.try_state<TrayHint>();
    if (!hint) return;
    // Capturing by reference is sound only because the call waits: `hint` and `text` must outlive
    // the work on the main thread.
    shell::invoke([&] {
        hint->item.set_text(text);
        return true;
    });
}

}  // namespace tirva
