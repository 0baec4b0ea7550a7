// The tray icon and its menu, through the desktop's indicator library (libayatana-appindicator3,
// else libappindicator3), which is loaded at run time: the program has no link-time dependency
// on it, and a desktop without either library gets a clear error instead of a failed start.
//
// Threads: everything here is main-thread only, as GTK is. Handles may be released on any
// thread: what they hold is let go on the main thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/app.hpp"

namespace tirva::shell {

// The libraries tried, in order.
inline constexpr std::array<std::string_view, 2> kIndicatorLibraries{
    "libayatana-appindicator3.so.1", "libappindicator3.so.1"};

struct MenuEvent {
    std::string id;  // the chosen item's id
};
using MenuEventHandler = std::function<void(const AppHandle&, const MenuEvent&)>;

// One menu item with an id; a shared handle.
class MenuItem {
  public:
    static std::expected<MenuItem, std::string> create(std::string id, std::string_view text,
                                                       bool enabled);
    const std::string& id() const;
    std::string text() const;
    bool enabled() const;
    void set_text(std::string_view text) const;
    GtkWidget* native() const;

    struct Core;

  private:
    explicit MenuItem(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    std::shared_ptr<Core> core_;
};

struct Separator {};
using MenuEntry = std::variant<MenuItem, Separator>;

class Menu {
  public:
    static std::expected<Menu, std::string> create(std::vector<MenuEntry> entries);
    const std::vector<MenuEntry>& entries() const;
    GtkWidget* native() const;

    struct Core;

  private:
    explicit Menu(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    std::shared_ptr<Core> core_;
};

struct TrayIconOptions {
    std::string id;
    // The image: 8-bit RGBA, straight alpha, rows from the top.
    std::span<const std::uint8_t> rgba;
    int width = 32;
    int height = 32;
    std::string tooltip;  // kept; the indicator protocol has no tooltip to show it in
    Menu menu;
    MenuEventHandler on_menu_event;
};

// The tray icon as the shell keeps it (in the managed state, under this type).
class TrayIcon {
  public:
    struct Core;
    explicit TrayIcon(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    const std::string& id() const;
    const std::string& tooltip() const;
    const Menu& menu() const;
    // The image as the indicator library reads it: a PNG file in the user's private folder.
    const std::filesystem::path& image_file() const;

  private:
    std::shared_ptr<Core> core_;
};

// Builds the tray icon with the first indicator library of `libraries` that loads, and keeps it
// in the application's managed state. Each activated menu item calls `on_menu_event` with its id.
std::expected<void, std::string> build_tray_icon(
    const AppHandle& app, TrayIconOptions options,
    std::span<const std::string_view> libraries = kIndicatorLibraries);

}  // namespace tirva::shell
