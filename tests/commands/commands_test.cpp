// The page's commands through `invoke_handler` with JSON arguments, in a running shell with real
// files, the real HTTP client against the loopback server and real pages hearing the events.
#include <linux/input-event-codes.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "api/backend_url.hpp"
#include "commands/account_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands_fixture.hpp"
#include "common/log.hpp"
#include "hotkey/linux/watcher.hpp"
#include "lib/transcription.hpp"
#include "support/sync_points.hpp"

namespace tirva::test {
namespace {

using commands::Answer;

std::string refused(std::string_view text) {
    return std::string(text);
}

TEST_F(CommandsTest, SignedOutSnapshotWritesEveryKeyWithNulls) {
    register_state();
    input_.plug(FakeKeyboard::with_keys("/dev/input/event0", "Keyboard", {KEY_RIGHTCTRL}));
    const std::string url = server_->base_url();
    EXPECT_EQ(
        state_json(),
        R"({"settings":{"backend_url":")" + url +
            R"(","hotkey":"KEY_RIGHTCTRL","language":"","onboarded":false,"autostart_set":true},)"
            R"("email":null,"hotkeys":[{"id":"KEY_RIGHTCTRL","label":"Right Ctrl"},)"
            R"({"id":"KEY_RIGHTALT","label":"Right Alt"},{"id":"KEY_RIGHTMETA","label":"Right Super"},)"
            R"({"id":"KEY_INSERT","label":"Insert"},{"id":"KEY_PAUSE","label":"Pause"},)"
            R"({"id":"KEY_SCROLLLOCK","label":"Scroll Lock"},{"id":"KEY_F9","label":"F9"},)"
            R"({"id":"KEY_F10","label":"F10"},{"id":"KEY_F12","label":"F12"},)"
            R"({"id":"KEY_F13","label":"F13"}],)"
            R"("permissions":{"supported":true,"keyboards":1,"can_type":false,"ready":false,)"
            R"("setup_command":null,"can_run_setup":false,"accessibility":null,)"
            R"("input_monitoring":null,"microphone":"granted"},"status":{"state":"idle"},)"
            R"("microphone_error":null,"start_at_login":false,"version":"0.1.0"})");
}

TEST_F(CommandsTest, AnErrorStatusIsEscapedAlikeInTheSnapshotAndTheStatusEvent) {
    register_state();
    auto page = listener();
    const std::string message = "say \"hi\"\nna\u00efve";
    engine_->set_error_state(message);
    const std::string escaped = R"("status":{"state":"error","message":"say \"hi\"\nna)"
                                "\u00ef"
                                R"(ve"})";
    const std::string snapshot = state_json();
    EXPECT_NE(snapshot.find(escaped), std::string::npos) << snapshot;
    // The page reads the event's payload as JSON: the message arrives as it was.
    EXPECT_EQ(events(page),
              Json::array({"status:" + json_text(Json{{"state", "error"}, {"message", message}})}));
    EXPECT_EQ(js(page,
                 "return window.testGot[0] === 'status:' + JSON.stringify("
                 "{state: 'error', message: 'say \"hi\"\\nna\u00efve'});"),
              "true");
}

TEST_F(CommandsTest, NamesMatchExactlyAndArgumentsAreCheckedBeforeTheBody) {
    register_state();
    for (std::string_view name : {"Get_State", "GET_STATE", "get_state ", "get_stat", ""}) {
        EXPECT_FALSE(commands::invoke_handler(handle(), name, Json::object(), [](Answer) {
            ADD_FAILURE() << "answered an unknown name";
        })) << name;
    }
    auto page = listener();
    // Through the page: the shell answers the names it was not given.
    EXPECT_EQ(invoke(page, "Get_State"), R"({"error":"command Get_State not found"})");

    const std::pair<std::string_view, Json> bad[] = {
        {"save_settings", {{"hotkey", "KEY_F9"}, {"language", "en"}}},
        {"save_settings", {{"backendUrl", 5}, {"hotkey", "KEY_F9"}, {"language", "en"}}},
        {"set_start_at_login", {{"enabled", "yes"}}},
        {"sign_in", {{"email", "ada@example.com"}}},
        {"request_permission", Json::object()},
        {"open_permission_settings", {{"permission", nullptr}}},
    };
    for (const auto& [name, args] : bad) {
        auto answer = call(name, args);
        ASSERT_FALSE(answer) << name;
        EXPECT_TRUE(answer.error().starts_with("missing or invalid argument ")) << answer.error();
    }
    EXPECT_EQ(call("save_settings", {{"hotkey", "KEY_F9"}, {"language", "en"}}),
              std::unexpected(std::string("missing or invalid argument backendUrl")));
    EXPECT_FALSE(std::filesystem::exists(config_dir() / "settings.json"));
    EXPECT_TRUE(server_->requests().empty());
    EXPECT_EQ(events(page), Json::array());
    EXPECT_EQ(invoke(page, "get_state", "{}").substr(0, 6), R"({"ok":)");
}

