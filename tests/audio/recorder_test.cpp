// The recorder's own logic, driven through a scripted audio layer: choosing the configuration,
// the start report and its time limit, stream failures, and letting go of a recording.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "audio/capture/mic_recorder.hpp"
#include "audio/dsp/samples.hpp"
#include "common/log.hpp"
#include "fake_audio.hpp"
#include "support/test_support.hpp"

namespace tirva {
namespace {

using test::count_threads_named;
using test::device_setup;
using test::eventually;
using test::FakeDeviceSetup;
using test::FakeHost;

constexpr auto F32 = SampleFormat::F32;
constexpr auto I16 = SampleFormat::I16;

TEST(AudioError, TextsByErrorNumber) {
    const std::string busy =
        "The requested device is temporarily busy. Another application or stream may be using it.";
    const std::string gone =
        "The requested audio device is not available. It may have been disconnected.";
    struct Case {
        int err;
        std::string text;
    };
    // The sign of the number does not matter: ENOMEM is passed as a positive value here and still
    // reads as error 12.
    const Case cases[] = {
        {-EAGAIN, busy},
        {-EBUSY, busy},
        {-ENOENT, gone},
        {-ENODEV, gone},
        {-524, gone},
        {-EPERM, "Permission denied. Grant the required access and retry."},
        {-EACCES, "Permission denied. Grant the required access and retry."},
        {-EINVAL, "The requested stream configuration is not supported by the device."},
        {-EPIPE, "A buffer underrun or overrun occurred."},
        {-ENOSYS, "The requested operation is not supported."},
        // Others name the call and use the kernel's wording, not the C library's.
        {-EIO, "ALSA function 'snd_pcm_open' failed with error 'I/O error (5)'"},
        {-EBADF, "ALSA function 'snd_pcm_open' failed with error 'Bad file number (9)'"},
        {ENOMEM, "ALSA function 'snd_pcm_open' failed with error 'Out of memory (12)'"},
        {-ESTRPIPE, "ALSA function 'snd_pcm_open' failed with error 'Streams pipe error (86)'"},
        {-4000, "ALSA function 'snd_pcm_open' failed with error 'Unknown error (4000)'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AudioError::from_alsa("snd_pcm_open", c.err).text(), c.text) << c.err;
    }
    // Text given to other() comes back unchanged, with no call name or number added.
    EXPECT_EQ(AudioError::other("No supported configuration").text(), "No supported configuration");
}

TEST(ChooseCaptureConfig, FirstMono16kRangeInF32OrI16ElseTheDefault) {
    const CaptureConfig stereo48{2, 48000, F32};
    struct Case {
        const char* name;
        std::expected<std::vector<FormatRange>, AudioError> ranges;
        std::expected<CaptureConfig, AudioError> default_config;
        std::expected<CaptureConfig, AudioError> want;
    };
    // The second row tests both ends of the range: 16001 as a minimum and 15999 as a maximum each
    // miss by one, while a range of exactly 16000 to 16000 matches. A failed listing is not
    // reported by itself; the default is tried, and only its error reaches the caller.
    const Case cases[] = {
        {"mono 8-48 kHz I16", std::vector<FormatRange>{{1, 8000, 48000, I16}}, stereo48,
         CaptureConfig{1, 16000, I16}},
        {"skips stereo, other formats and ranges without 16 kHz",
         std::vector<FormatRange>{{2, 8000, 48000, F32},
                                  {1, 8000, 48000, SampleFormat::I32},
                                  {1, 16001, 48000, I16},
                                  {1, 8000, 15999, F32},
                                  {1, 16000, 16000, F32},
                                  {1, 8000, 48000, I16}},
         stereo48, CaptureConfig{1, 16000, F32}},
        {"neither format is preferred",
         std::vector<FormatRange>{{1, 8000, 48000, I16}, {1, 8000, 48000, F32}}, stereo48,
         CaptureConfig{1, 16000, I16}},
        {"listing fails", std::unexpected(AudioError::from_alsa("snd_pcm_open", -5)), stereo48,
         stereo48},
        {"nothing qualifies", std::vector<FormatRange>{{2, 44100, 48000, I16}}, stereo48, stereo48},
        {"no default either", std::vector<FormatRange>{},
         std::unexpected(AudioError::other("No supported configuration")),
         std::unexpected(AudioError::other("No supported configuration"))},
    };
    for (const Case& c : cases) {
        FakeHost host(device_setup(c.ranges, c.default_config));
        auto device = host.default_input_device();
        // Both sides are std::expected, so this compares the error in the last row just as it
        // compares the configurations in the others.
        EXPECT_EQ(choose_capture_config(*device), c.want) << c.name;
    }
}

TEST(DefaultConfigFrom, BestRangeAt48kHzElse44100ElseItsHighest) {
    struct Case {
        std::vector<FormatRange> ranges;
        std::optional<CaptureConfig> want;
    };
    // Position in the list does not decide: in the first row the winner comes last. In the second,
    // I16 with four channels beats I32 with two. The rate is 48000 where the range allows it, even
    // if it reaches 96000, and the 32000 row shows the fall back to the range's own maximum. An
    // empty list gives no configuration.
    const Case cases[] = {
        {{{2, 8000, 96000, I16}, {2, 8000, 96000, F32}, {1, 8000, 96000, F32}},
         CaptureConfig{1, 48000, F32}},
        {{{2, 8000, 44100, SampleFormat::I32}, {4, 8000, 44100, I16}},
         CaptureConfig{4, 44100, I16}},
        {{{2, 8000, 32000, SampleFormat::I24}}, CaptureConfig{2, 32000, SampleFormat::I24}},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(default_config_from(c.ranges), c.want);
}

// The host is shared, so a test can keep its own reference and read the counters after the
// recorder has let go of it.
std::shared_ptr<FakeHost> fake_host(FakeDeviceSetup setup) {
    return std::make_shared<FakeHost>(std::move(setup));
}

// The default configuration is an error on purpose: a start can only succeed here by picking the
// listed mono range.
FakeDeviceSetup mono16k() {
    return device_setup(std::vector<FormatRange>{{1, 8000, 48000, F32}},
                        std::unexpected(AudioError::other("No supported configuration")));
}

// The recorder's thread is gone once no "tirva-mic" thread is left.
bool no_capture_thread() {
    // Polls instead of looking once, because a thread may still be on its way out. The count
    // covers the whole process, so a capture thread left over from an earlier test would show up
    // here too.
    return eventually([] { return count_threads_named("tirva-mic") == 0; });
}

TEST(MicRecorder, StartFailuresGiveTheLayersText) {
    AudioError busy = AudioError::from_alsa("snd_pcm_open", -16);
    struct Case {
        FakeDeviceSetup setup;
        std::string want;
    };
    std::vector<Case> cases;
    // The only range is stereo, so the default is chosen, and its I24 format is what the recorder
    // turns down.
    cases.push_back({device_setup(std::vector<FormatRange>{{2, 8000, 48000, SampleFormat::I24}},
                                  CaptureConfig{2, 48000, SampleFormat::I24}),
                     "microphone error: unsupported sample format I24"});
    // Listing and default both fail, and the default's error is the one reported.
    cases.push_back({device_setup(std::unexpected(busy), std::unexpected(busy)),
                     "microphone error: The requested device is temporarily busy. Another "
                     "application or stream may be using it."});
    {
        FakeDeviceSetup s = mono16k();
        s.build_error = AudioError::from_alsa("snd_pcm_hw_params", -5);
        cases.push_back({s,
                         "microphone error: ALSA function 'snd_pcm_hw_params' failed with "
                         "error 'I/O error (5)'"});
    }
    {
        // Here the stream is built and only its start fails, which is the case where something has
        // to be closed again.
        FakeDeviceSetup s = mono16k();
        s.play_error = AudioError::from_alsa("snd_pcm_start", -77);
        cases.push_back({s,
                         "microphone error: ALSA function 'snd_pcm_start' failed with error "
                         "'File descriptor in bad state (77)'"});
    }
    for (const Case& c : cases) {
        // A fresh host for each case, so its counters start at zero.
        auto host = fake_host(c.setup);
        MicRecorder recorder([](float) {}, host);
        auto started = recorder.start_capture();
        ASSERT_FALSE(started) << c.want;
        EXPECT_EQ(started.error().kind, CaptureError::Kind::Stream);
        EXPECT_EQ(to_string(started.error()), c.want);
        EXPECT_FALSE(recorder.is_capturing());
        // A stream that was built but failed to start is closed again.
        EXPECT_EQ(host->destroyed.load(), host->built.load());
        EXPECT_TRUE(no_capture_thread());
    }
}

TEST(MicRecorder, StopWhileIdleIsNotRecording) {
    MicRecorder recorder([](float) {}, fake_host(mono16k()));
    auto stopped = recorder.stop_capture();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), CaptureError::not_recording());
    EXPECT_EQ(to_string(stopped.error()), "not recording");
}

TEST(MicRecorder, RecordsWhatTheStreamDeliversAtItsRate) {
    // With the listing failing, the recorder has to fall back to the stereo 48 kHz default, which
    // brings both channel averaging and the three-to-one reduction into play.
    FakeDeviceSetup setup = device_setup(std::unexpected(AudioError::other("listing failed")),
                                         CaptureConfig{2, 48000, F32});
    // Three stereo frames per output sample; each pair averages to 0.25, 0.5, 0.75.
    setup.f32_data = {0.0f, 0.5f, 0.5f, 0.5f, 1.0f, 0.5f, 0.5f, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f};
    auto host = fake_host(setup);
    MicRecorder recorder([](float) {}, host);
    // The fake hands over its whole buffer inside play(), so the test can stop straight away and
    // still expect every sample.
    ASSERT_TRUE(recorder.start_capture());
    EXPECT_TRUE(recorder.is_capturing());
    auto samples = recorder.stop_capture();
    ASSERT_TRUE(samples);
    // The first output is 1.5 / 3 = 0.5, stored as 16383. The second comes from pairs averaging
    // 0.5, 0.5 and 0, so 1 / 3, stored as 10922.
    EXPECT_EQ(*samples, (Samples{sample_to_i16((-0.0f + 0.25f + 0.5f + 0.75f) / 3.0f),
                                 sample_to_i16((-0.0f + 0.5f + 0.5f + 0.0f) / 3.0f)}));
    EXPECT_FALSE(recorder.is_capturing());
    // Checked without waiting: stop_capture returns only once the stream is closed.
    EXPECT_EQ(host->destroyed.load(), 1);
    EXPECT_TRUE(no_capture_thread());
}

TEST(MicRecorder, StartWhileRecordingDoesNothingMore) {
    auto host = fake_host(mono16k());
    MicRecorder recorder([](float) {}, host);
    ASSERT_TRUE(recorder.start_capture());
    ASSERT_TRUE(recorder.start_capture());
    // The second start reports success without asking the host for another device.
    EXPECT_EQ(host->devices.load(), 1);
    EXPECT_EQ(host->built.load(), 1);
    EXPECT_EQ(count_threads_named("tirva-mic"), 1);
    ASSERT_TRUE(recorder.stop_capture());
    // Two starts made a single recording, so a second stop finds nothing to end.
    EXPECT_FALSE(recorder.stop_capture());
}

TEST(MicRecorder, DeviceSlowerThanThreeSecondsDoesNotHoldUpTheNextStart) {
    auto host = fake_host(mono16k());
    // From here build_input_stream blocks on the host's condition variable, so the capture thread
    // cannot report back before the time limit.
    host->hold_builds();
    MicRecorder recorder([](float) {}, host);
    auto started = recorder.start_capture();
    ASSERT_FALSE(started);
    EXPECT_EQ(to_string(started.error()), "microphone error: microphone did not start");
    EXPECT_FALSE(recorder.is_capturing());
    ASSERT_TRUE(host->build_waiting());  // the late thread is still opening the device

    // The next start gets a device of its own while the late thread still waits; it would
    // time out as well if it had to wait for the first.
    FakeDeviceSetup quick = mono16k();
    quick.f32_data = {0.5f};
    auto other = fake_host(quick);
    MicRecorder second([](float) {}, other);
    ASSERT_TRUE(second.start_capture());
    EXPECT_EQ(second.stop_capture(), Samples{16383});

    // The same recorder starts again too, on a new thread, without waiting for the late one.
    std::thread release([&] {
        // Let the device go only once a second open is waiting behind the first.
        eventually([&] { return host->devices.load() == 2; });
        host->release_builds();
    });
    auto again = recorder.start_capture();
    // Joined before the assertion, because a failed ASSERT returns from the test, and destroying a
    // std::thread that is still joinable terminates the process.
    release.join();
    ASSERT_TRUE(again) << to_string(again.error());
    ASSERT_TRUE(recorder.stop_capture());

    // The late thread opened its stream after all, found nobody waiting, closed it and ended.
    EXPECT_TRUE(eventually([&] { return host->built.load() == 2 && host->destroyed.load() == 2; }));
    EXPECT_TRUE(no_capture_thread());
}

TEST(MicRecorder, RunningStreamFailureIsOnlyAWarning) {
    // Set up before the recorder starts, since the fake reports its failure from within play().
    log::Capture logs;
    FakeDeviceSetup setup = mono16k();
    setup.running_error = AudioError::from_alsa("snd_pcm_readi", -32);
    setup.f32_data = {0.25f, -0.25f};
    MicRecorder recorder([](float) {}, fake_host(setup));
    ASSERT_TRUE(recorder.start_capture());
    EXPECT_TRUE(logs.contains(kCaptureLog, log::Level::Warn,
                              "microphone stream error: A buffer underrun or overrun occurred."));
    EXPECT_TRUE(recorder.is_capturing());
    // The fake reports the error before it delivers the data, so getting these samples shows that
    // recording went on after the failure. 0.25 * 32767 is 8191.75, cut to 8191.
    EXPECT_EQ(recorder.stop_capture(), (Samples{8191, -8191}));
}

TEST(MicRecorder, LevelCallbackGetsTheStoredLevel) {
    FakeDeviceSetup setup = mono16k();
    // One window at -60 dB sets the floor, a loud one sets the peak: level 1, smoothed 0.5.
    setup.f32_data.assign(528, 0.001f);
    setup.f32_data.resize(2 * 528, 0.5f);
    // The callback uses the mutex and the vector by reference, so both are declared before the
    // recorder and outlive it.
    std::mutex mutex;
    std::vector<float> levels;
    MicRecorder recorder(
        [&](float level) {
            std::lock_guard lock(mutex);
            levels.push_back(level);
        },
        fake_host(setup));
    ASSERT_TRUE(recorder.start_capture());
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        // Two calls are enough to show that the level is reported repeatedly. No data follows the
        // two windows, so the stored 0.5 does not change and every call must deliver it.
        return levels.size() >= 2;
    }));
    ASSERT_TRUE(recorder.stop_capture());
    std::lock_guard lock(mutex);
    for (float level : levels) EXPECT_EQ(level, 0.5f);
}

