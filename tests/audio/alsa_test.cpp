// The recorder and the ALSA layer against real ALSA capture: the file plugin feeds a recorded
// clip to the "default" device (see alsa_sandbox.hpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "alsa_sandbox.hpp"
#include "audio/capture/alsa_input.hpp"
#include "audio/capture/mic_recorder.hpp"
#include "audio/dsp/samples.hpp"
#include "fake_audio.hpp"
#include "support/test_support.hpp"

namespace tirva {
namespace {

using namespace std::chrono_literals;
using test::AlsaSandbox;
using test::eventually;

std::vector<std::int16_t> speech() {
    std::ifstream in(test::fixture("speech_16k_mono_s16.raw"), std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// One second of a clip in bytes: 16000 frames of one 2-byte sample make 32000. The tests use these
// rates both to pace the sandbox and to size the silence after a clip.
constexpr std::uint32_t kMono16kBytesPerSecond = 16000 * 2;
constexpr std::uint32_t kStereo48kF32BytesPerSecond = 48000 * 2 * 4;

// The speech clip followed by silence that lasts well beyond any test.
struct SpeechDevice {
    // Members are initialised in declaration order and each one uses those above it: the clip path
    // needs the directory, and the byte count needs the samples. Reordering them would read
    // members that are not yet built.
    test::TempDir dir;
    std::filesystem::path clip = dir.path() / "speech.raw";
    std::vector<std::int16_t> samples = speech();
    std::size_t bytes = samples.size() * sizeof(std::int16_t);

    // Adds 20 * 32000 = 640000 bytes, twenty seconds of silence, so a recording that stops a
    // little late picks up zeros and does not hit the end of the file.
    SpeechDevice() { test::write_clip(clip, samples.data(), bytes, 20 * kMono16kBytesPerSecond); }
};

// Records until the device has read `bytes` of its clip.
Samples record(MicRecorder& recorder, const std::filesystem::path& clip, std::size_t bytes) {
    // These checks are EXPECT, not ASSERT, because a fatal assertion cannot be used in a function
    // that returns a value. The error text is only evaluated when the check fails, so a successful
    // start never has its error read.
    auto started = recorder.start_capture();
    EXPECT_TRUE(started) << to_string(started.error());
    EXPECT_TRUE(eventually([&] { return test::read_past(clip, bytes); }));
    auto stopped = recorder.stop_capture();
    EXPECT_TRUE(stopped);
    // A failed stop yields an empty recording, which the length check in expect_clip_then_silence
    // then reports.
    return stopped.value_or(Samples{});
}

// `got` is `want` followed by nothing but silence.
void expect_clip_then_silence(const Samples& got, const std::vector<std::int16_t>& want) {
    // This has to be fatal: std::equal reads want.size() samples from `got`, and the tail check
    // starts at that offset, so a shorter recording would be read past its end.
    ASSERT_GE(got.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    // How much silence follows depends on when the stop lands, so only its content is checked, not
    // its length.
    EXPECT_TRUE(std::all_of(got.begin() + static_cast<std::ptrdiff_t>(want.size()), got.end(),
                            [](std::int16_t s) { return s == 0; }));
}

TEST(AlsaCapture, Mono16kHzClipComesBackSampleForSample) {
    SpeechDevice device;
    // Declared after the clip it plays and before the recorder, so the recorder is destroyed
    // first, while the sandbox is still in place.
    AlsaSandbox sandbox(device.clip, kMono16kBytesPerSecond);
    auto recorder = new_mic_recorder([](float) {});
    Samples got = record(*recorder, device.clip, device.bytes);

    // The only change is the scale: s / 32768 * 32767, truncated.
    std::vector<std::int16_t> want;
    // Truncation goes towards zero for both signs: 16384 becomes 16383.5 and then 16383, and
    // -32768 becomes -32767.
    for (std::int16_t s : device.samples) {
        want.push_back(static_cast<std::int16_t>(std::trunc(s * 32767.0 / 32768.0)));
    }
    expect_clip_then_silence(got, want);
}

TEST(AlsaCapture, StereoOnlyDeviceRecordsAt48kHzAndAverages) {
    // 48 kHz stereo floats made from the speech clip: the left channel follows the speech, the
    // right one a quieter, inverted copy with a small offset.
    std::vector<float> left, right;
    auto mono = speech();
    // Linear interpolation from 16 to 48 kHz: each pair of neighbours gives three frames, at 0,
    // 1/3 and 2/3 of the way, so n samples make 3 * (n - 1) frames. Writing the bound as i + 1
    // keeps an empty clip from wrapping around.
    for (std::size_t i = 0; i + 1 < mono.size(); ++i) {
        float a = convert_sample(mono[i]), b = convert_sample(mono[i + 1]);
        for (int k = 0; k < 3; ++k) {
            float t = static_cast<float>(k) / 3.0f;
            left.push_back(a + (b - a) * t);
            // The channels differ so that taking just one of them would show: a left value of 0.4
            // gives -0.09 on the right and an average of 0.155.
            right.push_back(-0.25f * left.back() + 0.01f);
        }
    }
    std::vector<float> frames;
    for (std::size_t i = 0; i < left.size(); ++i) frames.insert(frames.end(), {left[i], right[i]});
    test::TempDir clip_dir;
    auto clip = clip_dir.path() / "stereo_48k_f32.raw";
    std::size_t bytes = frames.size() * sizeof(float);
    test::write_clip(clip, frames.data(), bytes, 10 * kStereo48kF32BytesPerSecond);

    AlsaSandbox sandbox(clip, kStereo48kF32BytesPerSecond, test::kStereoOnlySlave);
    auto device = alsa_host()->default_input_device();
    auto ranges = device->supported_input_configs();
    ASSERT_TRUE(ranges) << ranges.error().text();
    std::vector<SampleFormat> formats;
    for (const FormatRange& r : *ranges) {
        EXPECT_EQ(r.channels, 2);
        // Every range includes 16 kHz, so it is the channel count alone that rules out the
        // preferred mono 16 kHz setup and leaves the choice to the device's default.
        EXPECT_TRUE(r.min_rate <= 16000 && r.max_rate >= 48000);
        formats.push_back(r.format);
    }
    using enum SampleFormat;
    EXPECT_EQ(formats, (std::vector<SampleFormat>{I8, I16, I24, I32, U8, U16, U24, U32, F32, F64}));
    EXPECT_EQ(choose_capture_config(*device), (CaptureConfig{2, 48000, F32}));

    auto recorder = new_mic_recorder([](float) {});
    Samples got = record(*recorder, clip, bytes);

    std::vector<std::int16_t> want;
    // Repeats the recorder's arithmetic step by step, averaging each frame and then each group of
    // three frames. Float addition depends on order, so a rearranged sum could land on the other
    // side of a truncation and miss by one.
    for (std::size_t i = 0; i + 3 <= left.size(); i += 3) {
        float sum = -0.0f;
        for (std::size_t k = i; k < i + 3; ++k) sum += (-0.0f + left[k] + right[k]) / 2.0f;
        want.push_back(sample_to_i16(sum / 3.0f));
    }
    expect_clip_then_silence(got, want);
}

TEST(AlsaCapture, DeviceThatCannotBeOpenedGivesTheLayersText) {
    test::TempDir dir;
    // The clip path is never created, so it is the opening of the device that fails.
    AlsaSandbox sandbox(dir.path() / "no-such-clip.raw", kMono16kBytesPerSecond);
    auto recorder = new_mic_recorder([](float) {});
    auto started = recorder->start_capture();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, CaptureError::Kind::Stream);
    EXPECT_EQ(to_string(started.error()),
              "microphone error: The requested audio device is not available. It may have been "
              "disconnected.");
    EXPECT_FALSE(recorder->is_capturing());
}

TEST(AlsaCapture, LevelsArriveEvery33MillisecondsUntilTheStopReturns) {
    SpeechDevice device;
    AlsaSandbox sandbox(device.clip, kMono16kBytesPerSecond);
    // The level callback refers to the mutex and both vectors, so they are declared before the
    // recorder and outlive it.
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> times;
    std::vector<float> levels;
    auto recorder = new_mic_recorder([&](float level) {
        std::lock_guard lock(mutex);
        times.push_back(std::chrono::steady_clock::now());
        levels.push_back(level);
    });
    auto count = [&] {
        std::lock_guard lock(mutex);
        return times.size();
    };

    ASSERT_TRUE(recorder->start_capture());
    // Six calls give at least five gaps to measure below.
    ASSERT_TRUE(eventually([&] { return count() >= 6; }));
    ASSERT_TRUE(recorder->stop_capture());
    std::size_t at_stop = count();
    // Longer than four 33 ms intervals, so a callback still running after the stop would raise the
    // count.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(count(), at_stop);

    // Taken only after the last count(), which locks the same non-recursive mutex.
    std::lock_guard lock(mutex);
    // Only a lower bound is checked, since a busy machine can stretch a gap.
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 33ms);
    for (float level : levels) EXPECT_TRUE(level >= 0.0f && level <= 1.0f) << level;
}

TEST(AlsaCapture, StartWhileRecordingMakesNoSecondThread) {
    SpeechDevice device;
    AlsaSandbox sandbox(device.clip, kMono16kBytesPerSecond);
    auto recorder = new_mic_recorder([](float) {});
    ASSERT_TRUE(recorder->start_capture());
    // Linux lists one directory entry here for each thread of the process.
    auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator{});
    };
    // Counted after the first start, so the capture thread is already included.
    auto before = threads();
    ASSERT_TRUE(recorder->start_capture());
    EXPECT_TRUE(recorder->is_capturing());
    EXPECT_EQ(threads(), before);
    EXPECT_EQ(test::count_threads_named("tirva-mic"), 1);
    ASSERT_TRUE(eventually([&] { return test::read_past(device.clip, device.bytes); }));
    auto samples = recorder->stop_capture();
    ASSERT_TRUE(samples);
    // One recording from the first start: the speech comes first, whole.
    ASSERT_GE(samples->size(), device.samples.size());
    EXPECT_EQ((*samples)[0], static_cast<std::int16_t>(device.samples[0] * 32767.0 / 32768.0));
    EXPECT_EQ(to_string(recorder->stop_capture().error()), "not recording");
}

}  // namespace
}  // namespace tirva