TEST_F(CommandsTest, WithoutTheStateACommandIsAnsweredWithAnError) {
    auto answer = call("get_state");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "command get_state needs the application state, which is not registered");
}

Json save_args(const std::string& url, std::string hotkey, std::string language) {
    return {{"backendUrl", url}, {"hotkey", std::move(hotkey)}, {"language", std::move(language)}};
}

TEST_F(CommandsTest, SaveSettingsStoresTheNormalisedValuesAndTellsThePages) {
    register_state();
    auto page = listener();
    auto answer =
        call("save_settings", save_args("  " + server_->base_url() + "//  ", "KEY_F9", "  EN "));
    ASSERT_TRUE(answer) << answer.error();
    auto snapshot = Json::parse(*answer);
    EXPECT_EQ(
        snapshot["settings"],
        Json::parse(
            R"({"backend_url":")" + server_->base_url() +
            R"(","hotkey":"KEY_F9","language":"en","onboarded":false,"autostart_set":true})"));
    EXPECT_EQ(load_settings_file(config_dir()), store_->settings.get());
    EXPECT_EQ(store_->settings.get().language, "en");
    EXPECT_EQ(events(page), Json::array({"state-changed:null"}));

    // Languages: eight letters pass; a hyphen, an underscore or nine letters do not.
    ASSERT_TRUE(call("save_settings", save_args(server_->base_url(), "KEY_F9", "abcdefgh")));
    for (std::string language : {"en-us", "pt_BR", "abcdefghi"}) {
        EXPECT_EQ(call("save_settings", save_args(server_->base_url(), "KEY_F9", language)),
                  std::unexpected(refused(commands::kLanguageRefused)))
            << language;
    }
    EXPECT_EQ(load_settings_file(config_dir()).language, "abcdefgh");
    EXPECT_EQ(call("save_settings", save_args("http://example.com", "KEY_F9", "")),
              std::unexpected(refused(kBackendUrlRefused)));
    EXPECT_EQ(events(page), Json::array({"state-changed:null", "state-changed:null"}));
}

// Saving checks only an address's scheme: one with a control character inside is stored as typed
// and shown back, and no request is ever built from it. A NUL would end the address where the C
// layers read it, and the password would go to this server's root, a path nobody chose.
TEST_F(CommandsTest, AnAddressWithAControlCharacterIsSavedAndNeverContacted) {
    register_state();
    auto page = listener();
    const std::string truncated_there = server_->base_url() + std::string("\0", 1) + "9";
    const std::string addresses[] = {truncated_there, server_->base_url() + "/\u0085x",
                                     server_->base_url() + "/a\tb"};
    for (const std::string& url : addresses) {
        auto answer = call("save_settings", save_args(" " + url + "/", "KEY_F9", ""));
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(Json::parse(*answer)["settings"]["backend_url"], url);
        EXPECT_EQ(store_->settings.get().backend_url, url);
        EXPECT_EQ(load_settings_file(config_dir()).backend_url, url);
        EXPECT_EQ(call("sign_in", {{"email", "ada@example.com"}, {"password", " pass word "}}),
                  std::unexpected(std::string(
                      "Can't reach the Tirva server. Check your connection and try again.")))
            << url;
    }
    EXPECT_TRUE(server_->requests().empty());
    EXPECT_FALSE(std::filesystem::exists(config_dir() / "session.json"));
    EXPECT_EQ(events(page),
              Json::array({"state-changed:null", "state-changed:null", "state-changed:null"}));
}

