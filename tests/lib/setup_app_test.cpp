// The setup step in a real shell: what a first launch builds and registers (the hidden indicator
// among it), the first window for every (onboarded, permissions ready, signed in), the
// start-at-login step's two failures, an indicator that cannot be made, and whole dictations on
// this machine: a fake keyboard's hotkey, the real recorder over ALSA reading a spoken clip, the
// real voice-activity test, the real client against the loopback server, and a recording typer,
// with the statuses and levels heard by a page.
#include <linux/input-event-codes.h>

#include <fstream>
#include <sstream>

#include "audio/alsa_sandbox.hpp"
#include "common/log.hpp"
#include "engine/fakes.hpp"
#include "fake_server/fake_server.hpp"
#include "lib/app_state.hpp"
#include "lib/run.hpp"
#include "lib/setup_app.hpp"
#include "lib/tray.hpp"
#include "settings/files.hpp"
#include "shell/main_thread.hpp"
#include "shell/paths.hpp"
#include "support/fake_keyboards.hpp"
#include "support/scoped_env.hpp"
#include "support/shell_fixture.hpp"
#include "support/test_support.hpp"
#include "windows/windows.hpp"

namespace tirva::test {
namespace {

using namespace std::chrono_literals;

Permissions probe_result(bool ready) {
    Permissions permissions;
    permissions.keyboards = ready ? 1 : 0;
    permissions.can_type = ready;
    permissions.ready = ready;
    return permissions;
}

class SetupTest : public ShellTest {
  protected:
    // The shell as `run` builds it: with the start-at-login facility.
    void build_program() {
        app_.reset();
        pump_pending();
        shell::Builder builder;
        builder.facility(start_at_login());
        auto built = builder.build(config_.context());
        ASSERT_TRUE(built) << built.error();
        app_.emplace(std::move(*built));
    }

    // The keyboards, the typer and the probe of the step under test.
    SetupSystem system(std::optional<bool> ready = std::nullopt) {
        SetupSystem s;
        // The watcher's threads may outlive the test: they hold the folder, not the test.
        s.watcher = {[folder = input] { return folder->enumerator()(); },
                     [] { return std::chrono::steady_clock::now(); }};
        s.typer_factory = [record = typed]() -> std::expected<std::unique_ptr<Typer>, TypingError> {
            return std::make_unique<FakeTyper>(record);
        };
        s.probe = [ready](std::string_view hotkey,
                          const std::optional<std::filesystem::path>& script) {
            return ready ? probe_result(*ready) : probe_permissions(hotkey, script);
        };
        return s;
    }

    std::filesystem::path config_dir() { return shell::app_config_dir(handle().context()).value(); }

    void write_settings(const Settings& settings) {
        ASSERT_TRUE(save_settings_file(config_dir(), settings));
    }

    std::vector<std::string> windows() {
        auto labels = handle().window_labels();
        std::ranges::sort(labels);
        return labels;
    }

    TempDir home;
    ScopedEnv home_env{"HOME", home.path().string()};
    ScopedEnv config_env{"XDG_CONFIG_HOME", (home.path() / "xdg").string()};
    ScopedEnv runtime_env{"XDG_RUNTIME_DIR", home.path().string()};
    std::shared_ptr<FakeInputFolder> input = std::make_shared<FakeInputFolder>();
    std::shared_ptr<FakeTyper::Record> typed = std::make_shared<FakeTyper::Record>();
};

TEST_F(SetupTest, AFirstLaunchBuildsEverythingAndRegistersTheState) {
    build_program();
    log::Capture capture;
    ASSERT_TRUE(setup_app(handle(), system()));

    Settings expected = settings_default();
    expected.autostart_set = true;
    EXPECT_EQ(load_settings_file(config_dir()), expected);
    EXPECT_TRUE(std::filesystem::exists(home.path() / ".config/autostart/Tirva.desktop"));

    auto state = handle().try_state<AppState>();
    ASSERT_TRUE(state);
    ASSERT_TRUE(state->store && state->engine);
    EXPECT_EQ(state->store->settings.get(), expected);
    EXPECT_EQ(state->store->session.get(), std::nullopt);
    EXPECT_EQ(state->store->config_dir, config_dir());
    EXPECT_EQ(state->engine->current_state(), Status::idle());
    EXPECT_TRUE(state->hotkey.with([](auto& listener) { return listener.has_value(); }));
    const auto script = std::filesystem::path(TIRVA_SOURCE_DIR) / "linux/setup-input.sh";
    EXPECT_EQ(state->setup_script,
              std::filesystem::is_regular_file(script) ? std::optional(script) : std::nullopt);

    EXPECT_EQ(handle().try_state<TrayHint>()->item.text(), "Hold Right Ctrl to talk");
    // The indicator is there from start-up, hidden and already placed, so that a press only
    // shows it.
    EXPECT_EQ(windows(), (std::vector<std::string>{"indicator", "onboarding"}));
    auto indicator = handle().get_window("indicator");
    ASSERT_TRUE(indicator);
    GtkWindow* pill = GTK_WINDOW(indicator->native_window());
    EXPECT_STREQ(gtk_window_get_title(pill), "Tirva");
    EXPECT_FALSE(gtk_window_get_decorated(pill));
    EXPECT_FALSE(gtk_window_get_accept_focus(pill));
    auto monitor = indicator->primary_monitor();
    ASSERT_TRUE(monitor);
    auto placed = windows::indicator_position(*monitor);
    ASSERT_TRUE(placed);
    EXPECT_TRUE(pump_until([&] {
        int x = 0, y = 0;
        gtk_window_get_position(pill, &x, &y);
        return windows::Position{x, y} == *placed;
    }));
    // Placed, with nothing of it shown.
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(pill)));
    EXPECT_STREQ(
        gtk_window_get_title(GTK_WINDOW(handle().get_window("onboarding")->native_window())),
        "Welcome to Tirva");

