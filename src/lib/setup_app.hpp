// The one-time start-up step, run by the window shell on the main thread once its loop is ready
// and before any window shows: loads the settings and session, switches start at login on at the
// first launch, builds the Store, the engine with its worker and the hotkey watcher, creates the
// hidden indicator and the tray, finds the permission-setup script, probes the input
// permissions, registers the application state and opens the first window.
//
// Threads: main thread only. The worker and the watcher start inside it, so a hotkey press may
// reach the engine while the later steps still run.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.hpp"
#include "hotkey/linux/watcher.hpp"
#include "setup/permissions.hpp"
#include "shell/app.hpp"

namespace tirva {

inline constexpr std::string_view kLibLog = "tirva_lib";
inline constexpr std::string_view kSetupScript = "linux/setup-input.sh";

// What the setup step reaches the machine through; tests replace parts of it.
struct SetupSystem {
    WatcherSystem watcher;
    TyperFactory typer_factory;
    std::function<Permissions(std::string_view hotkey,
                              const std::optional<std::filesystem::path>& setup_script)>
        probe;
};

// The real devices, the virtual keyboard and the real probe.
SetupSystem real_setup_system();

// The one-time setup's script among the installed resources, when it is there.
std::optional<std::filesystem::path> find_setup_script();

enum class FirstWindow { None, Settings, Onboarding };

// Onboarded with working input: the settings window only for a user who is not signed in.
// Otherwise onboarding.
FirstWindow first_window(bool onboarded, bool permissions_ready, bool signed_in);

std::expected<void, std::string> setup_app(const shell::AppHandle& app);
std::expected<void, std::string> setup_app(const shell::AppHandle& app, const SetupSystem& system);

}  // namespace tirva