TEST_F(CommandsTest, WithAWatcherRunningTheKeyIsCheckedAndFollowedAtOnce) {
    register_state();
    auto keyboard =
        FakeKeyboard::with_keys("/dev/input/event0", "Keyboard", {KEY_RIGHTCTRL, KEY_F9});
    input_.plug(keyboard);
    struct Heard {
        std::mutex mutex;
        std::vector<HotkeyEvent> events;
    };
    auto heard = std::make_shared<Heard>();
    auto listener = start_hotkey_listener(
        "KEY_RIGHTCTRL",
        [heard](HotkeyEvent e) {
            std::lock_guard lock(heard->mutex);
            heard->events.push_back(e);
        },
        WatcherSystem{input_.enumerator(), [] { return std::chrono::steady_clock::now(); }});
    ASSERT_TRUE(listener);
    state_->hotkey.set(std::move(*listener));

    EXPECT_EQ(call("save_settings", save_args(server_->base_url(), "KEY_FOO", "")),
              std::unexpected(std::string("unknown key \"KEY_FOO\"")));
    EXPECT_FALSE(std::filesystem::exists(config_dir() / "settings.json"));
    EXPECT_EQ(store_->settings.get().hotkey, "KEY_RIGHTCTRL");

    ASSERT_TRUE(call("save_settings", save_args(server_->base_url(), "KEY_F9", "")));
    EXPECT_EQ(load_settings_file(config_dir()).hotkey, "KEY_F9");
    // The watcher listens for the new key: pressing it starts a dictation.
    ASSERT_TRUE(eventually(
        [&] {
            keyboard->key(KEY_F9, 1);
            keyboard->key(KEY_F9, 0);
            std::lock_guard lock(heard->mutex);
            return !heard->events.empty();
        },
        std::chrono::seconds(20)));
    std::lock_guard lock(heard->mutex);
    EXPECT_EQ(heard->events.front(), HotkeyEvent::Pressed);
}

TEST_F(CommandsTest, WithoutAWatcherAnyKeyNameIsStoredAsGiven) {
    register_state();
    auto answer = call("save_settings", save_args(server_->base_url(), "KEY_FOO", ""));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(load_settings_file(config_dir()).hotkey, "KEY_FOO");
    EXPECT_EQ(Json::parse(*answer)["permissions"]["keyboards"], 0);
}

TEST_F(CommandsTest, OnlyAChangedServerAddressSignsOut) {
    register_state();
    const Session session{server_->issue_token("ada@example.com"), "ada@example.com"};
    ASSERT_TRUE(save_session_file(config_dir(), session));
    store_->session.set(session);

    auto same = call("save_settings", save_args(server_->base_url() + "/", "KEY_F9", ""));
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(Json::parse(*same)["email"], "ada@example.com");
    EXPECT_TRUE(std::filesystem::exists(config_dir() / "session.json"));

    auto other = call("save_settings", save_args("http://localhost:1", "KEY_F9", ""));
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(Json::parse(*other)["email"], nullptr);
    EXPECT_FALSE(store_->session.get());
    EXPECT_FALSE(std::filesystem::exists(config_dir() / "session.json"));
    EXPECT_EQ(load_settings_file(config_dir()).backend_url, "http://localhost:1");
}

TEST_F(CommandsTest, ASettingsFileThatCannotBeWrittenChangesNothing) {
    register_state();
    auto page = listener();
    std::filesystem::create_directories(config_dir());
    ::chmod(config_dir().c_str(), 0500);
    {
        WorkersHonourFilePermissions honour;
        auto answer = call("save_settings", save_args(server_->base_url(), "KEY_F9", "en"));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "Could not save settings: Permission denied");
        EXPECT_EQ(call("finish_onboarding"),
                  std::unexpected(std::string("Could not save settings: Permission denied")));
    }
    EXPECT_EQ(store_->settings.get().hotkey, "KEY_RIGHTCTRL");
    EXPECT_FALSE(store_->settings.get().onboarded);
    EXPECT_EQ(events(page), Json::array());
}

TEST_F(CommandsTest, FinishOnboardingSavesTheFlagAndClosesItsWindow) {
    register_state();
    auto page = listener();
    // With no first-run window open nothing else happens.
    EXPECT_EQ(call("finish_onboarding"), std::string("null"));
    EXPECT_TRUE(load_settings_file(config_dir()).onboarded);
    EXPECT_TRUE(store_->settings.get().onboarded);

    open("onboarding");
    EXPECT_EQ(call("finish_onboarding"), std::string("null"));
    EXPECT_TRUE(pump_until([&] { return !handle().get_window("onboarding"); }));
    EXPECT_EQ(handle().window_labels(), std::vector<std::string>{"settings"});
    EXPECT_EQ(events(page), Json::array());
}

TEST_F(CommandsTest, OpenOnboardingShowsOneFirstRunWindow) {
    register_state();
    EXPECT_EQ(call("open_onboarding"), std::string("null"));
    auto window = handle().get_window("onboarding");
    ASSERT_TRUE(window);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window->native_window())), "Welcome to Tirva");
    EXPECT_EQ(call("open_onboarding"), std::string("null"));
    EXPECT_EQ(window->native_window(), handle().get_window("onboarding")->native_window());
}

