#include <gtest/gtest.h>

#include <thread>

#include "engine_harness.hpp"

namespace tirva::test {
namespace {

using namespace std::chrono_literals;
using log::Level;
using V = std::vector<Status>;
constexpr std::string_view kTarget = "tirva_lib::engine";

class EngineTest : public EngineHarness {};

TEST_F(EngineTest, PressListensAndASecondPressChangesNothing) {
    auto engine = start();
    engine->on_hotkey(HotkeyEvent::Pressed);
    EXPECT_EQ(statuses->all(), V{listening()});
    EXPECT_TRUE(
        logged(capture, kTarget, Level::Info, R"(listening \(microphone opened in \d+ ms\))"));

    capture.clear();
    engine->on_hotkey(HotkeyEvent::Pressed);
    EXPECT_EQ(statuses->all(), V{listening()});
    EXPECT_EQ(recorder->start_calls, 1);
    for (const auto& r : capture.records()) EXPECT_NE(r.target, kTarget) << r.message;
    EXPECT_EQ(engine->current_state(), listening());
}

TEST_F(EngineTest, FailedStartShowsTheErrorAndKeepsItUntilTheNextGoodStart) {
    recorder->starts.push_back(std::unexpected(CaptureError::stream("I/O error")));
    auto engine = start();
    engine->on_hotkey(HotkeyEvent::Pressed);
    const std::string text = "microphone error: I/O error";
    EXPECT_EQ(statuses->all(), V{error(text)});
    EXPECT_TRUE(capture.contains(kTarget, Level::Error, text));
    EXPECT_EQ(engine->microphone_error(), text);

    // Neither a release nor a cancel changes anything; the text survives both.
    engine->on_hotkey(HotkeyEvent::Released);
    engine->on_hotkey(HotkeyEvent::Cancelled);
    EXPECT_EQ(statuses->all(), V{error(text)});
    EXPECT_EQ(engine->current_state(), error(text));
    EXPECT_EQ(engine->microphone_error(), text);

    engine->on_hotkey(HotkeyEvent::Pressed);
    EXPECT_EQ(statuses->all(), (V{error(text), listening()}));
    EXPECT_EQ(engine->microphone_error(), std::nullopt);
}

TEST_F(EngineTest, FailedStopPublishesTheDerivedStatusThenTheError) {
    recorder->stops.push_back(std::unexpected(CaptureError::stream("device gone")));
    auto engine = start();
    engine->on_hotkey(HotkeyEvent::Pressed);
    engine->on_hotkey(HotkeyEvent::Released);
    EXPECT_EQ(statuses->all(), (V{listening(), idle(), error("microphone error: device gone")}));
    EXPECT_TRUE(capture.contains(kTarget, Level::Error, "microphone error: device gone"));
    EXPECT_EQ(server->calls, 0);
    EXPECT_EQ(engine->microphone_error(), std::nullopt) << "a failed stop leaves it alone";

    // The next press replaces the Error.
    engine->on_hotkey(HotkeyEvent::Pressed);
    EXPECT_EQ(statuses->all().back(), listening());
}

TEST_F(EngineTest, ClipsShorterThanThreeTenthsAreDropped) {
    auto engine = start();
    set_samples(Samples(4799, 0));
    engine->on_hotkey(HotkeyEvent::Pressed);
    engine->on_hotkey(HotkeyEvent::Released);
    EXPECT_EQ(statuses->all(), (V{listening(), idle()}));
    EXPECT_TRUE(capture.contains(kTarget, Level::Info, "0.30s is too short; ignored"));

    // Exactly 0.3 s is queued; silence then fails the speech test at the worker.
    set_samples(Samples(4800, 0));
    engine->on_hotkey(HotkeyEvent::Pressed);
    engine->on_hotkey(HotkeyEvent::Released);
    ASSERT_TRUE(settles(5));
    EXPECT_EQ(statuses->all(), (V{listening(), idle(), listening(), transcribing(), idle()}));
    EXPECT_TRUE(
        capture.contains(kTarget, Level::Info, "no speech in 0.3s clip (0.00s voiced); skipped"));
    EXPECT_EQ(server->calls, 0);
}

TEST_F(EngineTest, CancelDiscardsTheRecording) {
    auto engine = start();
    engine->on_hotkey(HotkeyEvent::Cancelled);  // nothing in progress
    EXPECT_EQ(statuses->size(), 0u);

    engine->on_hotkey(HotkeyEvent::Pressed);
    engine->on_hotkey(HotkeyEvent::Cancelled);
    EXPECT_EQ(statuses->all(), (V{listening(), idle()}));
    EXPECT_TRUE(
        capture.contains(kTarget, Level::Info, "hotkey used in a shortcut; recording discarded"));

    // Any value other than pressed and released cancels.
    engine->on_hotkey(HotkeyEvent::Pressed);
    engine->on_hotkey(static_cast<HotkeyEvent>(7));
    EXPECT_EQ(statuses->all().back(), idle());
    EXPECT_EQ(server->calls, 0);
}

TEST_F(EngineTest, SecondRecordingWhileAJobIsPendingShowsListeningThenTranscribing) {
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    set_answer([open] {
        open.wait();
        return TranscribeResult("hi");
    });
    set_samples(load_speech());
    auto engine = start();

    engine->on_hotkey(HotkeyEvent::Pressed);
    engine->on_hotkey(HotkeyEvent::Released);
    engine->on_hotkey(HotkeyEvent::Pressed);
    EXPECT_EQ(engine->current_state(), listening());
    // Cancelling the second recording goes back to the pending job's Transcribing.
    engine->on_hotkey(HotkeyEvent::Cancelled);
    EXPECT_EQ(engine->current_state(), transcribing());
    engine->on_hotkey(HotkeyEvent::Pressed);
    engine->on_hotkey(HotkeyEvent::Released);
    gate.set_value();

    ASSERT_TRUE(eventually([&] { return typed_texts().size() == 2; }));
    ASSERT_TRUE(eventually([&] { return engine->current_state() == idle(); }));
    EXPECT_EQ(statuses->all(), (V{listening(), transcribing(), listening(), transcribing(),
                                  listening(), transcribing(), idle()}));
}

TEST_F(EngineTest, ErrorsAreDroppedWhileRecordingAndRepeatedOtherwise) {
    auto engine = start();
    engine->on_hotkey(HotkeyEvent::Pressed);
    engine->set_error_state("late failure");
    EXPECT_EQ(statuses->all(), V{listening()});
    engine->on_hotkey(HotkeyEvent::Cancelled);

    engine->set_error_state("same");
    engine->set_error_state("same");
    EXPECT_EQ(statuses->all(), (V{listening(), idle(), error("same"), error("same")}));
    EXPECT_EQ(engine->current_state(), error("same"));
}

TEST_F(EngineTest, MaximumLengthSubmitsAHeldRecording) {
    EngineParams params;
    params.max_recording_seconds = 0.2f;
    set_samples(load_speech());
    auto engine = start(params);

    engine->on_hotkey(HotkeyEvent::Pressed);
    ASSERT_TRUE(eventually([&] { return server->calls == 1; }));
    EXPECT_TRUE(capture.contains(kTarget, Level::Info, "maximum length reached"));
    ASSERT_TRUE(eventually([&] { return engine->current_state() == idle(); }));

    // The release that follows finds no recording.
    auto before = statuses->size();
    engine->on_hotkey(HotkeyEvent::Released);
    EXPECT_EQ(statuses->size(), before);
    EXPECT_EQ(server->calls, 1);
    EXPECT_EQ(typed_texts(), std::vector<std::string>{"hello "});
}

TEST_F(EngineTest, TimerOfAFinishedRecordingDoesNothing) {
    EngineParams params;
    params.max_recording_seconds = 0.15f;
    auto engine = start(params);
    engine->on_hotkey(HotkeyEvent::Pressed);
    engine->on_hotkey(HotkeyEvent::Cancelled);
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(capture.contains(kTarget, Level::Info, "maximum length reached"));
    EXPECT_EQ(statuses->all(), (V{listening(), idle()}));
}

TEST_F(EngineTest, TypingWaitsUntilTheRecordingStopsEvenWhenTheStopFails) {
    auto engine = start();
    for (bool stop_fails : {false, true}) {
        SCOPED_TRACE(stop_fails ? "failed stop" : "good stop");
        if (stop_fails) recorder->stops.push_back(std::unexpected(CaptureError::not_recording()));
        engine->wait_until_not_recording();  // nothing in progress: returns at once

        engine->on_hotkey(HotkeyEvent::Pressed);
        std::atomic<bool> resumed = false;
        std::thread typist([&] {
            engine->wait_until_not_recording();
            resumed = true;
        });
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(resumed);
        engine->on_hotkey(HotkeyEvent::Cancelled);
        typist.join();
        EXPECT_TRUE(resumed);
    }
}

}  // namespace
}  // namespace tirva::test
