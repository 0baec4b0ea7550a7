// A built application with the test page, for the shell's web-view suites. The test's thread is
// the main thread; tests pump the main loop while they wait.
#pragma once

#include <gtest/gtest.h>

#include <webkit2/webkit2.h>

#include <optional>

#include "shell/app.hpp"
#include "support/shell_harness.hpp"

namespace tirva::test {

class ShellTest : public ::testing::Test {
  protected:
    explicit ShellTest(std::vector<TestAsset> assets = test_page(), std::string policy = {})
        : config_(std::move(assets), {}, std::move(policy)) {}

    void build(shell::CommandHandler handler = {}) {
        shell::Builder builder;
        builder.command_handler(std::move(handler));
        auto built = builder.build(config_.context());
        ASSERT_TRUE(built) << built.error();
        app_.emplace(std::move(*built));
    }

    shell::AppHandle handle() const { return app_->handle(); }

    // A visible window of the page under this label, loaded and ready.
    shell::Window open(const std::string& label, const std::string& url = "index.html") {
        shell::WindowOptions options;
        options.label = label;
        options.title = label;
        options.url = url;
        options.width = 300;
        options.height = 200;
        auto window = handle().create_window(options);
        EXPECT_TRUE(window) << (window ? "" : window.error());
        EXPECT_TRUE(wait_for_page(*window));
        return *window;
    }

    // Runs script in the window's page; fails the test on a script error.
    std::string js(const shell::Window& window, const std::string& body) {
        auto result = run_js(window.native_view(), body);
        EXPECT_TRUE(result) << (result ? "" : result.error());
        return result.value_or("");
    }

    // invoke() from the page: {"ok":<result>} or {"error":<reason>}.
    std::string invoke(const shell::Window& window, const std::string& cmd,
                       const std::string& args_js = "{}") {
        return js(window, "try { return {ok: await window.__TIRVA__.invoke(" + json_string(cmd) +
                              ", " + args_js + ")}; } catch (e) { return {error: e}; }");
    }

    void TearDown() override {
        app_.reset();
        pump_pending();
    }

    TestConfig config_;
    std::optional<shell::App> app_;
};

}  // namespace tirva::test
