/*
 * Gathers the program's current state into one value and writes that value as JSON by hand.
 * `build_snapshot` does the reading, with the settings first because the permission probe needs
 * the hotkey; `serialize_snapshot` then works from the value alone. The writers append to one
 * shared string, and the commas between members are placed by their callers, so a member added to
 * an object needs its own comma beside it.
 */
#include "commands/snapshot.hpp"

#include "common/json_text.hpp"
#include "lib/start_at_login.hpp"
#include "windows/windows.hpp"

namespace tirva::commands {
namespace {

// The key goes through the same JSON string function as the values, and the caller must append
// exactly one value next.
void write_key(std::string& out, std::string_view key) {
    out += json_string(key);
    out += ':';
}

void write_settings(std::string& out, const Settings& s) {
    out += '{';
    write_string_field(out, "backend_url", s.backend_url);
    out += ',';
    write_string_field(out, "hotkey", s.hotkey);
    out += ',';
    write_string_field(out, "language", s.language);
    out += ',';
    write_bool_field(out, "onboarded", s.onboarded);
    out += ',';
    write_bool_field(out, "autostart_set", s.autostart_set);
    out += '}';
}

void write_hotkeys(std::string& out, const std::vector<HotkeyEntry>& hotkeys) {
    out += '[';
    for (std::size_t i = 0; i < hotkeys.size(); ++i) {
        // The comma goes before each entry except the first, so an empty list gives [] and two
        // entries give [{...},{...}] with none trailing.
        if (i) out += ',';
        out += '{';
        write_string_field(out, "id", hotkeys[i].id);
        out += ',';
        write_string_field(out, "label", hotkeys[i].label);
        out += '}';
    }
    out += ']';
}

void write_permissions(std::string& out, const Permissions& p) {
    out += '{';
    write_bool_field(out, "supported", p.supported);
    out += ',';
    write_key(out, "keyboards");
    // Appended without quotes, so the page receives a JSON number.
    out += std::to_string(p.keyboards);
    out += ',';
    write_bool_field(out, "can_type", p.can_type);
    out += ',';
    write_bool_field(out, "ready", p.ready);
    out += ',';
    write_opt_string_field(out, "setup_command", p.setup_command);
    out += ',';
    write_bool_field(out, "can_run_setup", p.can_run_setup);
    out += ',';
    write_opt_bool_field(out, "accessibility", p.accessibility);
    out += ',';
    write_opt_bool_field(out, "input_monitoring", p.input_monitoring);
    out += ',';
    write_microphone_field(out, p.microphone);
    out += '}';
}

// A facility that is not registered and a query that fails both read as off, so the snapshot can
// still be built; the error text is dropped here.
bool start_at_login_enabled(const shell::AppHandle& app) {
    auto facility = app.try_state<StartAtLogin>();
    if (!facility) return false;
    auto enabled = facility->is_enabled();
    return enabled && *enabled;
}

}  // namespace

StateSnapshot build_snapshot(const shell::AppHandle& app, const AppState& state) {
    StateSnapshot snapshot;
    // One copy serves the whole snapshot: the probe below checks the same hotkey that the page is
    // shown, even if a save replaces the settings meanwhile.
    snapshot.settings = state.store->settings.get();
    snapshot.microphone_error = state.engine->microphone_error();
    snapshot.start_at_login = start_at_login_enabled(app);
    auto probe_system = app.try_state<ProbeSystem>();
    // A registered `ProbeSystem` takes the place of the real devices. The probe also runs before
    // the session lock is taken, so opening devices does not hold up a sign-in or sign-out.
    snapshot.permissions = probe_permissions(snapshot.settings.hotkey, state.setup_script,
                                             probe_system ? *probe_system : real_probe_system());
    snapshot.hotkeys.assign(SUPPORTED_HOTKEYS.begin(), SUPPORTED_HOTKEYS.end());
    // The status is read while the session lock is held, so that a sign-out by the transcription
    // runner and its error status are seen in one order (session lock, then the engine's lock).
    state.store->session.with([&](const std::optional<Session>& session) {
        // With no session the email stays absent and is later written as null.
        if (session) snapshot.email = session->email;
        snapshot.status = state.engine->current_state();
    });
    snapshot.version = std::string(kVersion);
    return snapshot;
}

std::expected<std::string, std::string> serialize_snapshot(StateSnapshot snapshot) {
    std::string out;
    // Only a starting capacity that spares early reallocations; longer text still grows the
    // string.
    out.reserve(1024);
    out += '{';
    write_key(out, "settings");
    write_settings(out, snapshot.settings);
    out += ',';
    write_opt_string_field(out, "email", snapshot.email);
    out += ',';
    write_key(out, "hotkeys");
    write_hotkeys(out, snapshot.hotkeys);
    out += ',';
    write_key(out, "permissions");
    write_permissions(out, snapshot.permissions);
    out += ',';
    write_status_field(out, snapshot.status);
    out += ',';
    write_opt_string_field(out, "microphone_error", snapshot.microphone_error);
    out += ',';
    write_bool_field(out, "start_at_login", snapshot.start_at_login);
    out += ',';
    write_version_field(out, snapshot.version);
    out += '}';
    return out;
}

void write_bool_field(std::string& out, std::string_view key, bool value) {
    write_key(out, key);
    out += value ? "true" : "false";
}

void write_opt_bool_field(std::string& out, std::string_view key, std::optional<bool> value) {
    write_key(out, key);
    // Three outcomes: no value gives null, otherwise true or false, so the page can tell "not
    // known" from "no".
    out += !value ? "null" : *value ? "true" : "false";
}

void write_string_field(std::string& out, std::string_view key, std::string_view value) {
    write_key(out, key);
    out += json_string(value);
}

void write_opt_string_field(std::string& out, std::string_view key,
                            const std::optional<std::string>& value) {
    write_key(out, key);
    // An absent value is written as a bare null and keeps its key, while an empty string stays a
    // string.
    out += value ? json_string(*value) : std::string("null");
}

// The enum is turned into its text first, so this member is a JSON string, unlike the optional
// booleans written before it.
void write_microphone_field(std::string& out, MicrophoneAccess access) {
    write_string_field(out, "microphone", microphone_access_text(access));
}

void write_status_field(std::string& out, const Status& status) {
    // The key must be in place first, since the serialiser is handed the same buffer to continue.
    write_key(out, "status");
    windows::serialize_status(status, out);
}

void write_version_field(std::string& out, std::string_view version) {
    write_string_field(out, "version", version);
}

}  // namespace tirva::commands
