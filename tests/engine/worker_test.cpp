#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "engine/worker.hpp"
#include "engine_harness.hpp"

namespace tirva::test {
namespace {

using log::Level;
using V = std::vector<Status>;
constexpr std::string_view kTarget = "tirva_lib::engine";

class WorkerTest : public EngineHarness {
  protected:
    void SetUp() override { set_samples(load_speech()); }

    // One press and release, then wait until the worker has ended that job.
    void dictate(const std::shared_ptr<Engine>& engine, std::size_t statuses_after) {
        engine->on_hotkey(HotkeyEvent::Pressed);
        engine->on_hotkey(HotkeyEvent::Released);
        ASSERT_TRUE(settles(statuses_after));
    }
};

TEST_F(WorkerTest, TypesTheTrimmedTranscriptWithOneSpace) {
    set_answer([] { return TranscribeResult(" \t Hello world.\n"); });
    auto engine = start();
    dictate(engine, 3);
    EXPECT_EQ(typed_texts(), std::vector<std::string>{"Hello world. "});
    EXPECT_EQ(statuses->all(), (V{listening(), transcribing(), idle()}));
    // The clip is 3.4 s; characters are counted before trimming (16).
    EXPECT_TRUE(logged(capture, kTarget, Level::Info,
                       R"(transcribed 3\.4s of audio into 16 chars in \d+ ms)"));
    EXPECT_TRUE(logged(capture, kTarget, Level::Info, R"(typed \d+ ms after release)"));
}

TEST_F(WorkerTest, BlankTranscriptTypesNothingAndIsNoError) {
    set_answer([] { return TranscribeResult(" \n\u3000 "); });
    auto engine = start();
    dictate(engine, 3);
    EXPECT_TRUE(typed_texts().empty());
    EXPECT_EQ(statuses->all(), (V{listening(), transcribing(), idle()}));
}

TEST_F(WorkerTest, ServerFailureEndsAsErrorAfterTheDerivedStatus) {
    set_answer([] { return TranscribeResult(std::unexpected(ApiError::busy())); });
    auto engine = start();
    dictate(engine, 4);
    const std::string text = "Tirva is busy. Try again in a moment.";
    EXPECT_EQ(statuses->all(), (V{listening(), transcribing(), idle(), error(text)}));
    EXPECT_TRUE(capture.contains(kTarget, Level::Warn, "dictation failed: " + text));

    set_answer(
        [] { return TranscribeResult(std::unexpected(ApiError::rejected("Audio too long."))); });
    dictate(engine, 8);
    EXPECT_EQ(statuses->all().back(), error("Audio too long."));
}

// A server that fails at once must not lose its error to the release that is still settling.
TEST_F(WorkerTest, InstantFailureIsNeverMistakenForOneDuringANewRecording) {
    set_answer([] { return TranscribeResult(std::unexpected(ApiError::server())); });
    set_samples(Samples(4800, 0));
    EngineParams params;
    params.detector_factory = [] { return FvadHandle(); };  // the quickest possible job
    auto engine = start(params);
    for (std::size_t round = 1; round <= 200; ++round) {
        dictate(engine, 4 * round);
        EXPECT_EQ(statuses->all().back(), error("Something went wrong on the Tirva server."));
    }
}

TEST_F(WorkerTest, TypingFailureEndsAsErrorAndANewTyperTypesTheNextJob) {
    typed->results.push_back(std::unexpected(TypingError::failed("write: I/O error")));
    auto engine = start();
    ASSERT_TRUE(eventually([&] { return factory->calls == 1; }));

    dictate(engine, 4);
    EXPECT_EQ(statuses->all().back(), error("typing failed: write: I/O error"));
    EXPECT_TRUE(capture.contains(kTarget, Level::Warn,
                                 "dictation failed: typing failed: write: I/O error"));
    EXPECT_EQ(factory->calls, 1);

    dictate(engine, 7);
    EXPECT_EQ(factory->calls, 2) << "the failed typer was released and a new one made";
    EXPECT_EQ(typed_texts(), std::vector<std::string>{"hello "});
    EXPECT_EQ(statuses->all().back(), idle());
}

TEST_F(WorkerTest, TyperThatCannotBeCreatedIsTriedAgainAtTheNextJob) {
    factory->failures = {TypingError::no_permission(), TypingError::no_permission()};
    auto engine = start();
    const std::string text = "no permission to type (run the one-time setup)";
    ASSERT_TRUE(eventually([&] { return capture.contains(kTarget, Level::Warn, text); }));

    // The first job tries again, fails, and its transcript is lost.
    dictate(engine, 4);
    EXPECT_EQ(statuses->all().back(), error(text));
    EXPECT_EQ(factory->calls, 2);
    // The next one succeeds.
    dictate(engine, 7);
    EXPECT_EQ(factory->calls, 3);
    EXPECT_EQ(typed_texts(), std::vector<std::string>{"hello "});
}

TEST_F(WorkerTest, FailureDuringANewRecordingIsLoggedButNotShown) {
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    set_answer([open] {
        open.wait();
        return TranscribeResult(std::unexpected(ApiError::network()));
    });
    auto engine = start();
    engine->on_hotkey(HotkeyEvent::Pressed);
    engine->on_hotkey(HotkeyEvent::Released);
    engine->on_hotkey(HotkeyEvent::Pressed);
    gate.set_value();
    const std::string text = "Can't reach the Tirva server. Check your connection and try again.";
    ASSERT_TRUE(eventually(
        [&] { return capture.contains(kTarget, Level::Warn, "dictation failed: " + text); }));
    EXPECT_EQ(engine->current_state(), listening());
    EXPECT_EQ(statuses->all(), (V{listening(), transcribing(), listening()}));
}

TEST_F(WorkerTest, SurvivesAJobThatFailsUnexpectedly) {
    set_answer([]() -> TranscribeResult { throw std::runtime_error("out of memory"); });
    auto engine = start();
    dictate(engine, 4);
    EXPECT_EQ(statuses->all().back(), error("out of memory"));

    set_answer([] { return TranscribeResult("still here"); });
    dictate(engine, 7);
    EXPECT_EQ(typed_texts(), std::vector<std::string>{"still here "});
    EXPECT_EQ(engine->current_state(), idle());
}

TEST_F(WorkerTest, UploadsUntestedWhenTheDetectorCannotBeCreated) {
    EngineParams params;
    params.detector_factory = [] { return FvadHandle(); };
    set_samples(Samples(16000, 0));  // silence would otherwise be skipped
    auto engine = start(params);
    dictate(engine, 3);
    EXPECT_EQ(server->calls, 1);
    EXPECT_TRUE(capture.contains(
        kTarget, Level::Warn, "voice-activity detector unavailable; uploading 1.0s clip untested"));
}

// The speech test needs ten voiced 30 ms frames: cut the spoken clip where the real detector
// has counted nine and ten.
TEST_F(WorkerTest, NineVoicedFramesAreSkippedAndTenAreUploaded) {
    const Samples speech = load_speech();
    std::size_t frames_for_9 = 0, frames_for_10 = 0;
    for (std::size_t m = 1; m * 480 <= speech.size(); ++m) {
        auto n = count_voiced_frames(std::span(speech).first(m * 480), {});
        ASSERT_TRUE(n);
        if (*n == 9 && !frames_for_9) frames_for_9 = m;
        if (*n == 10) {
            frames_for_10 = m;
            break;
        }
    }
    ASSERT_GE(frames_for_9, 10u) << "the clip must be long enough not to be dropped as short";
    ASSERT_GT(frames_for_10, frames_for_9);

    auto engine = start();
    set_samples(Samples(speech.begin(), speech.begin() + frames_for_9 * 480));
    dictate(engine, 3);
    EXPECT_EQ(server->calls, 0);
    EXPECT_TRUE(logged(capture, kTarget, Level::Info,
                       R"(no speech in \d\.\ds clip \(0\.27s voiced\); skipped)"));

    // Ten frames plus a remainder that is not looked at.
    set_samples(Samples(speech.begin(), speech.begin() + frames_for_10 * 480 + 10));
    dictate(engine, 6);
    EXPECT_EQ(server->calls, 1);
}

}  // namespace
}  // namespace tirva::test
