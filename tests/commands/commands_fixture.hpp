// A running shell with the real command handler and a real application state: the Store over a
// temporary configuration folder and the HTTP client pointed at the loopback server, an engine
// whose status reaches the pages as the program's does, start at login in a temporary home, and
// the permission probe over fake keyboards. Commands are called through `invoke_handler` with
// JSON arguments while the test's thread (the main thread) turns the main loop.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/http_client.hpp"
#include "commands/dispatch.hpp"
#include "commands/runtime.hpp"
#include "common/channel.hpp"
#include "fake_server/fake_server.hpp"
#include "lib/app_state.hpp"
#include "lib/start_at_login.hpp"
#include "settings/files.hpp"
#include "setup/permissions.hpp"
#include "support/fake_keyboards.hpp"
#include "support/scoped_env.hpp"
#include "support/shell_fixture.hpp"
#include "support/test_support.hpp"
#include "windows/windows.hpp"

namespace tirva::test {

class IdleRecorder final : public Recorder {
  public:
    std::expected<void, CaptureError> start() override { return {}; }
    std::expected<Samples, CaptureError> stop() override { return Samples{}; }
    bool is_recording() override { return false; }
};

class CommandsTest : public ShellTest {
  protected:
    void SetUp() override {
        auto started = fake::FakeServer::start({.accounts = {{"ada@example.com", " pass word "}}});
        ASSERT_TRUE(started) << started.error();
        server_ = std::move(*started);
        build(commands::invoke_handler_shim);
        auto app = handle();
        app.manage(std::make_shared<StartAtLogin>("Tirva", "/opt/tirva/tirva",
                                                  std::vector<std::string>{}));
        app.manage(std::make_shared<ProbeSystem>(ProbeSystem{
            input_.enumerator(), dir_.path() / "no-uinput", dir_.path() / "no-pkexec"}));
        auto [jobs, receiver] = make_channel<Job>();
        jobs_.emplace(std::move(receiver));
        shell::WeakAppHandle weak(app);
        engine_ = std::make_shared<Engine>(
            std::move(jobs),
            [weak](Status s) {
                if (auto a = weak.lock()) windows::update_indicator(*a, std::move(s));
            },
            std::make_unique<IdleRecorder>(), EngineParams{});
        store_ = std::make_shared<Store>(
            config_dir(), Settings{server_->base_url(), "KEY_RIGHTCTRL", "", false, true},
            std::nullopt, build_http_client());
    }

    void TearDown() override {
        // The state holds the engine and the store; the test's application goes first.
        ShellTest::TearDown();
        state_.reset();
    }

    // Registers the application state; `setup_script` and a watcher are for the tests that need
    // them.
    AppState& register_state(std::optional<std::filesystem::path> setup_script = std::nullopt) {
        state_ = std::make_shared<AppState>(store_, engine_, std::nullopt, std::move(setup_script));
        handle().manage(state_);
        return *state_;
    }

    std::filesystem::path config_dir() const {
        return dir_.path() / "config" / "app.tirva.desktop";
    }

    // A command call in flight, as the page's promise would see it.
    struct PendingCall {
        mutable std::mutex mutex;
        std::optional<commands::Answer> answer;

        bool answered() const {
            std::lock_guard lock(mutex);
            return answer.has_value();
        }
    };

    // Calls the command as the page would, without waiting for its answer.
    std::shared_ptr<PendingCall> start(std::string_view name, const Json& args = Json::object()) {
        auto pending = std::make_shared<PendingCall>();
        const bool handled =
            commands::invoke_handler(handle(), name, args, [pending](commands::Answer answer) {
                std::lock_guard lock(pending->mutex);
                if (!pending->answer) pending->answer = std::move(answer);
            });
        EXPECT_TRUE(handled) << name;
        if (!handled) pending->answer = std::unexpected(std::string("not handled"));
        return pending;
    }

    // Turns the main loop until the call answers.
    commands::Answer wait(const PendingCall& pending, std::string_view name) {
        const bool answered =
            pump_until([&] { return pending.answered(); }, std::chrono::seconds(60));
        EXPECT_TRUE(answered) << name;
        std::lock_guard lock(pending.mutex);
        return pending.answer.value_or(std::unexpected(std::string("no answer")));
    }

    // Calls the command as the page would and turns the main loop until it answers.
    commands::Answer call(std::string_view name, const Json& args = Json::object()) {
        return wait(*start(name, args), name);
    }

    // The snapshot a get_state gives now.
    std::string state_json() {
        auto answer = call("get_state");
        EXPECT_TRUE(answer);
        return answer.value_or("");
    }
    Json state() { return Json::parse(state_json()); }

    // A page that records the events "state-changed" and "status" as "name:payload", and the
    // marker that `events` sends to know that everything emitted before it has arrived.
    shell::Window listener() {
        auto page = open("settings");
        js(page,
           "for (const name of ['state-changed', 'status', 'test-marker']) {"
           "  await window.__TIRVA__.listen(name, (e) => window.testGot.push("
           "      e.event + ':' + JSON.stringify(e.payload)));"
           "}"
           "return true;");
        return page;
    }
    // Every event heard so far, the marker excluded.
    Json events(const shell::Window& page) {
        const std::string marker = "test-marker:" + std::to_string(++markers_);
        EXPECT_TRUE(handle().emit("test-marker", std::to_string(markers_)));
        Json got;
        EXPECT_TRUE(pump_until([&] {
            got = Json::parse(js(page, "return window.testGot;"));
            return !got.empty() && got.back() == marker;
        }));
        Json heard = Json::array();
        for (const auto& e : got) {
            if (!e.get<std::string>().starts_with("test-marker:")) heard.push_back(e);
        }
        return heard;
    }

    std::string file_text(const std::filesystem::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Capabilities belong to threads, and the tests run as root: this makes every command
    // worker obey file permission bits while it lives, as the desktop user's program would.
    // Each worker takes one of the tasks, since a worker waits in the latch until all have one.
    class WorkersHonourFilePermissions {
      public:
        WorkersHonourFilePermissions() {
            on_every_worker([](auto& h) { h.emplace(); });
        }
        ~WorkersHonourFilePermissions() {
            on_every_worker([](auto& h) { h.reset(); });
        }

      private:
        static void on_every_worker(void (*change)(std::optional<HonourFilePermissions>&)) {
            auto& runtime = commands::Runtime::shared();
            std::latch all(static_cast<std::ptrdiff_t>(runtime.workers()));
            std::latch done(static_cast<std::ptrdiff_t>(runtime.workers()));
            for (std::size_t i = 0; i < runtime.workers(); ++i) {
                runtime.spawn([&, change] {
                    thread_local std::optional<HonourFilePermissions> honour;
                    change(honour);
                    all.arrive_and_wait();
                    done.count_down();
                });
            }
            done.wait();
        }
    };

    TempDir dir_;
    ScopedEnv home_{"HOME", (dir_.path() / "home").string()};
    ScopedEnv config_home_{"XDG_CONFIG_HOME", (dir_.path() / "home" / ".config").string()};
    ScopedEnv data_home_{"XDG_DATA_HOME", (dir_.path() / "home" / ".local" / "share").string()};
    FakeInputFolder input_;
    std::unique_ptr<fake::FakeServer> server_;
    std::optional<Receiver<Job>> jobs_;
    std::shared_ptr<Engine> engine_;
    std::shared_ptr<Store> store_;
    std::shared_ptr<AppState> state_;
    int markers_ = 0;
};

}  // namespace tirva::test
