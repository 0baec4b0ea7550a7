/*
 * Converts the two stored records to JSON and back. Writing builds an object key by key; reading
 * hands `read_json_record` a table of key names and pointers, and the values land directly in a
 * local record, which is returned only when the whole text was accepted.
 */
#include "settings/settings.hpp"

#include <array>

#include "api/json_read.hpp"

namespace tirva {

Settings settings_default() {
    return Settings{.backend_url = std::string(kDefaultBackendUrl),
                    .hotkey = std::string(kDefaultHotkey),
                    .language = "",
                    .onboarded = false,
                    .autostart_set = false};
}

// Each key must match its name in `parse_settings`: unknown keys are skipped on reading, so a
// mismatch would silently bring the default back.
Json settings_to_json(const Settings& settings) {
    Json json = Json::object();
    json["backend_url"] = settings.backend_url;
    json["hotkey"] = settings.hotkey;
    json["language"] = settings.language;
    json["onboarded"] = settings.onboarded;
    json["autostart_set"] = settings.autostart_set;
    return json;
}

Json session_to_json(const Session& session) {
    Json json = Json::object();
    json["token"] = session.token;
    json["email"] = session.email;
    return json;
}

// Starting from the defaults is what fills absent keys: {"hotkey":"KEY_F9"} keeps the default
// address and both flags false.
std::expected<Settings, std::string> parse_settings(std::string_view text) {
    Settings s = settings_default();
    // The entries point into `s`, so it must stay in place until the read is done.
    const std::array<JsonField, 5> fields = {{
        {.name = "backend_url", .text = &s.backend_url},
        {.name = "hotkey", .text = &s.hotkey},
        {.name = "language", .text = &s.language},
        {.name = "onboarded", .flag = &s.onboarded},
        {.name = "autostart_set", .flag = &s.autostart_set},
    }};
    if (auto read = read_json_record(text, "struct Settings", fields); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return s;
}

std::expected<Session, std::string> parse_session(std::string_view text) {
    Session s;
    const std::array<JsonField, 2> fields = {{
        {.name = "token", .required = true, .text = &s.token},
        {.name = "email", .required = true, .text = &s.email},
    }};
    if (auto read = read_json_record(text, "struct Session", fields); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return s;
}

}  // namespace tirva
