/*
 * Finds an indicator's menu and drives it with blocking D-Bus calls. TrayMenu::find opens a
 * connection, asks the indicator item for its menu path and keeps both in the returned object.
 * There rows reads the layout, and click looks up a label through rows before sending the event.
 * Failures travel up as text in std::unexpected.
 */
#include "support/tray_menu.hpp"

#include <cctype>

namespace tirva::test {
namespace {

// Has GLib check the reply against `type`, so callers can unpack it by that shape. A floating
// `args` is taken over by the call. Gives up after 60000 ms, and puts the method name before the
// error text.
std::expected<GVariantPtr, std::string> call(GDBusConnection* bus, const std::string& name,
                                             const std::string& path, const char* interface,
                                             const char* method, GVariant* args, const char* type) {
    GError* error = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface,
                                                  method, args, G_VARIANT_TYPE(type),
                                                  G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, &error));
    if (!reply) {
        std::string text = std::string(method) + ": " + error_text(error);
        if (error) g_error_free(error);
        return std::unexpected(text);
    }
    return reply;
}

}  // namespace

std::expected<TrayMenu, std::string> TrayMenu::find(const std::string& address,
                                                    const std::string& owner,
                                                    const std::string& indicator_id) {
    GError* error = nullptr;
    // Outlives the branch below because the connection is opened from its pointer.
    GCharPtr session;
    if (address.empty()) {
        session.reset(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
        if (!session) {
            std::string text = error_text(error);
            if (error) g_error_free(error);
            return std::unexpected(text);
        }
    }
    // Opening by address gives a new connection instead of GLib's shared one; the message bus flag
    // makes it register with the daemon.
    auto bus = adopt(g_dbus_connection_new_for_address_sync(
        address.empty() ? session.get() : address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    if (!bus) {
        std::string text = error_text(error);
        if (error) g_error_free(error);
        return std::unexpected(text);
    }

    // The indicator's object path is its id with every other character than a letter, a digit
    // or "_" made "_"; the item names its menu's object path.
    std::string item = "/org/ayatana/NotificationItem/";
    // For example, "org.example.App.tray" becomes "org_example_App_tray". The unsigned char keeps
    // std::isalnum defined for bytes above 127.
    for (unsigned char c : indicator_id) item += std::isalnum(c) || c == '_' ? char(c) : '_';
    auto property = call(bus.get(), owner, item, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
    if (!property) return std::unexpected(property.error());
    GVariant* boxed = nullptr;
    g_variant_get(property->get(), "(v)", &boxed);
    GVariantPtr menu_path(boxed);
    std::string path = g_variant_get_string(menu_path.get(), nullptr);
    return TrayMenu(std::move(bus), owner, std::move(path));
}

std::expected<std::vector<TrayMenuRow>, std::string> TrayMenu::rows() const {
    const char* properties[] = {"label", nullptr};
    // Parent 0 is the root and depth -1 the whole tree; only labels are asked for.
    auto layout = call(bus_.get(), owner_, path_, "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii^as)", 0, -1, properties), "(u(ia{sv}av))");
    if (!layout) return std::unexpected(layout.error());
    std::vector<TrayMenuRow> rows;
    // Child 0 of the reply is the layout's revision, child 1 the root item, whose own child 2
    // holds the rows.
    GVariantPtr root(g_variant_get_child_value(layout->get(), 1));
    GVariantPtr children(g_variant_get_child_value(root.get(), 2));
    for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
        GVariantPtr child_box(g_variant_get_child_value(children.get(), i));
        GVariantPtr child(g_variant_get_variant(child_box.get()));
        TrayMenuRow row;
        GVariant* props = nullptr;
        GVariant* grandchildren = nullptr;
        g_variant_get(child.get(), "(i@a{sv}@av)", &row.id, &props, &grandchildren);
        // The "@" formats hand over references, which these release on each pass.
        GVariantPtr props_owned(props), grandchildren_owned(grandchildren);
        const char* label = nullptr;
        // "&s" borrows from props, so the text is copied while props_owned lives.
        if (g_variant_lookup(props, "label", "&s", &label)) row.label = label;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::expected<void, std::string> TrayMenu::click(const std::string& label) const {
    // Read afresh on each click, so the id comes from the current layout.
    auto all = rows();
    if (!all) return std::unexpected(all.error());
    for (const auto& row : *all) {
        if (row.label != label) continue;
        auto done =
            call(bus_.get(), owner_, path_, "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", row.id, "clicked", g_variant_new_int32(0), 0u), "()");
        if (!done) return std::unexpected(done.error());
        return {};
    }
    return std::unexpected("no \"" + label + "\" in the tray menu");
}

}  // namespace tirva::test