TEST_F(CommandsTest, SaveSettingsAndFinishOnboardingRacingLoseNothing) {
    register_state();
    const std::string url = server_->base_url();
    for (int round = 0; round < 20; ++round) {
        const std::string key = round % 2 ? "KEY_F9" : "KEY_F10";
        Settings start = store_->settings.get();
        start.onboarded = false;
        store_->settings.set(start);

        std::mutex mutex;
        int answered = 0;
        std::vector<Answer> answers;
        auto reply = [&](Answer a) {
            std::lock_guard lock(mutex);
            answers.push_back(std::move(a));
            ++answered;
        };
        std::latch go(4);
        std::vector<std::thread> callers;
        for (int i = 0; i < 4; ++i) {
            callers.emplace_back([&, i] {
                go.arrive_and_wait();
                if (i % 2) {
                    commands::invoke_handler(handle(), "finish_onboarding", Json::object(), reply);
                } else {
                    commands::invoke_handler(handle(), "save_settings", save_args(url, key, ""),
                                             reply);
                }
            });
        }
        ASSERT_TRUE(pump_until([&] {
            std::lock_guard lock(mutex);
            return answered == 4;
        }));
        for (auto& t : callers) t.join();
        for (const auto& a : answers) EXPECT_TRUE(a) << a.error();
        const Settings kept = store_->settings.get();
        EXPECT_TRUE(kept.onboarded) << "round " << round;
        EXPECT_EQ(kept.hotkey, key) << "round " << round;
        EXPECT_EQ(load_settings_file(config_dir()), kept) << "round " << round;
    }
}

TEST_F(CommandsTest, StartAtLoginIsSwitchedAndReadBack) {
    register_state();
    auto page = listener();
    const auto entry = dir_.path() / "home" / ".config" / "autostart" / "Tirva.desktop";
    auto off = call("set_start_at_login", {{"enabled", false}});
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ(Json::parse(*off)["start_at_login"], false);

    auto on = call("set_start_at_login", {{"enabled", true}});
    ASSERT_TRUE(on) << on.error();
    EXPECT_EQ(Json::parse(*on)["start_at_login"], true);
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_TRUE(store_->settings.get().autostart_set);

    ASSERT_TRUE(call("set_start_at_login", {{"enabled", false}}));
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(events(page),
              Json::array({"state-changed:null", "state-changed:null", "state-changed:null"}));
}

TEST_F(CommandsTest, SignInTrimsTheAddressAndKeepsTheServersSpelling) {
    register_state();
    auto page = listener();
    log::Capture logs;
    server_->answer_with(fake::CannedAnswer{200, R"({"token":"t-1","email":"Ada@Example.com"})"});
    auto answer =
        call("sign_in", {{"email", " \n ada@example.com\t "}, {"password", " pass word "}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(Json::parse(*answer)["email"], "Ada@Example.com");
    EXPECT_EQ(load_session_file(config_dir()), (Session{"t-1", "Ada@Example.com"}));
    auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body,
              R"({"client":"desktop","email":"ada@example.com","password":" pass word "})");
    EXPECT_EQ(events(page), Json::array({"state-changed:null"}));
    for (const auto& record : logs.records()) {
        EXPECT_EQ(record.message.find("pass word"), std::string::npos) << record.message;
    }
    EXPECT_EQ(file_text(config_dir() / "session.json").find("pass word"), std::string::npos);
}

TEST_F(CommandsTest, SignInFailuresAnswerTheServersWordAndChangeNothing) {
    register_state();
    auto page = listener();
    const std::pair<fake::CannedAnswer, std::string> cases[] = {
        {{400, R"({"error":"Wrong e-mail or password."})"}, "Wrong e-mail or password."},
        {{401, R"({"detail":"no"})"}, "Sign in to Tirva first."},
        {{403, "{}"}, "Sign in to Tirva first."},
        {{503, "{}"}, "Tirva is busy. Try again in a moment."},
    };
    for (const auto& [canned, text] : cases) {
        server_->answer_with(canned);
        EXPECT_EQ(call("sign_in", {{"email", "ada@example.com"}, {"password", "x"}}),
                  std::unexpected(text));
    }
    server_->answer_with(std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(config_dir() / "session.json"));
    EXPECT_EQ(events(page), Json::array());

    // The server said yes but the session cannot be kept: the old one stays.
    const Session before{"old-token", "old@example.com"};
    ASSERT_TRUE(save_session_file(config_dir(), before));
    store_->session.set(before);
    ::chmod(config_dir().c_str(), 0500);
    {
        WorkersHonourFilePermissions honour;
        auto answer = call("sign_in", {{"email", "ada@example.com"}, {"password", " pass word "}});
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "Could not save the session: Permission denied");
    }
    ::chmod(config_dir().c_str(), 0700);
    EXPECT_EQ(state()["email"], "old@example.com");
    EXPECT_EQ(load_session_file(config_dir()), before);
    EXPECT_EQ(events(page), Json::array());
}

