// The pill's entrance in the real indicator window with the embedded page: idle and the next
// status sent in one pass of the main loop, as after a press right after the last text was typed,
// still play it, every time.
#include "support/embedded_page.hpp"
#include "support/shell_fixture.hpp"
#include "windows/windows.hpp"

namespace tirva::test {
namespace {

class PillEntranceTest : public ShellTest {
  protected:
    PillEntranceTest() : ShellTest(embedded_page()) {}

    void SetUp() override {
        build([](const shell::AppHandle&, const shell::CommandCall& call) {
            call.respond.resolve(call.name == "get_state"
                                     ? snapshot_json("null", kReady, R"({"state":"idle"})")
                                     : std::string("null"));
            return true;
        });
    }

    std::string state(const shell::Window& pill) {
        return js(pill, "return document.querySelector('.pill')?.dataset.state ?? null;");
    }

    // How many times the entrance has started since the page began counting.
    int starts(const shell::Window& pill) {
        return std::atoi(js(pill, "return window.testStarts;").c_str());
    }

    // The pill is in `expected_state`, its entrance played to the end.
    bool settled(const shell::Window& pill, const std::string& expected_state) {
        return pump_until([&] {
            auto done = run_js(pill.native_view(),
                               "if (document.querySelector('.pill')?.dataset.state !== " +
                                   json_string(expected_state) +
                                   ") return false;"
                                   "await new Promise((r) => requestAnimationFrame(() => "
                                   "requestAnimationFrame(r)));"
                                   "return document.getAnimations().every((a) => a.playState === "
                                   "'finished' || a.effect.getComputedTiming().endTime === "
                                   "Infinity);");
            return done && *done == "true";
        });
    }
};

TEST_F(PillEntranceTest, EveryShowRightAfterIdlePlaysTheEntrance) {
    auto pill = windows::create_indicator(handle());
    ASSERT_TRUE(pill);
    // Hidden, as the program creates it: the view is there once the page has drawn the pill.
    ASSERT_TRUE(pump_until([&] {
        auto there = run_js(pill->native_view(), "return !!document.querySelector('.pill');");
        return there && *there == "true";
    }));
    js(*pill,
       "window.testStarts = 0;"
       "document.addEventListener('animationstart', (e) => {"
       "  if (e.animationName === 'pill-in') window.testStarts++;"
       "});"
       "return true;");
    // The page subscribes once it has started; until then, send again.
    ASSERT_TRUE(pump_until([&] {
        windows::update_indicator(handle(), Status::listening());
        pump_until([] { return false; }, std::chrono::milliseconds(50));
        return state(*pill) == R"("listening")";
    }));
    ASSERT_TRUE(settled(*pill, "listening"));
    ASSERT_GE(starts(*pill), 1);

    const Status error = Status::error("Could not reach the server.");
    // The status shown before, and the one that comes together with idle.
    const std::pair<Status, Status> shows[] = {
        {Status::listening(), Status::listening()},
        {Status::transcribing(), Status::listening()},
        {error, error},
        {error, Status::listening()},
        {Status::listening(), error},
        {Status::transcribing(), error},
    };
    // Whether the page happens to draw a frame between idle and the next status is up to timing,
    // and when it does, even a page that only follows what it drew plays the entrance: so the
    // shows come round a few times.
    int round = 0;
    for (int pass = 0; pass < 3; ++pass) {
        for (const auto& [shown, next] : shows) {
            ++round;
            windows::update_indicator(handle(), shown);
            ASSERT_TRUE(settled(*pill, state_name(shown))) << round;
            const int before = starts(*pill);
            windows::update_indicator(handle(), Status::idle());
            windows::update_indicator(handle(), next);
            ASSERT_TRUE(pump_until([&] { return starts(*pill) == before + 1; }))
                << "round " << round << ": " << state_name(shown) << ", then idle and "
                << state_name(next) << " in one pass; " << starts(*pill) - before << " starts";
            ASSERT_TRUE(settled(*pill, state_name(next))) << round;
            EXPECT_EQ(starts(*pill), before + 1) << round;
        }
    }
}

}  // namespace
}  // namespace tirva::test
