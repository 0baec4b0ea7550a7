#include "shell/single_instance.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

#include "common/log.hpp"
#include "shell/gobject.hpp"
#include "shell/main_thread.hpp"

namespace tirva::shell {
namespace {

struct CallTarget {
    SecondInstanceCallback callback;
    // Empty until the application exists; calls that come before wait in `early`.
    std::optional<WeakAppHandle> app;
    std::vector<std::pair<std::vector<std::string>, std::string>> early;
};

void run_callback(const SecondInstanceCallback& callback, const AppHandle& app,
                  std::vector<std::string> argv, std::string cwd) {
    try {
        callback(app, std::move(argv), std::move(cwd));
    } catch (const std::exception& e) {
        log::error(kShellLog, "the second-instance callback failed: {}", e.what());
    }
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    if (std::string_view(method) != kSingleInstanceMethod) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
        return;
    }
    auto* target = static_cast<CallTarget*>(data);
    GVariantIter* iter = nullptr;
    const gchar* cwd = nullptr;
    g_variant_get(parameters, "(as&s)", &iter, &cwd);
    std::vector<std::string> argv;
    const gchar* arg = nullptr;
    while (g_variant_iter_next(iter, "&s", &arg)) argv.emplace_back(arg);
    g_variant_iter_free(iter);
    std::string folder(cwd ? cwd : "");
    // Answered before the callback runs: the caller only hands over and waits for nothing that
    // the callback does, such as a window being built.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (!target->app) {
        target->early.emplace_back(std::move(argv), std::move(folder));
    } else if (auto app = target->app->lock()) {
        run_callback(target->callback, *app, std::move(argv), std::move(folder));
    }
}

void free_target(gpointer data) {
    delete static_cast<CallTarget*>(data);
}

const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};

std::string valid_utf8(std::string_view text) {
    GCharPtr fixed(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    return fixed.get();
}

std::vector<std::string> own_argv() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> argv;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        argv.push_back(valid_utf8(std::string_view(all).substr(start, end - start)));
        start = end + 1;
    }
    return argv;
}

std::string own_cwd() {
    GCharPtr cwd(g_get_current_dir());
    return cwd ? valid_utf8(cwd.get()) : std::string();
}

