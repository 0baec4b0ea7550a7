// The settings commands: save the server address, hotkey and language and apply them to the
// running program; record that the first run is done; reopen the first-run window; switch start
// at login.
//
// Threads: the command workers. Window and tray changes are handed to the main thread. The two
// writers of the settings (`save_settings`, `finish_onboarding`), `sign_in` when it keeps a
// session, and the local sign-out take one writers' lock (Store) across their copy, save and
// replace so that none loses or crosses the other's change; the settings value lock itself is
// held only to copy and to replace, inside it.
#pragma once

#include <expected>
#include <mutex>
#include <string>
#include <string_view>

#include "commands/snapshot.hpp"
#include "lib/app_state.hpp"
#include "shell/app.hpp"

namespace tirva::commands {

inline constexpr std::string_view kLanguageRefused =
    "Language must be a code such as \"en\", or empty for automatic.";

// Trimmed of Unicode white space and lower-cased by Unicode rules; then at most 8 bytes, each a
// to z. The empty text passes (automatic detection).
std::expected<std::string, std::string> normalize_language(std::string_view language);

std::expected<StateSnapshot, std::string> save_settings(const shell::AppHandle& app,
                                                        AppState& state,
                                                        std::string_view backend_url,
                                                        std::string_view hotkey,
                                                        std::string_view language);
std::expected<void, std::string> finish_onboarding(const shell::AppHandle& app, AppState& state);
void open_onboarding(const shell::AppHandle& app);
std::expected<StateSnapshot, std::string> set_start_at_login(const shell::AppHandle& app,
                                                             AppState& state, bool enabled);

}  // namespace tirva::commands
