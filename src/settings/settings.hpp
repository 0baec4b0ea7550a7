// The two records the user sets up once: `Settings` (server address, hotkey, language and two
// first-run flags) and `Session` (the account after a sign-in), with their JSON forms. Reading
// is strict: white space may surround the one object; keys that are not fields are skipped; a
// repeated field, a value of the wrong kind or trailing text makes the whole text unreadable.
// Values are taken as they stand (the commands validate before they save). Pure, any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "common/json_text.hpp"

namespace tirva {

inline constexpr std::string_view kDefaultBackendUrl = "https://api.tirva.app";
inline constexpr std::string_view kDefaultHotkey = "KEY_RIGHTCTRL";

struct Settings {
    std::string backend_url;  // as normalize_backend_url left it
    std::string hotkey;       // an input-event key name
    std::string language;     // empty: the server detects it
    bool onboarded = false;
    bool autostart_set = false;  // start at login was switched on once by the program
    bool operator==(const Settings&) const = default;
};

Settings settings_default();

// Absent (no Session at all) means signed out.
struct Session {
    std::string token;
    std::string email;
    bool operator==(const Session&) const = default;
};

// The objects with the fields in the order above.
Json settings_to_json(const Settings& settings);
Json session_to_json(const Session& session);

// A missing Settings key keeps its default; both Session keys are required. The error is the
// reader's description, ending with the line and column.
std::expected<Settings, std::string> parse_settings(std::string_view text);
std::expected<Session, std::string> parse_session(std::string_view text);

}  // namespace tirva