TEST_F(CommandsTest, SignOutWithTheServerDownStillSignsOut) {
    register_state();
    auto page = listener();
    const Session session{"t-1", "ada@example.com"};
    ASSERT_TRUE(save_session_file(config_dir(), session));
    store_->session.set(session);
    server_.reset();  // nothing listens on its port any more
    log::Capture logs;
    auto answer = call("sign_out");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(Json::parse(*answer)["email"], nullptr);
    EXPECT_FALSE(std::filesystem::exists(config_dir() / "session.json"));
    EXPECT_EQ(logs.count("tirva_lib::commands", log::Level::Warn,
                         "server sign-out failed: Can't reach the Tirva server. Check your "
                         "connection and try again."),
              1u);
    EXPECT_EQ(events(page), Json::array({"state-changed:null"}));
}

TEST_F(CommandsTest, SignOutRevokesTheTokenOrJustCleansUp) {
    register_state();
    const Session session{server_->issue_token("ada@example.com"), "ada@example.com"};
    store_->session.set(session);
    ASSERT_TRUE(call("sign_out"));
    EXPECT_FALSE(server_->token_valid(session.token));
    ASSERT_EQ(server_->requests().size(), 1u);

    // Signed out with a file left behind: nothing is sent, the file goes.
    ASSERT_TRUE(save_session_file(config_dir(), session));
    auto page = listener();
    auto answer = call("sign_out");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(Json::parse(*answer)["email"], nullptr);
    EXPECT_EQ(server_->requests().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(config_dir() / "session.json"));
    EXPECT_EQ(events(page), Json::array({"state-changed:null"}));
}

// Lets the server's held answers go when it leaves scope, also when a check gave up early, so
// that no request waits out the client's time-out.
class ReleaseHeldAnswers {
  public:
    explicit ReleaseHeldAnswers(fake::FakeServer& server) : server_(server) {
        server_.stall(fake::Stall::BeforeHead);
    }
    ~ReleaseHeldAnswers() { server_.release_stalls(); }
    ReleaseHeldAnswers(const ReleaseHeldAnswers&) = delete;
    ReleaseHeldAnswers& operator=(const ReleaseHeldAnswers&) = delete;

  private:
    fake::FakeServer& server_;
};

const Json kAdaSignIn = {{"email", "ada@example.com"}, {"password", " pass word "}};

// A request waiting for the server holds nothing the other commands need: with eight sign-ins
// held at the server, the page still reads its state and saves its settings.
TEST_F(CommandsTest, CommandsAnswerWhileSignInsWaitForTheServer) {
    register_state();
    std::vector<std::shared_ptr<PendingCall>> sign_ins;
    {
        ReleaseHeldAnswers held(*server_);
        for (int i = 0; i < 8; ++i) sign_ins.push_back(start("sign_in", kAdaSignIn));
        ASSERT_TRUE(pump_until([&] { return server_->requests().size() == 8; }))
            << server_->requests().size() << " of the 8 requests reached the server";

        auto before = call("get_state");
        ASSERT_TRUE(before) << before.error();
        auto saved = call("save_settings", save_args(server_->base_url(), "KEY_F9", "en"));
        ASSERT_TRUE(saved) << saved.error();
        auto after = call("get_state");
        ASSERT_TRUE(after) << after.error();
        EXPECT_EQ(Json::parse(*after)["settings"]["hotkey"], "KEY_F9");
        for (const auto& sign_in : sign_ins) EXPECT_FALSE(sign_in->answered());
    }
    for (const auto& sign_in : sign_ins) {
        auto answer = wait(*sign_in, "sign_in");
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(Json::parse(*answer)["email"], "ada@example.com");
    }
    // Eight saves of the one file, none over another: the file holds the session in memory.
    auto kept = load_session_file(config_dir());
    ASSERT_TRUE(kept);
    EXPECT_TRUE(server_->token_valid(kept->token));
    EXPECT_EQ(store_->session.get(), kept);
    EXPECT_FALSE(std::filesystem::exists(config_dir() / "session.json.tmp"));
}

// open_signup reads the stored address with no lock held: held between copying the address and
// reading it, it keeps neither the page's state nor a save of the settings waiting. (No opener is
// registered here: the command goes on to ask for one.)
TEST_F(CommandsTest, OpenSignupReadsTheAddressWithNoLockHeld) {
    register_state();
    SyncPoints points;
    points.hold_next("open_signup: address copied");
    auto signup = start("open_signup");
    ASSERT_TRUE(pump_until([&] { return points.passed("open_signup: address copied") > 0; }));

    auto state = start("get_state");
    auto saved = start("save_settings", save_args("https://example.com", "KEY_F9", ""));
    const bool answered = pump_until([&] { return state->answered() && saved->answered(); });
    points.release("open_signup: address copied");
    EXPECT_TRUE(answered) << "a reader of the settings waited for the address to be read";
    EXPECT_TRUE(wait(*state, "get_state"));
    EXPECT_TRUE(wait(*saved, "save_settings"));
    EXPECT_EQ(store_->settings.get().backend_url, "https://example.com");
    EXPECT_EQ(wait(*signup, "open_signup"),
              std::unexpected(std::string("Could not open your browser: no opener")));
}

