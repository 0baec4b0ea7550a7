// The later launch's half of the single instance: names of the running instance on the session
// bus, and the call that hands a launch's argument list and working folder over to it. GIO alone,
// so that the small launcher program can use it too.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/glib_handles.hpp"

namespace tirva::shell {

inline constexpr std::string_view kSingleInstanceInterface = "org.SingleInstance.DBus";
inline constexpr std::string_view kSingleInstanceMethod = "ExecuteCallback";

std::string single_instance_bus_name(std::string_view identifier);
// "/" then the bus name with "." as "/" and "-" as "_".
std::string single_instance_object_path(std::string_view bus_name);

// This process's argument list and working folder, as a later launch hands them over.
std::vector<std::string> own_argv();
std::string own_cwd();

// How long a launch waits for the session bus: to take its connection, and for the answer to a
// call, as long as D-Bus waits for any answer. A bus that accepts the connection and never
// answers (a stopped bus daemon) would otherwise hold the launch for ever.
inline constexpr std::chrono::milliseconds kBusPatience{25000};

inline constexpr std::string_view kSilentBus = "the session bus did not answer in time";

struct BusFailure {
    bool silent;       // the bus took the connection and did not answer within the patience
    std::string text;  // kSilentBus when silent, else the D-Bus error
};

// Points this process, and the helper processes of its web engine, at no session bus. For a bus
// found silent: GTK and WebKit ask the session bus for services of their own, and would wait
// for it without any time-out; with no bus they do without at once. The programs started for
// the user still get the user's own bus (common/user_environment.hpp): a browser finds its
// running window through it once the bus answers again. Call it while no other thread of the
// process may read the environment.
void give_up_session_bus();

// The launcher's half of a given-up bus: before it becomes the whole program, it puts the user's
// own session bus address (or that there was none) into a variable that the whole program takes
// at its start, so that the programs it starts get the user's bus.
void hand_over_user_session_bus();
// The whole program's half, first thing at its start: takes the variable out of the environment,
// so that no program started from here finds it, and keeps the user's bus for the programs it
// starts when this process has been pointed at no bus. Otherwise the variable changes nothing.
void take_user_session_bus();

// A connection to the session bus as a client of the message bus: GLib's one shared connection of
// the process with `shared`, else one of its own. Given up once `patience` has run out.
std::expected<GObjectPtr<GDBusConnection>, BusFailure> connect_session_bus(
    bool shared, std::chrono::milliseconds patience = kBusPatience);

enum class AutoStart { Allowed, NotAllowed };

struct ForwardError {
    enum class Kind {
        NoBus,    // the session bus could not be reached: nothing was sent
        Silent,   // the session bus took the connection and never answered: nothing was sent
        NoOwner,  // the bus answered that nobody owns the name (and started nobody for it)
        Failed,   // the call went out and failed or was never answered
    };
    Kind kind;
    // The D-Bus error for NoBus, kSilentBus for Silent; "failed to forward arguments to the
    // running instance: " and the D-Bus error otherwise.
    std::string text;
};

// Calls the instance that owns `bus_name` with `argv` and `cwd` on a connection of its own, and
// waits for the connection and then for the answer for at most `patience` each.
// With AutoStart::NotAllowed the bus starts nothing and the call fails when nobody owns the name.
std::expected<void, ForwardError> forward_to_instance(
    const std::string& bus_name, const std::vector<std::string>& argv, const std::string& cwd,
    AutoStart auto_start = AutoStart::Allowed, std::chrono::milliseconds patience = kBusPatience);

}  // namespace tirva::shell
