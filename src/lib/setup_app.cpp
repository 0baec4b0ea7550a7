#include "lib/setup_app.hpp"

#include "api/http_client.hpp"
#include "audio/capture/mic_recorder.hpp"
#include "common/log.hpp"
#include "hotkey/linux/keys.hpp"
#include "lib/app_state.hpp"
#include "lib/callbacks.hpp"
#include "lib/start_at_login.hpp"
#include "lib/transcription.hpp"
#include "lib/tray.hpp"
#include "settings/files.hpp"
#include "shell/paths.hpp"
#include "typing/linux/virtual_keyboard.hpp"
#include "windows/windows.hpp"

namespace tirva {
namespace {

// At the first launch only: once `autostart_set` is stored, a later switch-off by the user stays.
void first_run_start_at_login(const shell::AppHandle& app, const std::filesystem::path& dir,
                              Settings& settings) {
    if (settings.autostart_set) return;
    auto facility = app.try_state<StartAtLogin>();
    auto enabled = facility ? facility->enable()
                            : std::expected<void, std::string>(
                                  std::unexpected(std::string("start at login is not available")));
    if (!enabled) {
        log::warn(kLibLog, "could not turn on start at login: {}", enabled.error());
        return;
    }
    settings.autostart_set = true;
    if (auto saved = save_settings_file(dir, settings); !saved) {
        log::warn(kLibLog, "could not save settings: {}", saved.error().message());
    }
}

}  // namespace

std::optional<std::filesystem::path> find_setup_script() {
    auto path = shell::resolve_resource(kSetupScript);
    if (!path) return std::nullopt;
    std::error_code error;
    if (!std::filesystem::is_regular_file(*path, error)) return std::nullopt;
    return *path;
}

SetupSystem real_setup_system() {
    return SetupSystem{
        .watcher = real_watcher_system(),
        .typer_factory = virtual_keyboard_factory(),
        .probe =
            [](std::string_view hotkey, const std::optional<std::filesystem::path>& script) {
                return probe_permissions(hotkey, script);
            },
    };
}

FirstWindow first_window(bool onboarded, bool permissions_ready, bool signed_in) {
    if (onboarded && permissions_ready)
        return signed_in ? FirstWindow::None : FirstWindow::Settings;
    return FirstWindow::Onboarding;
}

std::expected<void, std::string> setup_app(const shell::AppHandle& app) {
    return setup_app(app, real_setup_system());
}

std::expected<void, std::string> setup_app(const shell::AppHandle& app, const SetupSystem& system) {
    // 1-4: the configuration folder, the stored settings, start at login, the stored session.
    auto dir = shell::app_config_dir(app.context());
    if (!dir) return std::unexpected(dir.error());
    discard_unfinished_saves(*dir);
    Settings settings = load_settings_file(*dir);
    first_run_start_at_login(app, *dir, settings);
    std::optional<Session> session = load_session_file(*dir);
    const std::string hotkey = settings.hotkey;

    // 5-6: the one HTTP client and the Store.
    auto client = build_http_client();
    auto store = std::make_shared<Store>(*dir, settings, session, client);

    // 7-8: the callbacks, the recorder and the engine with its worker.
    StatusCallback on_status = status_closure(app);
    LevelCallback on_level = level_closure(app);
    std::unique_ptr<Recorder> recorder = new_mic_recorder(std::move(on_level));
    Transcriber transcribe = transcriber(app, store);
    TyperFactory typer_factory = system.typer_factory;
    auto engine = start_engine(std::move(recorder), std::move(on_status), std::move(typer_factory),
                               std::move(transcribe));

    // 9: the hotkey watcher; without one, start-up goes on without a hotkey.
    std::optional<HotkeyListener> listener;
    auto started = start_hotkey_listener(
        hotkey, [engine](HotkeyEvent event) { engine->on_hotkey(event); }, system.watcher);
    if (started) {
        listener.emplace(std::move(*started));
    } else {
        log::error(kLibLog, "{}", to_string(started.error()));
    }

    // 10-11: the hidden indicator, placed, and the tray. The indicator lives until the program
    // exits, so that every press only shows a page that is already drawn; without it there is no
    // feedback at all, so a failure to make it stops start-up like one of the tray.
    auto indicator = windows::create_indicator(app);
    if (!indicator) return std::unexpected(indicator.error());
    windows::position_indicator(*indicator);
    if (auto tray = build_tray(app, tray_hint_text(hotkey)); !tray) {
        return std::unexpected(tray.error());
    }

    // 12-13: the setup script and the permission probe.
    std::optional<std::filesystem::path> setup_script = find_setup_script();
    const Permissions permissions = system.probe(hotkey, setup_script);
    if (log::enabled(kLibLog, log::Level::Info)) {
        log::info(kLibLog, "ready: hold {} to talk ({} keyboard(s) readable, typing {})",
                  hotkey_label(hotkey), permissions.keyboards,
                  permissions.can_type ? "allowed" : "not allowed");
    }

    // 14: the application state, before any window can ask for it.
    app.manage(std::make_shared<AppState>(store, engine, std::move(listener), setup_script));

    // 15: the first window.
    switch (first_window(settings.onboarded, permissions.ready, session.has_value())) {
        case FirstWindow::None:
            break;
        case FirstWindow::Settings:
            windows::show_window(app, windows::kSettings.label, windows::kSettings.title,
                                 windows::kSettings.width, windows::kSettings.height);
            break;
        case FirstWindow::Onboarding:
            windows::show_window(app, windows::kOnboarding.label, windows::kOnboarding.title,
                                 windows::kOnboarding.width, windows::kOnboarding.height);
            break;
    }
    return {};
}

}  // namespace tirva
