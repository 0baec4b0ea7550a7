// Single instance over the D-Bus session bus: the first launch claims the well-known name
// "<identifier>.SingleInstance" and serves "org.SingleInstance.DBus.ExecuteCallback"(as argv,
// s cwd) at the object path derived from that name; a later launch forwards its argument list
// and working folder to the owner and ends. Without a usable session bus the program runs
// unprotected. The claim runs on the main thread while the application is built; incoming calls
// are answered on the main thread.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"

namespace tirva::shell {

inline constexpr std::string_view kSingleInstanceInterface = "org.SingleInstance.DBus";
inline constexpr std::string_view kSingleInstanceMethod = "ExecuteCallback";

std::string single_instance_bus_name(std::string_view identifier);
// "/" then the bus name with "." as "/" and "-" as "_".
std::string single_instance_object_path(std::string_view bus_name);
// The introspection data of the one interface.
std::string single_instance_introspection();

using SecondInstanceCallback =
    std::function<void(const AppHandle&, std::vector<std::string> argv, std::string cwd)>;

enum class InstanceRole { Primary, Unprotected, Forwarded };

// Claims the name for this process (keeping the connection in the managed state) or, when
// another process owns it, forwards `argv` and `cwd` to it.
std::expected<InstanceRole, std::string> claim_single_instance(
    const AppHandle& app, SecondInstanceCallback on_second_instance,
    const std::vector<std::string>& argv, const std::string& cwd);

// The facility: claims with this process's argument list and folder, and ends the process with
// status 0 once its arguments went to the running instance.
Facility single_instance(SecondInstanceCallback on_second_instance);

}  // namespace tirva::shell
