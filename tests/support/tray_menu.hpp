// The tray menu as a tray host sees it: read and clicked over D-Bus, through the
// com.canonical.dbusmenu interface of the menu the indicator exports. Every call blocks, on a
// connection of its own; the process that exports the menu must keep its main loop turning
// meanwhile (another process, or the test's main thread while this runs on another thread).
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "common/glib_handles.hpp"

namespace tirva::test {

struct TrayMenuRow {
    std::int32_t id = 0;
    std::string label;  // empty for a separator
};

class TrayMenu {
  public:
    // The menu of the indicator `indicator_id` (the application identifier, a dot and the tray's
    // id) that `owner` exports on the bus at `address` (empty: the session bus).
    static std::expected<TrayMenu, std::string> find(const std::string& address,
                                                     const std::string& owner,
                                                     const std::string& indicator_id);

    // The top-level rows, in order.
    std::expected<std::vector<TrayMenuRow>, std::string> rows() const;
    // The first row with this label, as a click of the tray host.
    std::expected<void, std::string> click(const std::string& label) const;

  private:
    TrayMenu(GObjectPtr<GDBusConnection> bus, std::string owner, std::string path)
        : bus_(std::move(bus)), owner_(std::move(owner)), path_(std::move(path)) {}

    GObjectPtr<GDBusConnection> bus_;
    std::string owner_;
    std::string path_;  // the menu's object path
};

}  // namespace tirva::test
