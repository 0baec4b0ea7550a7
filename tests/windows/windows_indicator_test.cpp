// The windows and the indicator in a real shell: show_window, the indicator's response to each
// status, the "status" event, and the hide timer's rules with a real engine in the application
// state.
#include <thread>

#include "common/log.hpp"
#include "lib/app_state.hpp"
#include "shell/main_thread.hpp"
#include "support/shell_fixture.hpp"
#include "windows/windows.hpp"

namespace tirva::test {
namespace {

using windows::get_window;
using windows::show_window;

// Lets the engine go through its states without a sound device: start always succeeds, stop hands
// back no samples, and is_recording tells which of the two came last.
class FakeRecorder : public Recorder {
  public:
    std::expected<void, CaptureError> start() override {
        recording_ = true;
        return {};
    }
    std::expected<Samples, CaptureError> stop() override {
        recording_ = false;
        return Samples{};
    }
    bool is_recording() override { return recording_; }

  private:
    bool recording_ = false;
};

// A window without a native widget counts as not visible, so GTK is never asked about a null
// pointer.
bool visible(const shell::Window& window) {
    GtkWidget* widget = window.native_window();
    return widget && gtk_widget_get_visible(widget);
}

class WindowsTest : public ShellTest {
  protected:
    // Waits for the page as well as the window, so a test begins with an indicator whose page is
    // loaded but which no status has shown yet.
    shell::Window indicator() {
        auto made = windows::create_indicator(handle());
        EXPECT_TRUE(made);
        EXPECT_TRUE(wait_for_page(*made));
        return *made;
    }

    // A settings page that records every "status" payload.
    shell::Window status_listener() {
        auto page = open("settings");
        // The script awaits the subscription, so it is in place before this returns and a status
        // sent right afterwards cannot be missed.
        js(page,
           "await window.__TIRVA__.listen('status', (e) => window.testGot.push(e.payload));"
           "return true;");
        return page;
    }

    // The whole list as JSON text: comparing it with a literal checks the order and the number of
    // the events along with their content.
    std::string statuses(const shell::Window& page) { return js(page, "return window.testGot;"); }

    // An engine whose status callback is the indicator's, registered as the application state.
    std::shared_ptr<Engine> engine() {
        auto [jobs, unused] = make_channel<Job>();
        receiver_.emplace(std::move(unused));
        // Weak, unlike the program's callback: the test's application must die with the test.
        shell::WeakAppHandle weak(handle());
        auto made = std::make_shared<Engine>(
            std::move(jobs),
            [weak](Status s) {
                // Once the application is gone the lock fails and the status is dropped.
                if (auto app = weak.lock()) windows::update_indicator(*app, std::move(s));
            },
            std::make_unique<FakeRecorder>(), EngineParams{});
        // Registered because the hide timer acts only when there is an application state, as
        // WithoutApplicationStateTheTimerDoesNothing shows.
        handle().manage(std::make_shared<AppState>(nullptr, made));
        return made;
    }

    // Runs a hide timer to its end on another thread while the main loop turns, then lets
    // anything it posted happen.
    void run_timer(const shell::Window& window, std::uint64_t generation) {
        std::atomic<bool> done{false};
        std::thread timer([&] {
            windows::hide_indicator_after_error({handle(), window, generation});
            done = true;
        });
        // This thread keeps turning the main loop instead of going straight to join(), which would
        // hold the loop still for the timer's whole delay.
        ASSERT_TRUE(pump_until([&] { return done.load(); }));
        timer.join();
        pump_pending();
    }

