// The whole program, as a user runs it: the real `tirva` binary on an X server and a session bus
// of its own per test, with a fresh home and configuration folder and the test microphone. What
// a first launch writes and shows, a second launch, two at once, a stored hotkey that names no key,
// a corrupt settings file, stored files and a runtime folder that are not what they should be, and
// the program outliving its windows until "Quit Tirva" is chosen through the tray menu's own D-Bus
// interface (the one a tray host uses).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "audio/alsa_sandbox.hpp"
#include "settings/files.hpp"
#include "settings/settings.hpp"
#include "support/private_x_server.hpp"
#include "support/program.hpp"
#include "support/shell_harness.hpp"
#include "support/test_support.hpp"
#include "support/tray_menu.hpp"

namespace tirva::test {
namespace {

constexpr std::uint32_t kMono16kBytesPerSecond = 32000;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The visible top-level windows with exactly this title on the current display.
// A window that goes away while xdotool walks the tree ends its search with an X error and no
// answer; the search is then asked again, so that a window the program makes or drops elsewhere
// on the screen does not read as this one missing.
std::vector<unsigned long> visible_windows(const std::string& title) {
    const std::string command = "xdotool search --onlyvisible --name '^" + title + "$' 2>&1";
    for (int attempt = 0;; ++attempt) {
        std::vector<unsigned long> ids;
        std::string rest;
        if (FILE* out = popen(command.c_str(), "r")) {
            char line[512];
            while (std::fgets(line, sizeof line, out)) {
                char* end = nullptr;
                unsigned long id = std::strtoul(line, &end, 10);
                if (end != line && (*end == '\n' || *end == '\0')) {
                    ids.push_back(id);
                } else {
                    rest += line;
                }
            }
            pclose(out);
        }
        if (rest.find("X Error") == std::string::npos || attempt == 20) return ids;
    }
}

bool shown(const std::string& title) {
    return pump_until([&] { return !visible_windows(title).empty(); }, std::chrono::seconds(60));
}

// What a window manager sends when the user clicks a window's close button. The window may be
// gone by the time the message arrives: that error is no fault here.
void request_close(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
}

// Closes every window with this title as a user does: clicks the close button, and clicks it
// again while the window stays. Under the sanitizers a click in a window's first moments has
// been seen to go unanswered.
bool close_windows(const std::string& title) {
    return pump_until([&] {
        auto windows = visible_windows(title);
        if (windows.empty()) return true;
        for (auto id : windows) request_close(id);
        return pump_until([&] { return visible_windows(title).empty(); }, std::chrono::seconds(10));
    });
}

// The desktop of one test: X server, session bus, home with the test microphone's .asoundrc,
// and a configuration folder of its own.
class Desktop {
  public:
    Desktop() : alsa_(fixture("speech_16k_mono_s16.raw"), kMono16kBytesPerSecond) {}

    std::filesystem::path home() const { return alsa_.dir(); }
    std::filesystem::path config_dir() const { return home() / "xdg" / "app.tirva.desktop"; }
    std::filesystem::path settings_file() const { return config_dir() / "settings.json"; }

    void write_settings(const std::string& text) {
        std::filesystem::create_directories(config_dir());
        std::ofstream(settings_file(), std::ios::binary) << text;
    }

    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"HOME", home().string()},       {"XDG_CONFIG_HOME", (home() / "xdg").string()},
                {"XDG_RUNTIME_DIR", ""},         {"NO_AT_BRIDGE", "1"},
                {"TIRVA_LOG", "tirva_lib=info"}, {"TIRVA_LOG_STYLE", "never"}};
    }

    // Chooses "Quit Tirva" through the running program's exported tray menu.
    void choose_quit() {
        // The indicator exports its menu a little after the program has built it.
        std::expected<TrayMenu, std::string> menu = std::unexpected(std::string("not asked"));
        eventually([&] {
            menu = TrayMenu::find(bus_.address(), "app.tirva.desktop.SingleInstance",
                                  "app.tirva.desktop.main");
            return menu.has_value();
        });
        ASSERT_TRUE(menu) << menu.error();
        auto clicked = menu->click("Quit Tirva");
        // The program may end before its answer to the click has left it; its exit status
        // then tells whether the click arrived.
        if (!clicked) {
            EXPECT_NE(clicked.error().find("org.freedesktop.DBus.Error.NoReply"), std::string::npos)
                << clicked.error();
        }
    }

  private:
    PrivateXServer x_;
    PrivateBus bus_;
    AlsaSandbox alsa_;
};