// A session belongs to the server that issued it: a sign-in whose server was replaced while it
// waited keeps nothing, so the next clip cannot carry the old server's token to the new one.
TEST_F(CommandsTest, ASignInAnsweredAfterTheServerChangedKeepsNothing) {
    register_state();
    auto started = fake::FakeServer::start({.accounts = {{"ada@example.com", " pass word "}}});
    ASSERT_TRUE(started) << started.error();
    const std::unique_ptr<fake::FakeServer> other = std::move(*started);
    auto page = listener();
    std::shared_ptr<PendingCall> sign_in;
    {
        ReleaseHeldAnswers held(*server_);
        sign_in = start("sign_in", kAdaSignIn);
        ASSERT_TRUE(pump_until([&] { return server_->requests().size() == 1; }));
        auto saved = call("save_settings", save_args(other->base_url(), "KEY_RIGHTCTRL", ""));
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(Json::parse(*saved)["email"], nullptr);
        EXPECT_FALSE(sign_in->answered());
    }
    EXPECT_EQ(
        wait(*sign_in, "sign_in"),
        std::unexpected(refused("The server changed while you were signing in. Sign in again.")));
    EXPECT_FALSE(std::filesystem::exists(config_dir() / "session.json"));
    EXPECT_FALSE(store_->session.get());
    EXPECT_EQ(state()["email"], nullptr);
    EXPECT_EQ(load_settings_file(config_dir()).backend_url, other->base_url());
    EXPECT_TRUE(other->requests().empty());
    // Only the save's own event: the refused sign-in emitted nothing.
    EXPECT_EQ(events(page), Json::array({"state-changed:null"}));

    // Signed in to the new server, the same call keeps its session as usual.
    auto answer = call("sign_in", kAdaSignIn);
    ASSERT_TRUE(answer) << answer.error();
    auto kept = load_session_file(config_dir());
    ASSERT_TRUE(kept);
    EXPECT_TRUE(other->token_valid(kept->token));
}

// Two servers that each check every token they are sent against the ones they issued, and the
// Store, memory and "session.json", compared after every case: the session is the same in both
// and, when there is one, was issued by the server at the stored address.
class SessionPathsTest : public CommandsTest {
  protected:
    void SetUp() override {
        CommandsTest::SetUp();
        auto started = fake::FakeServer::start({.accounts = {{"ada@example.com", " pass word "}}});
        ASSERT_TRUE(started) << started.error();
        other_ = std::move(*started);
        // The files as the setup step would have found them.
        ASSERT_TRUE(save_settings_file(config_dir(), store_->settings.get()));
        register_state();
    }

    void TearDown() override {
        expect_tokens_went_to_their_issuers();
        expect_memory_and_file_agree();
        CommandsTest::TearDown();
    }

    Session signed_in_at(fake::FakeServer& server) {
        const Session session{server.issue_token("ada@example.com"), "ada@example.com"};
        EXPECT_TRUE(save_session_file(config_dir(), session));
        store_->session.set(session);
        return session;
    }

    void expect_tokens_went_to_their_issuers() {
        for (const fake::FakeServer* server : {server_.get(), other_.get()}) {
            if (!server) continue;
            for (const auto& request : server->requests()) {
                auto header = request.header("authorization");
                if (!header) continue;
                EXPECT_TRUE(header->starts_with("Token ") && server->issued(header->substr(6)))
                    << request.path << " at " << server->base_url() << " with " << *header;
            }
        }
    }

    void expect_memory_and_file_agree() {
        const auto on_disk = load_session_file(config_dir());
        EXPECT_EQ(store_->session.get(), on_disk);
        if (!on_disk) return;
        const std::string address = load_settings_file(config_dir()).backend_url;
        EXPECT_EQ(store_->settings.get().backend_url, address);
        const fake::FakeServer* issuer = server_->issued(on_disk->token)  ? server_.get()
                                         : other_->issued(on_disk->token) ? other_.get()
                                                                          : nullptr;
        ASSERT_TRUE(issuer) << "a token no server issued";
        EXPECT_EQ(issuer->base_url(), address);
    }

