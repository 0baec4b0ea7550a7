#include "commands/settings_commands.hpp"

#include <glib.h>

#include <memory>
#include <mutex>
#include <optional>

#include "api/backend_url.hpp"
#include "commands/events.hpp"
#include "common/sync_point.hpp"
#include "common/utf8.hpp"
#include "hotkey/linux/keys.hpp"
#include "hotkey/linux/watcher.hpp"
#include "lib/start_at_login.hpp"
#include "lib/tray.hpp"
#include "settings/files.hpp"
#include "windows/windows.hpp"

namespace tirva::commands {
namespace {

std::string save_error(const std::error_code& error) {
    return "Could not save settings: " + error.message();
}

}  // namespace

std::expected<std::string, std::string> normalize_language(std::string_view language) {
    const auto trimmed = utf8::trim_white_space(language);
    // GLib's lower-casing would stop at a NUL byte and pass what comes before it.
    if (!utf8::is_valid(trimmed) || trimmed.find('\0') != std::string_view::npos) {
        return std::unexpected(std::string(kLanguageRefused));
    }
    std::unique_ptr<char, decltype(&g_free)> lower(
        g_utf8_strdown(trimmed.data(), static_cast<gssize>(trimmed.size())), &g_free);
    const std::string code = lower ? lower.get() : "";
    const bool ok =
        code.size() <= 8 && std::ranges::all_of(code, [](char c) { return c >= 'a' && c <= 'z'; });
    if (!ok) return std::unexpected(std::string(kLanguageRefused));
    return code;
}

std::expected<StateSnapshot, std::string> save_settings(const shell::AppHandle& app,
                                                        AppState& state,
                                                        std::string_view backend_url,
                                                        std::string_view hotkey,
                                                        std::string_view language) {
    auto url = normalize_backend_url(backend_url);
    if (!url) return std::unexpected(url.error());
    auto code = normalize_language(language);
    if (!code) return std::unexpected(code.error());

    {
        const WritersLock writers = lock_writers(*state.store);
        // The watcher follows the key at once, also when it did not change. With no watcher the
        // name is kept as given: nothing could use it until the next launch checks it.
        std::optional<std::string> refused;
        state.hotkey.with([&](std::optional<HotkeyListener>& listener) {
            if (!listener) return;
            auto key = parse_key_name(hotkey);
            if (!key) {
                refused = to_string(key.error());
                return;
            }
            set_hotkey_code(*listener, *key);
        });
        if (refused) return std::unexpected(*refused);

        const Settings current = state.store->settings.get();
        const bool server_changed = current.backend_url != *url;
        const Settings next{*url, std::string(hotkey), *code, current.onboarded,
                            current.autostart_set};
        // A session belongs to the server that issued it: with a new address, "session.json"
        // leaves the disk in the same save, so that no instant (a crash, the end of the desktop
        // session, a quit while the tray is relabelled) leaves the old token beside it.
        const std::filesystem::path& dir = state.store->config_dir;
        auto saved = server_changed ? save_settings_file_dropping_session(dir, next)
                                    : save_settings_file(dir, next);
        if (!saved) return std::unexpected(save_error(saved.error()));
        sync_point::pass("save_settings: saved");
        relabel_tray_hint(app, tray_hint_text(hotkey));
        state.store->settings.set(next);
        // Still under the writers' lock, so that a sign-in that finishes now either comes before
        // and is signed out here, or comes after and finds the new address.
        if (server_changed) clear_session(*state.store, writers);
    }
    emit_state_changed(app);
    return build_snapshot(app, state);
}

std::expected<void, std::string> finish_onboarding(const shell::AppHandle& app, AppState& state) {
    {
        const WritersLock writers = lock_writers(*state.store);
        Settings next = state.store->settings.get();
        next.onboarded = true;
        if (auto saved = save_settings_file(state.store->config_dir, next); !saved) {
            return std::unexpected(save_error(saved.error()));
        }
        state.store->settings.set(next);
    }
    if (auto window = windows::get_window(app, windows::kOnboarding.label)) (void)window->close();
    return {};
}

void open_onboarding(const shell::AppHandle& app) {
    windows::show_window(app, windows::kOnboarding.label, windows::kOnboarding.title,
                         windows::kOnboarding.width, windows::kOnboarding.height);
}

std::expected<StateSnapshot, std::string> set_start_at_login(const shell::AppHandle& app,
                                                             AppState& state, bool enabled) {
    auto facility = app.try_state<StartAtLogin>();
    if (!facility) {
        return std::unexpected(std::string("Could not change start at login: it is not available"));
    }
    auto changed = enabled ? facility->enable() : facility->disable();
    if (!changed) return std::unexpected("Could not change start at login: " + changed.error());
    emit_state_changed(app);
    return build_snapshot(app, state);
}

}  // namespace tirva::commands