    bool ready_logged = false;
    for (const auto& record : capture.records()) {
        if (record.message ==
            "ready: hold Right Ctrl to talk (0 keyboard(s) readable, typing not "
            "allowed)") {
            ready_logged = record.target == "tirva_lib" && record.level == log::Level::Info;
        }
    }
    EXPECT_TRUE(ready_logged);
}

TEST_F(SetupTest, TheFirstWindowFollowsOnboardingPermissionsAndSession) {
    struct Case {
        bool onboarded, ready, signed_in;
        std::vector<std::string> windows;
    };
    const std::vector<Case> cases = {
        {false, false, false, {"indicator", "onboarding"}},
        {false, false, true, {"indicator", "onboarding"}},
        {false, true, false, {"indicator", "onboarding"}},
        {false, true, true, {"indicator", "onboarding"}},
        {true, false, false, {"indicator", "onboarding"}},
        {true, false, true, {"indicator", "onboarding"}},
        {true, true, false, {"indicator", "settings"}},
        {true, true, true, {"indicator"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "onboarded " << c.onboarded << ", ready " << c.ready
                                          << ", signed in " << c.signed_in);
        build_program();
        std::filesystem::remove_all(config_dir());
        Settings settings = settings_default();
        settings.onboarded = c.onboarded;
        settings.autostart_set = true;
        write_settings(settings);
        if (c.signed_in) {
            ASSERT_TRUE(save_session_file(config_dir(), {"token", "a@example.com"}));
        }
        ASSERT_TRUE(setup_app(handle(), system(c.ready)));
        EXPECT_EQ(windows(), c.windows);
    }
}

// A crash while a save of another server had the old server's session file moved aside, and
// while a later save of the settings was half-written: the next start leaves the folder holding
// the settings file alone, and starts signed out.
TEST_F(SetupTest, AStartAfterACrashLeavesNoTokenBesideTheFiles) {
    build_program();
    Settings settings = settings_default();
    settings.onboarded = true;
    settings.autostart_set = true;
    write_settings(settings);
    std::ofstream(config_dir() / "session.json.tmp")
        << R"({"token": "parked-token", "email": "a@example.com"})";
    std::ofstream(config_dir() / "settings.json.tmp") << "{\n  \"backend_url\": \"https://";
    ASSERT_TRUE(setup_app(handle(), system(true)));
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(config_dir())) {
        files.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(files, std::vector<std::string>{"settings.json"});
    EXPECT_EQ(load_settings_file(config_dir()), settings);
    EXPECT_EQ(handle().try_state<AppState>()->store->session.get(), std::nullopt);
}

TEST_F(SetupTest, StartAtLoginThatCannotBeSwitchedOnOrSavedIsTriedAgainNextTime) {
    // The autostart folder cannot be made: ".config" is a file.
    build_program();
    std::ofstream(home.path() / ".config") << "not a folder";
    {
        log::Capture capture;
        ASSERT_TRUE(setup_app(handle(), system()));
        EXPECT_FALSE(handle().try_state<AppState>()->store->settings.get().autostart_set);
        EXPECT_FALSE(std::filesystem::exists(config_dir() / "settings.json"));
        ASSERT_FALSE(capture.records().empty());
        EXPECT_TRUE(std::ranges::any_of(capture.records(), [](const log::Record& r) {
            return r.level == log::Level::Warn &&
                   r.message.starts_with("could not turn on start at login: ");
        }));
    }
    std::filesystem::remove(home.path() / ".config");

    // The entry is written, but the settings cannot be: their folder's place holds a file.
    build_program();
    std::filesystem::create_directories(config_dir().parent_path());
    std::ofstream(config_dir()) << "not a folder";
    log::Capture capture;
    ASSERT_TRUE(setup_app(handle(), system()));
    EXPECT_TRUE(handle().try_state<AppState>()->store->settings.get().autostart_set);
    EXPECT_TRUE(std::filesystem::exists(home.path() / ".config/autostart/Tirva.desktop"));
    EXPECT_TRUE(std::ranges::any_of(capture.records(), [](const log::Record& r) {
        return r.level == log::Level::Warn && r.message.starts_with("could not save settings: ");
    }));
}

TEST_F(SetupTest, AStoredHotkeyThatNamesNoKeyRunsNoWatcher) {
    build_program();
    Settings settings = settings_default();
    settings.hotkey = "KEY_FOO";
    settings.autostart_set = true;
    write_settings(settings);
    log::Capture capture;
    ASSERT_TRUE(setup_app(handle(), system()));
    EXPECT_FALSE(
        handle().try_state<AppState>()->hotkey.with([](auto& l) { return l.has_value(); }));
    EXPECT_EQ(handle().try_state<TrayHint>()->item.text(), "Hold FOO to talk");
    EXPECT_TRUE(std::ranges::any_of(capture.records(), [](const log::Record& r) {
        return r.level == log::Level::Error && r.target == "tirva_lib" &&
               r.message == "unknown key \"KEY_FOO\"";
    }));
}

TEST_F(SetupTest, AnIndicatorThatCannotBeMadeStopsStartUp) {
    // The shell refuses a second window under one label: a window already holding the
    // indicator's label makes its creation fail, as any failure of the shell would.
    std::optional<std::string> taken_error;
    shell::Builder builder;
    builder.facility(start_at_login())
        .setup([&](const shell::AppHandle& app) -> std::expected<void, std::string> {
            shell::WindowOptions taken;
            taken.label = "indicator";
            taken.title = "taken";
            taken.visible = false;
            if (auto made = app.create_window(taken); !made) taken_error = made.error();
            // Only a loop that runs anyway gets here: a start-up that went on ends at once.
            shell::post([app] { app.exit(0); });
            return setup_app(app, system());
        });
    auto built = builder.build(config_.context());
    ASSERT_TRUE(built) << built.error();
    app_.emplace(std::move(*built));
    auto ran = app_->run(app_run_event_closure);
    ASSERT_FALSE(taken_error) << *taken_error;

    ASSERT_FALSE(ran) << "start-up went on to run the loop";
    EXPECT_EQ(ran.error(), "a window labelled \"indicator\" already exists");
    // Nothing after the indicator: no tray, no application state, no first window.
    EXPECT_FALSE(handle().try_state<TrayHint>());
    EXPECT_FALSE(handle().try_state<AppState>());
    EXPECT_EQ(windows(), std::vector<std::string>{"indicator"});
    EXPECT_STREQ(
        gtk_window_get_title(GTK_WINDOW(handle().get_window("indicator")->native_window())),
        "taken");
}

// ---- Whole dictations.

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

constexpr std::uint32_t kMono16kBytesPerSecond = 32000;

class DictationTest : public SetupTest {
  protected:
    void SetUp() override {
        const std::string speech = read_file(fixture("speech-16k-mono.s16"));
        speech_bytes = speech.size();
        write_clip(clip, speech.data(), speech.size(), 30 * kMono16kBytesPerSecond);
        server = fake::FakeServer::start({.accounts = {{"ada@example.com", "pw"}},
                                          .transcript = "  Hello from the loopback server.\n"})
                     .value();
    }

    // Holds the hotkey while the whole spoken clip is recorded, then lets go.
    void dictate(const std::string& token) {
        build_program();
        Settings settings = settings_default();
        settings.backend_url = server->base_url();
        settings.onboarded = true;
        settings.autostart_set = true;
        write_settings(settings);
        ASSERT_TRUE(save_session_file(config_dir(), {token, "ada@example.com"}));
        auto keyboard =
            FakeKeyboard::with_keys("/dev/input/event4", "Test keyboard", {KEY_RIGHTCTRL});
        input->plug(keyboard);

        ASSERT_TRUE(setup_app(handle(), system(true)));
        // Signed in and ready: no window opens but the hidden indicator; a page of the test (in a
        // window the access tables let listen) hears the events.
        EXPECT_EQ(windows(), std::vector<std::string>{"indicator"});
        auto indicator = handle().get_window("indicator");
        ASSERT_TRUE(indicator);
        pill = indicator->native_window();
        page = open("onboarding");
        js(*page,
           "window.levels = []; await window.__TIRVA__.listen('status', (e) => "
           "window.testGot.push(e.payload)); await window.__TIRVA__.listen('voice-level', (e) => "
           "window.levels.push(e.payload)); await window.__TIRVA__.listen('state-changed', (e) => "
           "window.testGot.push('state-changed')); return true;");
        ASSERT_TRUE(pump_until([&] { return keyboard->open_handles() > 0; }));

        // The recorder gives the device 3 s to open; a machine busy enough to miss that answers
        // with an error status, and the user (here the test) presses again.
        for (int attempt = 0; attempt < 5; ++attempt) {
            mark = std::stoi(js(*page, "return window.testGot.length;"));
            keyboard->key(KEY_RIGHTCTRL, 1);
            std::string first;
            ASSERT_TRUE(pump_until(
                [&] {
                    first =
                        js(*page, "return window.testGot[" + std::to_string(mark) + "] ?? null;");
                    return first != "null";
                },
                60s));
            if (first == R"({"state":"listening"})") break;
            keyboard->key(KEY_RIGHTCTRL, 0);
        }
        ASSERT_TRUE(pump_until([&] { return read_past(clip, speech_bytes); }, 60s));
        keyboard->key(KEY_RIGHTCTRL, 0);
    }

    // What the page heard from the press that recorded on.
    std::string heard() {
        return js(*page, "return window.testGot.slice(" + std::to_string(mark) + ");");
    }

    TempDir clips;
    std::filesystem::path clip = clips.path() / "speech.raw";
    // Its home, with the microphone's .asoundrc, replaces the test's while it lives.
    AlsaSandbox alsa{clip, kMono16kBytesPerSecond};
    ScopedEnv config_again{"XDG_CONFIG_HOME", (home.path() / "xdg").string()};
    std::size_t speech_bytes = 0;
    int mark = 0;
    std::unique_ptr<fake::FakeServer> server;
    std::optional<shell::Window> page;
    GtkWidget* pill = nullptr;  // the indicator made by the setup step
};

TEST_F(DictationTest, TheTranscriptIsTypedAndTheStatusesReachThePages) {
    dictate(server->issue_token("ada@example.com"));
    ASSERT_TRUE(pump_until(
        [&] {
            std::lock_guard lock(typed->mutex);
            return !typed->typed.empty();
        },
        60s));
    {
        std::lock_guard lock(typed->mutex);
        EXPECT_EQ(typed->typed, std::vector<std::string>{"Hello from the loopback server. "});
    }
    const std::string statuses =
        R"([{"state":"listening"},{"state":"transcribing"},{"state":"idle"}])";
    EXPECT_TRUE(pump_until([&] { return heard() == statuses; })) << heard();
    // The pill that showed the dictation is the one made at start-up, hidden again after it.
    auto indicator = handle().get_window("indicator");
    ASSERT_TRUE(indicator);
    EXPECT_EQ(indicator->native_window(), pill);
    EXPECT_TRUE(pump_until([&] { return !gtk_widget_get_visible(pill); }));
    EXPECT_NE(js(*page,
                 "return window.levels.length > 0 && "
                 "window.levels.every((v) => typeof v === 'number' && v >= 0 && v <= 1);"),
              "false");

    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].parts.size(), 1u);
    EXPECT_TRUE(requests[0].parts[0].data.starts_with("RIFF"));
    EXPECT_TRUE(std::filesystem::exists(config_dir() / "session.json"));
}

TEST_F(DictationTest, ARevokedTokenEndsSignedOutWithTheSettingsShown) {
    dictate("revoked-token");
    const std::string statuses =
        R"([{"state":"listening"},{"state":"transcribing"},"state-changed",{"state":"idle"},)"
        R"({"state":"error","message":"Sign in to Tirva first."}])";
    EXPECT_TRUE(pump_until([&] { return heard() == statuses; }, 60s)) << heard();
    EXPECT_FALSE(std::filesystem::exists(config_dir() / "session.json"));
    EXPECT_EQ(handle().try_state<AppState>()->store->session.get(), std::nullopt);
    EXPECT_TRUE(pump_until([&] { return handle().get_window("settings").has_value(); }));
    // The pill showed the error and its timer hides it again.
    EXPECT_TRUE(pump_until([&] {
        return !gtk_widget_get_visible(handle().get_window("indicator")->native_window());
    }));
    std::lock_guard lock(typed->mutex);
    EXPECT_TRUE(typed->typed.empty());
}

}  // namespace
}  // namespace tirva::test