    // Turns the main loop until the call answers or some thread waits for the writers' lock.
    bool answered_or_waiting(const PendingCall& pending, const SyncPoints& points) {
        return pump_until(
            [&] { return pending.answered() || points.passed("writers: waiting") > 0; });
    }

    std::unique_ptr<fake::FakeServer> other_;
};

// The page saves another server and signs in there while a sign-out copies the address and the
// token: the server sign-out gets the old server's token or none, never the new one's.
TEST_F(SessionPathsTest, ASignOutSendsATokenOnlyToTheServerThatIssuedIt) {
    const Session at_first = signed_in_at(*server_);
    SyncPoints points;
    points.hold_next("settings_and_token: settings copied");
    auto sign_out = start("sign_out");
    ASSERT_TRUE(pump_until([&] { return points.passed("settings_and_token: settings copied"); }));

    auto saved = start("save_settings", save_args(other_->base_url(), "KEY_RIGHTCTRL", ""));
    ASSERT_TRUE(answered_or_waiting(*saved, points));
    if (saved->answered()) {
        ASSERT_TRUE(call("sign_in", kAdaSignIn));
    }
    points.release("settings_and_token: settings copied");
    ASSERT_TRUE(wait(*saved, "save_settings"));
    ASSERT_TRUE(wait(*sign_out, "sign_out"));

    // The sign-out reached the server it belongs to, with its token.
    EXPECT_FALSE(server_->token_valid(at_first.token));
    EXPECT_EQ(store_->session.get(), std::nullopt);
    // Signed in at the new server afterwards, as the user asked last.
    ASSERT_TRUE(call("sign_in", kAdaSignIn));
    EXPECT_EQ(state()["email"], "ada@example.com");
}

// A local sign-out and a sign-in that keeps its session cross at their worst moments: whichever
// comes second wins, in memory and on disk alike.
TEST_F(SessionPathsTest, ALocalSignOutAndASignInNeverCross) {
    // A token its server issued and has revoked since.
    const Session refused_token = signed_in_at(*server_);
    ASSERT_TRUE(call("sign_out"));
    struct Case {
        std::string name;
        std::string held;  // where the first one waits while the second one runs
        bool sign_in_first;
        bool by_clip;  // the local sign-out of a clip the server refused, else of sign_out
    };
    const Case cases[] = {
        {"sign-in saved its file, then a sign-out", "keep_session: saved", true, false},
        {"sign-out forgot the session, then a sign-in", "clear_session: forgotten", false, false},
        {"a refused clip forgot the session, then a sign-in", "clear_session: forgotten", false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.by_clip) {
            ASSERT_TRUE(save_session_file(config_dir(), refused_token));
            store_->session.set(refused_token);
        }
        std::optional<std::jthread> clip;
        std::atomic<bool> clip_done = false;
        auto sign_out = [&]() -> std::shared_ptr<PendingCall> {
            if (!c.by_clip) return start("sign_out");
            clip.emplace([&] {
                EXPECT_EQ(transcriber(handle(), store_)({'R', 'I', 'F', 'F'}),
                          std::unexpected(ApiError::unauthorized()));
                clip_done = true;
            });
            return nullptr;
        };

        SyncPoints points;
        points.hold_next(c.held);
        std::shared_ptr<PendingCall> first =
            c.sign_in_first ? start("sign_in", kAdaSignIn) : sign_out();
        ASSERT_TRUE(pump_until([&] { return points.passed(c.held) > 0; }));
        std::shared_ptr<PendingCall> second =
            c.sign_in_first ? sign_out() : start("sign_in", kAdaSignIn);
        ASSERT_TRUE(pump_until([&] {
            return (second && second->answered()) || points.passed("writers: waiting") > 0;
        }));
        points.release(c.held);
        for (const auto& pending : {first, second}) {
            if (pending) {
                EXPECT_TRUE(wait(*pending, "a call"));
            }
        }
        ASSERT_TRUE(pump_until([&] { return !c.by_clip || clip_done.load(); }));
        clip.reset();

        expect_memory_and_file_agree();
        EXPECT_EQ(store_->session.get().has_value(), !c.sign_in_first);
        ASSERT_TRUE(call("sign_out"));
    }
}

// No instant pairs the new address with the old server's token on disk: the program may end
// while the tray is relabelled, before the sign-out that follows the save.
TEST_F(SessionPathsTest, AFileSavedForAnotherServerNeverLiesBesideTheOldToken) {
    const Session at_first = signed_in_at(*server_);
    SyncPoints points;
    points.hold_next("save_settings: saved");
    auto saved = start("save_settings", save_args(other_->base_url(), "KEY_F9", ""));
    ASSERT_TRUE(pump_until([&] { return points.passed("save_settings: saved") > 0; }));
    EXPECT_EQ(load_settings_file(config_dir()).backend_url, other_->base_url());
    EXPECT_EQ(load_session_file(config_dir()), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(config_dir() / "session.json.tmp"));
    // The page and the tray still see the order they always did: the session goes after.
    EXPECT_EQ(store_->session.get(), at_first);
    points.release("save_settings: saved");
    auto answer = wait(*saved, "save_settings");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(Json::parse(*answer)["email"], nullptr);
}

