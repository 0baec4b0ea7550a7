// Helpers for tests that run real web views: a configuration with a test page of its own (the
// real policy and access tables), pumping the main loop from the test's thread (which is the
// shell's main thread), running script in a page, and a private D-Bus daemon.
#pragma once

#include <memory>

#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "config/context.hpp"
#include "shell/app.hpp"

namespace tirva::test {

struct TestAsset {
    std::string key;
    std::string mime;
    std::string body;
};

// "/index.html" loading "/assets/test.js" (a module) and "/assets/test.css".
std::vector<TestAsset> test_page();

// Keeps the compressed assets alive for as long as contexts made from it are in use.
class TestConfig {
  public:
    // An empty identifier gives one of its own; an empty policy the program's.
    explicit TestConfig(std::vector<TestAsset> assets, std::string identifier = {},
                        std::string policy = {});
    config::Context context() const;

  private:
    std::string identifier_;
    std::string policy_;
    std::vector<std::string> keys_, mimes_;
    std::vector<std::vector<std::uint8_t>> compressed_;
    std::vector<config::Asset> table_;
};

// Runs the default main context until `done` holds; gives its last answer.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = kPatience);
// Runs whatever the main context has ready now.
void pump_pending();

// Runs `body` as an async function in the page and gives back JSON.stringify of its result, or
// the script error.
std::expected<std::string, std::string> run_js(WebKitWebView* view, const std::string& body);
// Waits until the window's page has loaded and has the bridge.
bool wait_for_page(const shell::Window& window);

// A D-Bus session daemon of its own for one test; sets DBUS_SESSION_BUS_ADDRESS while it lives.
class PrivateBus {
  public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    const std::string& address() const { return address_; }

  private:
    pid_t pid_ = -1;
    std::string address_;
    std::unique_ptr<ScopedEnv> env_;
};

}  // namespace tirva::test