TEST(MicRecorder, CaptureThreadEndingAbnormallyKeepsTheSamples) {
    FakeDeviceSetup setup = mono16k();
    setup.f32_data = {0.5f, 0.5f};
    auto host = fake_host(setup);
    // An exception that leaves a thread's function ends the process, so the recorder has to
    // contain this one on its capture thread.
    MicRecorder recorder([](float) { throw std::runtime_error("level callback failed"); }, host);
    ASSERT_TRUE(recorder.start_capture());
    // The stream is closed when the thread gives up, without any call to stop_capture.
    EXPECT_TRUE(eventually([&] { return host->destroyed.load() == 1; }));
    // The recording still counts as active after its thread has died. It takes a stop to end it
    // and hand over what was collected up to then.
    EXPECT_TRUE(recorder.is_capturing());
    EXPECT_EQ(recorder.stop_capture(), (Samples{16383, 16383}));
}

TEST(MicRecorder, DroppingARecordingClosesItsStreamSilently) {
    log::Capture logs;
    auto host = fake_host(mono16k());
    {
        MicRecorder recorder([](float) {}, host);
        ASSERT_TRUE(recorder.start_capture());
    }
    // Waits for the stream to close, since this test does not require the destructor to have
    // finished that before it returns. The test's own reference keeps the host and its counters
    // alive.
    EXPECT_TRUE(eventually([&] { return host->destroyed.load() == 1; }));
    EXPECT_TRUE(no_capture_thread());
    // Checked last, once the capture thread is gone and can no longer log anything.
    EXPECT_TRUE(logs.records().empty());
}

}  // namespace
}  // namespace tirva