// A program that ends while a save of another server has the old server's session file set
// aside leaves that server's token in the temporary file. Whoever finds the folder so (another
// launch running beside it on a silent bus, say) leaves no token in it once signed out.
TEST_F(SessionPathsTest, AfterACrashedSaveOfAnotherServerASignOutLeavesNoToken) {
    const Session at_first = signed_in_at(*server_);
    namespace fs = std::filesystem;
    SyncPoints points;
    points.hold_next("settings file: session set aside");
    auto saved = start("save_settings", save_args(other_->base_url(), "KEY_F9", ""));
    ASSERT_TRUE(pump_until([&] { return points.passed("settings file: session set aside") > 0; }));
    TempDir crash;  // the folder as the crash leaves it
    fs::copy(config_dir(), crash.path(), fs::copy_options::recursive);
    points.release("settings file: session set aside");
    ASSERT_TRUE(wait(*saved, "save_settings"));
    const auto holding_token = [&](const fs::path& dir) {
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (file_text(entry.path()).find(at_first.token) != std::string::npos)
                files.push_back(entry.path().filename().string());
        }
        return files;
    };
    ASSERT_EQ(holding_token(crash.path()), std::vector<std::string>{"session.json.tmp"});

    fs::remove_all(config_dir());
    fs::copy(crash.path(), config_dir(), fs::copy_options::recursive);
    ASSERT_TRUE(call("sign_out"));
    EXPECT_EQ(holding_token(config_dir()), std::vector<std::string>{});
}

// A save that fails changes nothing, the session of the old server included: a folder the
// session file cannot leave, and an address that would make a file the next start refuses.
TEST_F(SessionPathsTest, AFailedSaveOfAnotherServerKeepsTheSession) {
    const Session at_first = signed_in_at(*server_);
    auto page = listener();
    const std::string settings_before = file_text(config_dir() / "settings.json");
    const std::string session_before = file_text(config_dir() / "session.json");
    struct Case {
        std::string address;
        bool read_only;
        std::string error;
    };
    const Case cases[] = {
        {other_->base_url(), true, "Could not save settings: Permission denied"},
        {other_->base_url() + "/" + std::string(kMaxStoredFileBytes, 'a'), false,
         "Could not save settings: File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        if (c.read_only) ::chmod(config_dir().c_str(), 0500);
        {
            WorkersHonourFilePermissions honour;
            auto answer = call("save_settings", save_args(c.address, "KEY_F9", ""));
            EXPECT_TRUE(!answer && answer.error() == c.error)
                << (answer ? "saved" : answer.error());
        }
        ::chmod(config_dir().c_str(), 0700);
        EXPECT_TRUE(file_text(config_dir() / "settings.json") == settings_before);
        EXPECT_TRUE(file_text(config_dir() / "session.json") == session_before);
        EXPECT_EQ(store_->session.get(), at_first);
        EXPECT_EQ(store_->settings.get().backend_url, server_->base_url());
    }
    EXPECT_EQ(events(page), Json::array());
}

TEST_F(CommandsTest, PermissionCommandsRefuseEveryNameHere) {
    register_state();
    auto page = listener();
    const std::string text = "\"microphone\" is not a permission on this platform";
    EXPECT_EQ(call("request_permission", {{"permission", "microphone"}}), std::unexpected(text));
    EXPECT_EQ(call("open_permission_settings", {{"permission", "microphone"}}),
              std::unexpected(text));
    EXPECT_EQ(
        call("request_permission", {{"permission", "accessibility"}}),
        std::unexpected(std::string("\"accessibility\" is not a permission on this platform")));
    // C1 controls come back escaped, never as raw bytes a terminal would obey.
    const std::pair<std::string, std::string> escaped[] = {
        {"\u0085", R"("\u0085" is not a permission on this platform)"},
        {"\u009b[2J", R"("\u009b[2J" is not a permission on this platform)"},
    };
    for (const auto& [name, answer] : escaped) {
        EXPECT_EQ(call("request_permission", {{"permission", name}}), std::unexpected(answer));
        EXPECT_EQ(call("open_permission_settings", {{"permission", name}}),
                  std::unexpected(answer));
    }
    EXPECT_EQ(events(page), Json::array());
}

}  // namespace
}  // namespace tirva::test