    // The receiving end of the engine's job channel. No test takes jobs from it; it is kept so
    // that the engine's sender has a living other end until the fixture goes. Empty in tests that
    // do not call engine().
    std::optional<Receiver<Job>> receiver_;
};

TEST_F(WindowsTest, ShowWindowCreatesTheWindowOnceAndBringsItBack) {
    build();
    auto app = handle();
    std::atomic<bool> done{false};
    // From another thread, as the second-instance callback and the worker do.
    std::thread caller([&] {
        show_window(app, "settings", "Tirva Settings", 460, 590);
        done = true;
    });
    // The call on the other thread depends on a running main loop, so the loop is turned until the
    // call has returned; joining first would leave both threads waiting.
    ASSERT_TRUE(pump_until([&] { return done.load(); }));
    caller.join();
    auto settings = get_window(app, "settings");
    ASSERT_TRUE(settings);
    GtkWidget* first = settings->native_window();
    // GTK allocates the size in a later layout pass, so the width is polled. The height comes from
    // the same allocation and can then be read at once.
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_allocated_width(first) == 460; }));
    EXPECT_EQ(gtk_widget_get_allocated_height(first), 590);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(first)), "Tirva Settings");
    EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(first)));
    EXPECT_TRUE(wait_for_page(*settings));
    EXPECT_EQ(js(*settings, "return window.__TIRVA__.label;"), R"("settings")");

    // An open window is shown again, not rebuilt.
    (void)settings->hide();
    ASSERT_TRUE(pump_until([&] { return !visible(*settings); }));
    // The title and size differ on purpose: for a window that exists they must have no effect. The
    // same widget pointer and the old title below prove that it was only shown.
    show_window(app, "settings", "Other", 100, 100);
    ASSERT_TRUE(pump_until([&] { return visible(*settings); }));
    EXPECT_EQ(settings->native_window(), first);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(first)), "Tirva Settings");

    // A closed one comes back as a new window.
    (void)settings->close();
    ASSERT_TRUE(pump_until([&] { return !get_window(app, "settings"); }));
    // The old handle outlives its window: it reports that it is closed, and show() fails instead
    // of bringing the window back.
    EXPECT_FALSE(settings->is_open());
    EXPECT_FALSE(settings->show());
    show_window(app, "settings", "Tirva Settings", 460, 590);
    auto again = get_window(app, "settings");
    ASSERT_TRUE(again);
    EXPECT_TRUE(visible(*again));
}

TEST_F(WindowsTest, ShowWindowLogsWhenTheWindowCannotBeBuilt) {
    build();
    auto app = handle();
    log::Capture capture;
    shell::close_main_loop();
    // Joined without turning the loop: with the main loop closed, the call has to give up and
    // return by itself.
    std::thread([app] { show_window(app, "onboarding", "Welcome to Tirva", 520, 490); }).join();
    // Opened again before the lookup below and the fixture's teardown.
    shell::open_main_loop();
    EXPECT_TRUE(
        capture.contains("tirva_lib::windows", log::Level::Error,
                         "cannot open the onboarding window: the main loop is not running"));
    EXPECT_FALSE(get_window(app, "onboarding"));
}

TEST_F(WindowsTest, TheIndicatorFollowsEachStatusAndEveryPageHearsIt) {
    build();
    auto app = handle();
    auto page = status_listener();
    auto pill = indicator();
    GtkWindow* gtk_pill = GTK_WINDOW(pill.native_window());
    // Creating the indicator does not show it. The hints that follow keep it from being given the
    // keyboard focus, on mapping or later, and out of the taskbar.
    EXPECT_FALSE(visible(pill));
    EXPECT_FALSE(gtk_window_get_decorated(gtk_pill));
    EXPECT_FALSE(gtk_window_get_accept_focus(gtk_pill));
    EXPECT_FALSE(gtk_window_get_focus_on_map(gtk_pill));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(gtk_pill));
    EXPECT_TRUE(gtk_window_get_resizable(gtk_pill));

    windows::update_indicator(app, Status::listening());
    ASSERT_TRUE(pump_until([&] { return visible(pill); }));
    auto monitor = pill.primary_monitor();
    ASSERT_TRUE(monitor);
    auto expected = windows::indicator_position(*monitor);
    ASSERT_TRUE(expected);
    // The move passes through the display server, so the position is polled until it equals what
    // indicator_position computes for this monitor; the numbers themselves are checked in
    // windows_pure_test.cpp.
    ASSERT_TRUE(pump_until([&] {
        int x = 0, y = 0;
        gtk_window_get_position(gtk_pill, &x, &y);
        return x == expected->x && y == expected->y;
    }));
    windows::update_indicator(app, Status::idle());
    ASSERT_TRUE(pump_until([&] { return !visible(pill); }));
    windows::update_indicator(app, Status::transcribing());
    ASSERT_TRUE(pump_until([&] { return visible(pill); }));

    // The exact list also shows that each update sent one event, whether it showed or hid the
    // pill.
    const std::string heard =
        R"([{"state":"listening"},{"state":"idle"},{"state":"transcribing"}])";
    ASSERT_TRUE(pump_until([&] { return statuses(page) == heard; }));
}

