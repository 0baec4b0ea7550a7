// The transcription runner with a real Store and real files, the real client and the loopback
// server, and a real shell whose pages hear the events. It runs on a thread of its own, as on the
// worker, while the test's thread turns the main loop.
#include <atomic>
#include <mutex>
#include <thread>

#include "fake_server/fake_server.hpp"
#include "lib/transcription.hpp"
#include "settings/files.hpp"
#include "support/shell_fixture.hpp"
#include "support/sync_points.hpp"
#include "support/test_support.hpp"

namespace tirva::test {
namespace {

using namespace std::chrono_literals;
using Result = std::expected<std::string, ApiError>;

constexpr const char* kEmail = "ada@example.com";
const std::vector<std::uint8_t> kWav = {'R', 'I', 'F', 'F', 1, 2, 3, 4};

class TranscriptionTest : public ShellTest {
  protected:
    void SetUp() override {
        server =
            fake::FakeServer::start({.accounts = {{kEmail, "pw"}}, .transcript = " Hi. "}).value();
        build();
        listener = open("onboarding");
        js(*listener,
           "await window.__TIRVA__.listen('state-changed', (e) => "
           "window.testGot.push(e.payload)); return true;");
    }

    // A Store on a real folder; the session, when given, is in "session.json" too.
    std::shared_ptr<Store> store(std::optional<Session> session, std::string language = "",
                                 std::string backend = "") {
        Settings settings = settings_default();
        settings.backend_url = backend.empty() ? server->base_url() : backend;
        settings.language = std::move(language);
        if (session) {
            EXPECT_TRUE(save_session_file(dir.path(), *session));
        }
        return std::make_shared<Store>(
            dir.path(), settings, session,
            build_http_client({.connect_timeout = 5s, .request_timeout = 20s}));
    }

    Session signed_in() { return Session{server->issue_token(kEmail), kEmail}; }

    Result transcribe(const std::shared_ptr<Store>& s) {
        auto runner = transcriber(handle(), s);
        std::optional<Result> result;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            result = runner(kWav);
            done = true;
        });
        EXPECT_TRUE(pump_until([&] { return done.load(); }));
        worker.join();
        return *result;
    }

    // Lets posted window work and events happen, then tells what the page heard.
    std::string events() {
        pump_pending();
        return js(*listener, "return window.testGot;");
    }

    bool settings_open() {
        return pump_until([&] { return handle().get_window("settings").has_value(); }, 10s);
    }

    std::unique_ptr<fake::FakeServer> server;
    TempDir dir;
    std::optional<shell::Window> listener;
};

TEST_F(TranscriptionTest, SignedOutOpensTheSettingsAndSendsNothing) {
    // A leftover file that the Store does not hold stays as it is.
    ASSERT_TRUE(save_session_file(dir.path(), Session{"old", kEmail}));
    auto s =
        std::make_shared<Store>(dir.path(), settings_default(), std::nullopt, build_http_client());
    EXPECT_EQ(transcribe(s), Result(std::unexpected(ApiError::unauthorized())));
    EXPECT_TRUE(server->requests().empty());
    EXPECT_TRUE(settings_open());
    EXPECT_EQ(load_session_file(dir.path()), (Session{"old", kEmail}));
    EXPECT_EQ(events(), "[]");
}

TEST_F(TranscriptionTest, ARefusedTokenSignsOutAndOpensTheSettings) {
    for (int status : {401, 403}) {
        SCOPED_TRACE(status);
        auto s = store(signed_in());
        server->answer_with(fake::CannedAnswer{status, R"({"detail":"no"})"});
        EXPECT_EQ(transcribe(s), Result(std::unexpected(ApiError::unauthorized())));
        EXPECT_EQ(server->requests().size(), status == 401 ? 1u : 2u);
        EXPECT_EQ(s->session.get(), std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "session.json"));
        EXPECT_TRUE(settings_open());
        EXPECT_EQ(events(), status == 401 ? "[null]" : "[null,null]");
        (void)handle().get_window("settings")->close();
        ASSERT_TRUE(pump_until([&] { return !handle().get_window("settings"); }));
    }
}

TEST_F(TranscriptionTest, OtherAnswersComeBackUnchangedAndKeepTheSession) {
    struct Case {
        const char* name;
        std::optional<fake::CannedAnswer> answer;
        bool server_down;
        Result expected;
    };
    const std::vector<Case> cases = {
        {"transcript", std::nullopt, false, Result(" Hi. ")},
        {"busy", fake::CannedAnswer{503, "{}"}, false, std::unexpected(ApiError::busy())},
        {"rejected", fake::CannedAnswer{400, R"({"detail":"Too short."})"}, false,
         std::unexpected(ApiError::rejected("Too short."))},
        {"failure", fake::CannedAnswer{500, "{}"}, false, std::unexpected(ApiError::server())},
        {"down", std::nullopt, true, std::unexpected(ApiError::network())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Session session = signed_in();
        server->answer_with(c.answer);
        // A closed port on this machine: nothing answers.
        auto s = store(session, "", c.server_down ? "http://127.0.0.1:1" : "");
        EXPECT_EQ(transcribe(s), c.expected);
        EXPECT_EQ(s->session.get(), session);
        EXPECT_EQ(load_session_file(dir.path()), session);
    }
    EXPECT_EQ(events(), "[]");
    EXPECT_FALSE(handle().get_window("settings"));
}

TEST_F(TranscriptionTest, TheClipGoesWithTheStoredTokenAndLanguage) {
    for (std::string language : {"", "fi"}) {
        SCOPED_TRACE(language);
        const Session session = signed_in();
        auto s = store(session, language);
        const auto before = server->requests().size();
        ASSERT_EQ(transcribe(s), Result(" Hi. "));
        const auto requests = server->requests();
        ASSERT_EQ(requests.size(), before + 1);
        const auto& sent = requests.back();
        EXPECT_EQ(sent.header("authorization"), "Token " + session.token);
        ASSERT_EQ(sent.parts.size(), language.empty() ? 1u : 2u);
        EXPECT_EQ(sent.parts[0].data, std::string(kWav.begin(), kWav.end()));
        if (!language.empty()) {
            EXPECT_EQ(sent.parts[1].data, language);
        }
    }
}

TEST_F(TranscriptionTest, TheTokenGoesOnlyToTheServerThatIssuedIt) {
    // A second server, and a store signed in to the first.
    auto other = fake::FakeServer::start({.accounts = {{kEmail, "pw"}}, .transcript = "B"}).value();
    auto s = store(signed_in());
    const Session at_other{other->issue_token(kEmail), kEmail};

    // A server change and a new sign-in are under way as the clip starts: the runner must take
    // the address and the token either both before or both after them, never one of each.
    std::optional<Result> result;
    std::atomic<bool> done{false};
    std::thread worker;
    SyncPoints points;
    {
        std::lock_guard writers(s->writers);
        worker = std::thread([&] {
            result = transcriber(handle(), s)(kWav);
            done = true;
        });
        // The runner waits for the change to be made rather than read the old address.
        EXPECT_TRUE(pump_until([&] { return points.passed("writers: waiting") > 0; }));
        Settings next = s->settings.get();
        next.backend_url = other->base_url();
        s->settings.set(next);
        s->session.set(at_other);
    }
    EXPECT_TRUE(pump_until([&] { return done.load(); }));
    worker.join();

    EXPECT_EQ(result, Result("B"));
    EXPECT_TRUE(server->requests().empty());
    const auto sent = other->requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("authorization"), "Token " + at_other.token);
}

}  // namespace
}  // namespace tirva::test
