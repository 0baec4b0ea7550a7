/*
 * Passes a program's arguments and working directory to an instance that already runs, through one
 * D-Bus call on the session bus, and keeps a bus that never answers from blocking the caller.
 * Connecting runs under a deadline kept by a helper thread, and failures come back sorted into
 * silence and other errors, which the forwarding call maps to its own kinds. A second group of
 * functions replaces the bus address with one that always fails and carries the user's real
 * setting through an environment variable: the hand-over must run before the take, which consumes
 * that variable.
 */
#include "shell/instance_forward.hpp"

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "common/glib_handles.hpp"
#include "common/user_environment.hpp"

namespace tirva::shell {
namespace {

// The length is passed along, so a view into a larger buffer needs no terminator. Invalid bytes
// become replacement characters, and the result is copied out before the handle frees GLib's
// buffer.
std::string valid_utf8(std::string_view text) {
    GCharPtr fixed(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    return fixed.get();
}

// Cancels `cancellable` once `patience` has run out, unless it is destroyed first. GDBus waits
// for the bus's side of the handshake without a time-out of its own, but it stops at a cancel.
class CancelAfter {
  public:
    // The thread holds a bare pointer, so `cancellable` must outlive this object. The predicate
    // covers spurious wake-ups and a destructor that ran before the wait began.
    CancelAfter(GCancellable* cancellable, std::chrono::milliseconds patience)
        : timer_([this, cancellable, patience] {
              std::unique_lock lock(mutex_);
              if (!ended_.wait_for(lock, patience, [this] { return done_; })) {
                  g_cancellable_cancel(cancellable);
              }
          }) {}
    CancelAfter(const CancelAfter&) = delete;
    CancelAfter& operator=(const CancelAfter&) = delete;
    ~CancelAfter() {
        {
            // Setting the flag under the mutex keeps the wake-up from falling between the timer's
            // check and its sleep. The join then ensures that no cancel comes after destruction.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        timer_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread timer_;  // last: it starts once the members it uses exist
};

constexpr std::string_view kBusVariable = "DBUS_SESSION_BUS_ADDRESS";
// An address of no transport that D-Bus clients know: each connection fails at once.
constexpr std::string_view kNoBus = "disabled:";
// From the launcher to the whole program only: "unset" when the user had no address, else "set:"
// and the address.
constexpr const char* kHandOverVariable = "TIRVA_USER_SESSION_BUS";
constexpr std::string_view kHandedNone = "unset";
constexpr std::string_view kHandedAddress = "set:";

// Either code may end a wait on a mute bus: the first from `CancelAfter`, the second from GIO's
// own time-out.
bool is_silence(const GError* error) {
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

}  // namespace

std::expected<GObjectPtr<GDBusConnection>, BusFailure> connect_session_bus(
    bool shared, std::chrono::milliseconds patience) {
    GObjectPtr<GCancellable> cancellable(g_cancellable_new());
    GObjectPtr<GDBusConnection> bus;
    GError* raw = nullptr;
    {
        // One deadline covers both the address lookup and the handshake. It lives in this inner
        // scope so that the timer has been joined before the outcome is read.
        CancelAfter deadline(cancellable.get(), patience);
        if (shared) {
            bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable.get(), &raw));
        } else if (GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION,
                                                                    cancellable.get(), &raw));
                   address) {
            // A private connection, apart from the one GIO shares within the process. If the
            // lookup above fails, this is skipped and its error is reported below.
            bus.reset(g_dbus_connection_new_for_address_sync(
                address.get(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, cancellable.get(), &raw));
        }
    }
    // A connection that was made counts, even if the deadline fired just afterwards.
    if (bus) return bus;
    GErrorPtr error(raw);
    // Cancelled by the deadline, or the bus's answer to the first call timed out.
    if (is_silence(error.get())) return std::unexpected(BusFailure{true, std::string(kSilentBus)});
    return std::unexpected(BusFailure{false, error_text(error.get())});
}

void give_up_session_bus() {
    set_own_variable(std::string(kBusVariable), std::string(kNoBus));
}

// Does nothing when the bus variable is not among the user's variables. The prefix keeps an empty
// address, handed over as "set:", apart from no address, "unset".
void hand_over_user_session_bus() {
    for (const UserVariable& variable : user_variables()) {
        if (variable.name != kBusVariable) continue;
        const std::string text = variable.value ? std::string(kHandedAddress) + *variable.value
                                                : std::string(kHandedNone);
        setenv(kHandOverVariable, text.c_str(), 1);
    }
}

void take_user_session_bus() {
    const char* handed = std::getenv(kHandOverVariable);
    if (!handed) return;
    const std::string text(handed);
    // Removed before any check, so that programs started later do not inherit it, whichever way
    // this returns.
    unsetenv(kHandOverVariable);
    const char* bus = std::getenv(std::string(kBusVariable).c_str());
    // Only the failing address put in by `give_up_session_bus` is accompanied by the user's value;
    // any other setting is left as it is.
    if (!bus || bus != kNoBus) return;
    if (text == kHandedNone) {
        set_own_variable(std::string(kBusVariable), std::string(kNoBus), std::nullopt);
    } else if (text.starts_with(kHandedAddress)) {
        set_own_variable(std::string(kBusVariable), std::string(kNoBus),
                         text.substr(kHandedAddress.size()));
    }
}

std::string single_instance_bus_name(std::string_view identifier) {
    return std::string(identifier) + ".SingleInstance";
}

// Object paths allow neither dots nor hyphens: "org.my-app.SingleInstance" becomes
// "/org/my_app/SingleInstance".
std::string single_instance_object_path(std::string_view bus_name) {
    std::string path(bus_name);
    for (char& c : path) {
        if (c == '.') c = '/';
        if (c == '-') c = '_';
    }
    return path.starts_with('/') ? path : "/" + path;
}

// The kernel ends each argument with a zero byte, so empty arguments survive: the bytes a, 0, 0,
// b, 0 give "a", "" and "b". An unreadable file gives an empty list.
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

// `patience` applies to the connection and then again to the call, so 500 ms may block for about a
// second.
std::expected<void, ForwardError> forward_to_instance(const std::string& bus_name,
                                                      const std::vector<std::string>& argv,
                                                      const std::string& cwd, AutoStart auto_start,
                                                      std::chrono::milliseconds patience) {
    auto plain = connect_session_bus(false, patience);
    if (!plain) {
        return std::unexpected(ForwardError{
            plain.error().silent ? ForwardError::Kind::Silent : ForwardError::Kind::NoBus,
            plain.error().text});
    }
    GError* raw = nullptr;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
    // D-Bus strings must be valid UTF-8, so the text is repaired here even if the caller has not
    // done so. The builder copies each string, which lets the temporary go.
    for (const auto& arg : argv) g_variant_builder_add(&args, "s", valid_utf8(arg).c_str());
    const std::string path = single_instance_object_path(bus_name);
    const std::string interface(kSingleInstanceInterface);
    const std::string method(kSingleInstanceMethod);
    const auto flags =
        auto_start == AutoStart::Allowed ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START;
    GVariantPtr reply(g_dbus_connection_call_sync(
        plain->get(), bus_name.c_str(), path.c_str(), interface.c_str(), method.c_str(),
        g_variant_new("(ass)", &args, valid_utf8(cwd).c_str()), nullptr, flags,
        static_cast<int>(patience.count()), nullptr, &raw));
    // Any reply counts as success and its content is ignored. A call that times out is `Failed`,
    // not `Silent`, since the bus itself had answered by then.
    if (!reply) {
        GErrorPtr error(raw);
        // The bus itself answers for a name without an owner; any other failure came after the
        // call reached an owner, which may still hold the name.
        const bool no_owner =
            g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
            g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
        return std::unexpected(ForwardError{
            no_owner ? ForwardError::Kind::NoOwner : ForwardError::Kind::Failed,
            "failed to forward arguments to the running instance: " + error_text(error.get())});
    }
    return {};
}

}  // namespace tirva::shell