TEST_F(WindowsTest, BeforeTheIndicatorExistsOnlyTheEventGoesOut) {
    build();
    auto page = status_listener();
    // The counter is global and keeps its value from earlier tests, so it is compared with a saved
    // reading and not with a fixed number.
    const auto generation = windows::indicator_error_generation.load();
    windows::update_indicator(handle(), Status::error("boom"));
    ASSERT_TRUE(
        pump_until([&] { return statuses(page) == R"([{"state":"error","message":"boom"}])"; }));
    // With no indicator to hide, the error takes no new generation, and the update does not create
    // the window either.
    EXPECT_EQ(windows::indicator_error_generation.load(), generation);
    EXPECT_EQ(handle().window_labels(), std::vector<std::string>{"settings"});
}

TEST_F(WindowsTest, AnErrorHidesAfterItsDelayWhenStillTheLatest) {
    build();
    auto pill = indicator();
    auto dictation = engine();
    const auto before = windows::indicator_error_generation.load();
    dictation->set_error_state("No microphone");
    dictation->set_error_state("No microphone");  // the same text again: a new generation
    EXPECT_EQ(windows::indicator_error_generation.load(), before + 2);
    ASSERT_TRUE(pump_until([&] { return visible(pill); }));
    // Nothing here hides the pill by hand: the timer of the second error does it, since its
    // generation is still the latest when the delay ends.
    ASSERT_TRUE(pump_until([&] { return !visible(pill); }));
}

TEST_F(WindowsTest, OnlyTheLatestErrorsTimerHides) {
    build();
    auto pill = indicator();
    // The engine's status is an error, shown without timers of its own so that only the timers
    // run here decide.
    auto [jobs, unused] = make_channel<Job>();
    // The empty callback keeps set_error_state from reaching update_indicator, so the counter
    // moves only by the two increments below.
    auto dictation = std::make_shared<Engine>(
        std::move(jobs), [](Status) {}, std::make_unique<FakeRecorder>(), EngineParams{});
    handle().manage(std::make_shared<AppState>(nullptr, dictation));
    dictation->set_error_state("first");
    windows::show_indicator(pill);
    ASSERT_TRUE(pump_until([&] { return visible(pill); }));
    // Stands for two errors in a row. From a counter at 4, first is 5 and second is 6: timer 5
    // finds 6 and leaves the pill alone, timer 6 finds its own number and hides it.
    const auto first = ++windows::indicator_error_generation;
    const auto second = ++windows::indicator_error_generation;
    run_timer(pill, first);
    EXPECT_TRUE(visible(pill));
    run_timer(pill, second);
    EXPECT_FALSE(visible(pill));
}

TEST_F(WindowsTest, ListeningOrIdleWithinTheDelayStopTheTimer) {
    build();
    auto pill = indicator();
    auto dictation = engine();
    dictation->set_error_state("oops");
    const auto generation = windows::indicator_error_generation.load();
    dictation->on_hotkey(HotkeyEvent::Pressed);
    ASSERT_EQ(dictation->current_state(), Status::listening());
    // No newer error has come, so the generation still matches; only the engine's listening status
    // can keep the pill visible here.
    run_timer(pill, generation);
    EXPECT_TRUE(visible(pill));

    dictation->on_hotkey(HotkeyEvent::Cancelled);
    dictation->back_to_idle();
    // This time the idle status hides the pill, not a timer.
    ASSERT_TRUE(pump_until([&] { return !visible(pill); }));
}

TEST_F(WindowsTest, WithoutApplicationStateTheTimerDoesNothing) {
    build();
    auto pill = indicator();
    windows::update_indicator(handle(), Status::error("early"));
    ASSERT_TRUE(pump_until([&] { return visible(pill); }));
    // The generation is the latest one, so the missing application state is the only reason left
    // for the timer to do nothing.
    run_timer(pill, windows::indicator_error_generation.load());
    EXPECT_TRUE(visible(pill));
}

}  // namespace
}  // namespace tirva::test
