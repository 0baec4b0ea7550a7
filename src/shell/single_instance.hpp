// Single instance over the D-Bus session bus: the first launch claims the well-known name
// "<identifier>.SingleInstance" and serves "org.SingleInstance.DBus.ExecuteCallback"(as argv,
// s cwd) at the object path derived from that name; a later launch forwards its argument list
// and working folder to the owner and ends. Without a usable session bus the program runs
// unprotected. The claim needs GLib alone, so a program may make it before it starts GTK,
// graphics or WebKit. The program's own later launches never get this far: its launcher hands
// them over (instance_forward.hpp) before any of those libraries is even loaded. It runs on
// the main thread; incoming calls are answered there, once the application exists.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/instance_forward.hpp"

namespace tirva::shell {

// The introspection data of the one interface.
std::string single_instance_introspection();

using SecondInstanceCallback =
    std::function<void(const AppHandle&, std::vector<std::string> argv, std::string cwd)>;

enum class InstanceRole { Primary, Unprotected, Forwarded };

namespace detail {
struct InstanceChannel;
}

// The outcome of a claim. A primary's claim holds the connection that owns the name and the
// object that answers later launches; hand it to the `single_instance` facility, which keeps it
// for the application's life. A call that arrives before then waits for the application.
class InstanceClaim {
  public:
    InstanceRole role() const { return role_; }

  private:
    friend std::expected<InstanceClaim, std::string> claim_single_instance(
        std::string_view, SecondInstanceCallback, const std::vector<std::string>&,
        const std::string&, std::chrono::milliseconds);
    friend Facility single_instance(InstanceClaim claim);
    InstanceClaim(InstanceRole role, std::shared_ptr<detail::InstanceChannel> channel)
        : role_(role), channel_(std::move(channel)) {}

    InstanceRole role_;
    std::shared_ptr<detail::InstanceChannel> channel_;
};

// Claims the name of `identifier` for this process or, when another process owns it, forwards
// `argv` and `cwd` to it. No session bus, or one that takes the connection and does not answer
// the connection and the claim within `patience` in all, leaves the program unprotected; the
// silent one is then given up for the whole process (give_up_session_bus). A forward that fails
// is an error. Main thread, before or after GTK starts.
std::expected<InstanceClaim, std::string> claim_single_instance(
    std::string_view identifier, SecondInstanceCallback on_second_instance,
    const std::vector<std::string>& argv, const std::string& cwd,
    std::chrono::milliseconds patience = kBusPatience);
// The same with this process's own argument list and working folder.
std::expected<InstanceClaim, std::string> claim_single_instance(
    std::string_view identifier, SecondInstanceCallback on_second_instance);

// The facility for a claim made before the build: keeps it and answers the calls that come.
Facility single_instance(InstanceClaim claim);
// The facility that claims while the application is built, and ends the process with status 0
// once its arguments went to the running instance.
Facility single_instance(SecondInstanceCallback on_second_instance);

}  // namespace tirva::shell
