#include "shell/single_instance.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include "common/glib_handles.hpp"
#include "common/log.hpp"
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

// What is left until `deadline`, as a D-Bus call's time-out; at least 1 ms, since 0 and -1 stand
// for the library's own default.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 1));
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
    const std::vector<std::string>& argv, const std::string& cwd,
    std::chrono::milliseconds patience) {
    const std::string bus_name = single_instance_bus_name(identifier);
    const std::string path = single_instance_object_path(bus_name);
    const InstanceClaim unprotected(InstanceRole::Unprotected, nullptr);

    // Without a session bus the program runs unprotected, and so it does on a bus that takes
    // the connection and does not answer: a program that waits for it can do nothing else, and
    // one that stops gives the user no program at all. Connecting and claiming share one
    // patience, so a silent bus holds the launch once, not once per step.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    auto connected = connect_session_bus(true, patience);
    if (!connected) {
        if (connected.error().silent) give_up_session_bus();
        return unprotected;
    }
    GObjectPtr<GDBusConnection> bus = std::move(*connected);
    GError* raw = nullptr;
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
        G_DBUS_CALL_FLAGS_NONE, remaining_ms(deadline), nullptr, &raw));
    guint32 result = 0;
    if (answer) {
        g_variant_get(answer.get(), "(u)", &result);
    } else if (GErrorPtr error(raw);
               g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        // The shared connection stays, and GLib hands it to whoever asks for the bus; a bus that
        // answers nothing would hold each of them for 25 s.
        g_dbus_connection_unregister_object(bus.get(), registration);
        g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
        give_up_session_bus();
        return unprotected;
    }
    constexpr guint32 kPrimaryOwner = 1, kExists = 3, kAlreadyOwner = 4;
    if (result == kPrimaryOwner || result == kAlreadyOwner) {
        return InstanceClaim(InstanceRole::Primary, std::make_shared<detail::InstanceChannel>(
                                                        std::move(bus), registration, target));
    }
    g_dbus_connection_unregister_object(bus.get(), registration);
    if (result != kExists) return unprotected;
    if (auto sent = forward_to_instance(bus_name, argv, cwd, AutoStart::Allowed, patience); !sent)
        return std::unexpected(sent.error().text);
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
