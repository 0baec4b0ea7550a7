// The state snapshot: the page's complete view of the program, built fresh for every answer
// that carries it, and its compact JSON form with every key present and in a fixed order.
//
// Threads: `build_snapshot` runs on the command workers, several at once; it opens the input
// devices (through the permission probe) and takes the session lock and, inside it, the engine's
// state lock. The writers are pure.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"
#include "hotkey/linux/keys.hpp"
#include "lib/app_state.hpp"
#include "settings/settings.hpp"
#include "setup/permissions.hpp"
#include "shell/app.hpp"

namespace tirva::commands {

inline constexpr std::string_view kVersion = "0.1.0";

struct StateSnapshot {
    Settings settings;
    std::optional<std::string> email;  // absent when signed out
    std::vector<HotkeyEntry> hotkeys;
    Permissions permissions;
    Status status;
    std::optional<std::string> microphone_error;
    bool start_at_login = false;
    std::string version;
};

// How a command that finishes later (on a worker, after its wait) hands over its answer.
using SnapshotDone = std::function<void(std::expected<StateSnapshot, std::string>)>;

// Reads everything afresh: the settings, the microphone error, start at login, a new permission
// probe, then the session and, under the session lock, the engine's status. The probe uses the
// `ProbeSystem` registered in the managed state, else the real devices. Never fails.
StateSnapshot build_snapshot(const shell::AppHandle& app, const AppState& state);

// The compact JSON text. The error is the JSON writer's, which these values never produce.
std::expected<std::string, std::string> serialize_snapshot(StateSnapshot snapshot);

// Writers of one "key":value member, appended to `out`.
void write_bool_field(std::string& out, std::string_view key, bool value);
void write_opt_bool_field(std::string& out, std::string_view key, std::optional<bool> value);
void write_string_field(std::string& out, std::string_view key, std::string_view value);
void write_opt_string_field(std::string& out, std::string_view key,
                            const std::optional<std::string>& value);
void write_microphone_field(std::string& out, MicrophoneAccess access);
void write_status_field(std::string& out, const Status& status);
void write_version_field(std::string& out, std::string_view version);

}  // namespace tirva::commands