std::expected<void, std::string> forward(const std::string& bus_name, const std::string& path,
                                         const std::vector<std::string>& argv,
                                         const std::string& cwd) {
    GError* raw = nullptr;
    GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    if (!address) return std::unexpected(error_text(GErrorPtr(raw).get()));
    GObjectPtr<GDBusConnection> plain(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    if (!plain) return std::unexpected(error_text(GErrorPtr(raw).get()));
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
    for (const auto& arg : argv) g_variant_builder_add(&args, "s", valid_utf8(arg).c_str());
    const std::string interface(kSingleInstanceInterface);
    const std::string method(kSingleInstanceMethod);
    GVariantPtr reply(g_dbus_connection_call_sync(
        plain.get(), bus_name.c_str(), path.c_str(), interface.c_str(), method.c_str(),
        g_variant_new("(ass)", &args, valid_utf8(cwd).c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, &raw));
    if (!reply) {
        GErrorPtr error(raw);
        return std::unexpected("failed to forward arguments to the running instance: " +
                               error_text(error.get()));
    }
    return {};
}

}  // namespace

namespace detail {

// Kept in the managed state for the life of the process: the connection that owns the name and
// the registered object, whose target the registration owns.
struct InstanceChannel {
    GObjectPtr<GDBusConnection> connection;
    guint registration = 0;
    CallTarget* target = nullptr;
};

}  // namespace detail

std::string single_instance_bus_name(std::string_view identifier) {
    return std::string(identifier) + ".SingleInstance";
}

std::string single_instance_object_path(std::string_view bus_name) {
    std::string path(bus_name);
    for (char& c : path) {
        if (c == '.') c = '/';
        if (c == '-') c = '_';
    }
    return path.starts_with('/') ? path : "/" + path;
}

std::string single_instance_introspection() {
    return fmt::format(
        "<node><interface name=\"{}\"><method name=\"{}\">"
        "<arg name=\"argv\" type=\"as\" direction=\"in\"/>"
        "<arg name=\"cwd\" type=\"s\" direction=\"in\"/>"
        "</method></interface></node>",
        kSingleInstanceInterface, kSingleInstanceMethod);
}

std::expected<InstanceClaim, std::string> claim_single_instance(
    std::string_view identifier, SecondInstanceCallback on_second_instance,
    const std::vector<std::string>& argv, const std::string& cwd) {
    const std::string bus_name = single_instance_bus_name(identifier);
    const std::string path = single_instance_object_path(bus_name);
    const InstanceClaim unprotected(InstanceRole::Unprotected, nullptr);

    GError* raw = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    if (!bus) {
        GErrorPtr dropped(raw);
        return unprotected;
    }
    // The object is there before the name is ours, so no call can find the name without it.
    const std::string xml = single_instance_introspection();
    Handle<GDBusNodeInfo, g_dbus_node_info_unref> node(
        g_dbus_node_info_new_for_xml(xml.c_str(), nullptr));
    auto* target = new CallTarget{std::move(on_second_instance), std::nullopt, {}};
    guint registration = g_dbus_connection_register_object(
        bus.get(), path.c_str(), node->interfaces[0], &kVTable, target, free_target, &raw);
    if (registration == 0) {
        GErrorPtr dropped(raw);
        return unprotected;
    }
    // Without queueing, the bus answers at once and exactly one of two launches that ask
    // together becomes the owner.
    constexpr guint32 kDoNotQueue = 4;
    GVariantPtr answer(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", bus_name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw));
    guint32 result = 0;
    if (answer) {
        g_variant_get(answer.get(), "(u)", &result);
    } else {
        GErrorPtr dropped(raw);
    }
    constexpr guint32 kPrimaryOwner = 1, kExists = 3, kAlreadyOwner = 4;
    if (result == kPrimaryOwner || result == kAlreadyOwner) {
        return InstanceClaim(InstanceRole::Primary, std::make_shared<detail::InstanceChannel>(
                                                        std::move(bus), registration, target));
    }
    g_dbus_connection_unregister_object(bus.get(), registration);
    if (result != kExists) return unprotected;
    if (auto sent = forward(bus_name, path, argv, cwd); !sent) return std::unexpected(sent.error());
    return InstanceClaim(InstanceRole::Forwarded, nullptr);
}

std::expected<InstanceClaim, std::string> claim_single_instance(
    std::string_view identifier, SecondInstanceCallback on_second_instance) {
    return claim_single_instance(identifier, std::move(on_second_instance), own_argv(), own_cwd());
}

Facility single_instance(InstanceClaim claim) {
    return [channel = claim.channel_](const AppHandle& app) -> std::expected<void, std::string> {
        if (!channel) return {};
        app.manage(channel);
        CallTarget& target = *channel->target;
        target.app.emplace(app);
        // Calls that came before the application existed run from its main loop, as later ones do.
        for (auto& [argv, cwd] : std::exchange(target.early, {})) {
            post([weak = WeakAppHandle(app), callback = target.callback, argv = std::move(argv),
                  cwd = std::move(cwd)]() mutable {
                if (auto app = weak.lock())
                    run_callback(callback, *app, std::move(argv), std::move(cwd));
            });
        }
        return {};
    };
}

Facility single_instance(SecondInstanceCallback on_second_instance) {
    return [callback = std::move(on_second_instance)](
               const AppHandle& app) -> std::expected<void, std::string> {
        auto claim = claim_single_instance(app.context().identifier, callback);
        if (!claim) return std::unexpected(claim.error());
        if (claim->role() == InstanceRole::Forwarded) std::exit(0);
        return single_instance(std::move(*claim))(app);
    };
}

}  // namespace tirva::shell