TEST(ProgramRun, AFirstLaunchSwitchesOnStartAtLoginAndWelcomesTheUser) {
    Desktop desktop;
    Program tirva(desktop.env());
    ASSERT_TRUE(tirva.wait_for_output("ready: hold")) << tirva.stderr_text();
    EXPECT_NE(tirva.stderr_text().find(
                  "ready: hold Right Ctrl to talk (0 keyboard(s) readable, typing not allowed)"),
              std::string::npos)
        << tirva.stderr_text();

    Settings expected = settings_default();
    expected.autostart_set = true;
    EXPECT_EQ(read_file(desktop.settings_file()), json_text(settings_to_json(expected), 2));
    struct stat info {};
    ASSERT_EQ(stat(desktop.settings_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(
        std::filesystem::is_regular_file(desktop.home() / ".config/autostart/Tirva.desktop"));

    EXPECT_TRUE(shown("Welcome to Tirva"));
    EXPECT_TRUE(visible_windows("Tirva Settings").empty());
}

TEST(ProgramRun, ASecondLaunchExits0AndTheFirstShowsItsSettings) {
    Desktop desktop;
    Program first(desktop.env());
    ASSERT_TRUE(first.wait_for_output("ready: hold")) << first.stderr_text();
    ASSERT_TRUE(shown("Welcome to Tirva"));

    // The dynamic loader names every library it loads: a launch that only hands over loads
    // neither GTK nor WebKit.
    auto env = desktop.env();
    env.emplace_back("LD_DEBUG", "libs");
    Program second(env);
    EXPECT_EQ(second.wait_exit(), 0) << second.stderr_text();
    const std::string& log = second.stderr_text();
    EXPECT_EQ(log.find("ready"), std::string::npos) << log;
    EXPECT_NE(log.find("libgio-2.0.so"), std::string::npos) << log;
    for (const char* library : {"libgtk-3.so", "libwebkit2gtk", "libcurl.so"}) {
        EXPECT_EQ(log.find(library), std::string::npos) << library;
    }
    EXPECT_TRUE(shown("Tirva Settings"));
    EXPECT_TRUE(first.running());
}

TEST(ProgramRun, OfTwoLaunchesAtOnceOneRunsAndTheOtherHandsOverBeforeItStarts) {
    Desktop desktop;
    Program a(desktop.env()), b(desktop.env());
    ASSERT_TRUE(pump_until([&] { return !a.running() || !b.running(); }, std::chrono::seconds(60)));
    Program& second = a.running() ? b : a;
    Program& first = a.running() ? a : b;
    EXPECT_EQ(second.wait_exit(), 0) << second.stderr_text();
    EXPECT_EQ(second.stderr_text().find("ready"), std::string::npos) << second.stderr_text();
    ASSERT_TRUE(first.wait_for_output("ready: hold")) << first.stderr_text();
    EXPECT_TRUE(shown("Tirva Settings"));
    EXPECT_TRUE(shown("Welcome to Tirva"));
    EXPECT_EQ(visible_windows("Welcome to Tirva").size(), 1u);
    EXPECT_TRUE(first.running());
}

TEST(ProgramRun, AStoredHotkeyThatNamesNoKeyIsReportedAndStartUpCompletes) {
    Desktop desktop;
    desktop.write_settings(R"({"hotkey": "KEY_FOO", "autostart_set": true})");
    Program tirva(desktop.env());
    ASSERT_TRUE(tirva.wait_for_output("ready: hold")) << tirva.stderr_text();
    const std::string log = tirva.stderr_text();
    EXPECT_NE(log.find("ERROR tirva_lib] unknown key \"KEY_FOO\""), std::string::npos) << log;
    EXPECT_NE(log.find("ready: hold FOO to talk (0 keyboard(s) readable"), std::string::npos)
        << log;
    EXPECT_TRUE(shown("Welcome to Tirva"));
}

TEST(ProgramRun, ACorruptSettingsFileIsReplacedByTheDefaults) {
    Desktop desktop;
    desktop.write_settings("{\"hotkey\": ");
    Program tirva(desktop.env());
    ASSERT_TRUE(tirva.wait_for_output("ready: hold")) << tirva.stderr_text();
    EXPECT_NE(tirva.stderr_text().find("WARN  tirva_lib::settings] ignoring unreadable " +
                                       desktop.settings_file().string() + ": "),
              std::string::npos)
        << tirva.stderr_text();
    Settings expected = settings_default();
    expected.autostart_set = true;
    EXPECT_EQ(load_settings_file(desktop.config_dir()), expected);
}

TEST(ProgramRun, ARuntimeFolderThatIsAFileDoesNotStopTheStart) {
    Desktop desktop;
    const auto not_a_folder = desktop.home() / "runtime";
    std::ofstream(not_a_folder) << "a file";
    auto env = desktop.env();
    env.emplace_back("XDG_RUNTIME_DIR", not_a_folder.string());
    Program tirva(env);
    // The tray is built before the ready line; a tray host finds its menu.
    ASSERT_TRUE(tirva.wait_for_output("ready: hold")) << tirva.stderr_text();
    EXPECT_TRUE(shown("Welcome to Tirva"));
    desktop.choose_quit();
    EXPECT_EQ(tirva.wait_exit(), 0) << tirva.stderr_text();
}

TEST(ProgramRun, StoredFilesThatAreNoRegularFilesGiveTheDefaultsSilently) {
    Desktop desktop;
    std::filesystem::create_directories(desktop.config_dir());
    // A FIFO nobody writes would hold an open() for good, /dev/zero a read.
    ASSERT_EQ(mkfifo(desktop.settings_file().c_str(), 0600), 0);
    const auto session_file = desktop.config_dir() / "session.json";
    std::filesystem::create_symlink("/dev/zero", session_file);
    Program tirva(desktop.env());
    ASSERT_TRUE(tirva.wait_for_output("ready: hold")) << tirva.stderr_text();
    // Files that cannot be read are as good as missing: no message.
    EXPECT_EQ(tirva.stderr_text().find("ignoring unreadable"), std::string::npos)
        << tirva.stderr_text();
    // The defaults: a first launch, signed out.
    EXPECT_TRUE(shown("Welcome to Tirva"));
    Settings expected = settings_default();
    expected.autostart_set = true;
    EXPECT_EQ(load_settings_file(desktop.config_dir()), expected);
}

TEST(ProgramRun, ClosingItsWindowsLeavesItRunningUntilQuitIsChosen) {
    Desktop desktop;
    Program tirva(desktop.env());
    ASSERT_TRUE(tirva.wait_for_output("ready: hold")) << tirva.stderr_text();
    ASSERT_TRUE(shown("Welcome to Tirva"));
    ASSERT_TRUE(close_windows("Welcome to Tirva")) << tirva.stderr_text();

    // Still there, and still answering: a second launch brings its settings window.
    Program second(desktop.env());
    EXPECT_EQ(second.wait_exit(), 0) << second.stderr_text();
    ASSERT_TRUE(shown("Tirva Settings"));
    EXPECT_TRUE(tirva.running());

    desktop.choose_quit();
    EXPECT_EQ(tirva.wait_exit(), 0) << tirva.stderr_text();
}

}  // namespace
}  // namespace tirva::test
