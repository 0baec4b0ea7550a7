// Web processes of real web views: all windows share one, which goes with the last view; a
// process killed by its id comes back with its pages, which answer calls and hear events again; a
// page that takes its process down again as it loads is not reloaded forever.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/log.hpp"
#include "support/shell_fixture.hpp"

namespace tirva::test {
namespace {

// The live web processes that WebKit started for this test process.
std::vector<pid_t> web_processes() {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(entry.path() / "stat");
        std::string stat;
        if (!std::getline(file, stat)) continue;
        // pid (comm) state ppid ...; comm may hold spaces and brackets, so read from the last ')'.
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
        const std::string comm = stat.substr(open + 1, close - open - 1);
        if (parent == getpid() && state != 'Z' && comm.starts_with("WebKitWebProces")) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

bool echo_command(const shell::AppHandle&, const shell::CommandCall& call) {
    if (call.name != "echo") return false;
    call.respond.resolve(Json{{"args", call.args}, {"window", call.window_label}});
    return true;
}

class WebProcessTest : public ShellTest {};

TEST_F(WebProcessTest, AKilledWebProcessComesBackWithItsPage) {
    build(echo_command);
    std::vector<shell::Window> windows{open("settings"), open("indicator")};
    for (const auto& window : windows) {
        js(window,
           "await window.__TIRVA__.listen('ping', () => {}); window.before = true; return true;");
    }
    const auto killed = web_processes();
    ASSERT_FALSE(killed.empty());

    log::Capture capture;
    for (pid_t pid : killed) ASSERT_EQ(kill(pid, SIGKILL), 0);
    for (const auto& window : windows) {
        ASSERT_TRUE(pump_until([&] {
            return capture.contains("tirva_lib::shell", log::Level::Warn,
                                    "the web process of window " + window.label() +
                                        " ended (crashed); reloading its page");
        })) << window.label();
        // A fresh page: it answers calls and hears the events it listens to.
        ASSERT_TRUE(pump_until([&] {
            auto fresh = run_js(window.native_view(),
                                "return !window.before && !!window.__TIRVA__ &&"
                                " document.documentElement.dataset.ready === 'yes';");
            return fresh && *fresh == "true";
        })) << window.label();
        EXPECT_EQ(invoke(window, "echo", "{n: 1}"),
                  R"({"ok":{"args":{"n":1},"window":")" + window.label() + R"("}})");
        js(window,
           "await window.__TIRVA__.listen('ping', (e) => window.testGot.push(e.payload));"
           "return true;");
    }
    ASSERT_TRUE(handle().emit("ping", "7"));
    for (const auto& window : windows) {
        ASSERT_TRUE(pump_until([&] { return js(window, "return window.testGot;") == "[7]"; }))
            << window.label();
    }
    for (pid_t pid : web_processes()) EXPECT_EQ(std::ranges::count(killed, pid), 0) << pid;
    for (const auto& record : capture.records()) {
        EXPECT_NE(record.level, log::Level::Error) << record.message;
    }
}

TEST_F(WebProcessTest, AllWindowsShareOneWebProcessAndEachIsKnownByItsView) {
    build(echo_command);
    std::vector<shell::Window> windows{open("settings"), open("indicator"), open("onboarding")};
    EXPECT_EQ(web_processes().size(), 1u);
    // One process, but each page's calls still come from its own window.
    for (const auto& window : windows) {
        EXPECT_EQ(invoke(window, "echo"),
                  R"({"ok":{"args":{},"window":")" + window.label() + R"("}})");
    }
    // A window made after the first has gone joins the one that is left.
    (void)windows[0].close();
    ASSERT_TRUE(pump_until([&] { return !windows[0].is_open(); }));
    auto again = open("settings");
    EXPECT_EQ(invoke(again, "echo"), R"({"ok":{"args":{},"window":"settings"}})");
    EXPECT_EQ(web_processes().size(), 1u);
    // With no view left, the process goes too.
    for (const auto& window : {again, windows[1], windows[2]}) (void)window.close();
    EXPECT_TRUE(pump_until([] { return web_processes().empty(); }));
}

// Its script posts a message nested 30,000 deep, which takes the web process down as it is sent.
std::vector<TestAsset> page_that_ends_its_process() {
    auto assets = test_page();
    for (auto& asset : assets) {
        if (asset.key != "/assets/test.js") continue;
        asset.body =
            "let v = []; for (let i = 0; i < 30000; i++) v = [v];\n"
            "window.webkit.messageHandlers.tirva.postMessage({cmd: 'x', args: {v}, key: ''});\n";
    }
    return assets;
}

class ProcessEndingPageTest : public ShellTest {
  protected:
    ProcessEndingPageTest() : ShellTest(page_that_ends_its_process()) {}
};

TEST_F(ProcessEndingPageTest, IsReloadedAFewTimesNotForever) {
    build();
    log::Capture capture;
    shell::WindowOptions options;
    options.label = "settings";
    auto window = handle().create_window(options);
    ASSERT_TRUE(window);
    const std::string again =
        "the web process of window settings ended again before its page was back (crashed); "
        "not reloading it again";
    // Three web processes start and end one after the other: slow on a loaded machine.
    ASSERT_TRUE(
        pump_until([&] { return capture.contains("tirva_lib::shell", log::Level::Error, again); },
                   std::chrono::seconds(90)));
    EXPECT_EQ(
        capture.count("tirva_lib::shell", log::Level::Warn,
                      "the web process of window settings ended (crashed); reloading its page"),
        2u);
    // The program itself is unharmed and its window stays.
    EXPECT_TRUE(window->is_open());
    EXPECT_EQ(handle().window_labels(), std::vector<std::string>{"settings"});
}

}  // namespace
}  // namespace tirva::test
