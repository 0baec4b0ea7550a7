/*
 * Pins down the arithmetic that turns device buffers into 16 kHz 16-bit speech and a level between
 * 0 and 1. An input callback converts each sample to float, averages every frame to mono, appends
 * it to a shared buffer and pushes it into the level meter, which stores a smoothed level in a
 * shared atomic at the end of each window. Resampling works on the collected mono floats and does
 * the final clamping. Many results are compared for exact equality, so even a reordered float sum
 * can break a test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "audio/dsp/input_callbacks.hpp"
#include "audio/dsp/level_meter.hpp"
#include "audio/dsp/samples.hpp"

namespace tirva {
namespace {

// Besides serving as extreme input, infinity is what floor_b holds until a window has been
// measured, so that any real level is lower.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Single values whose window (of one frame) measures exactly this many dB.
constexpr float kMinus45Db = 0.00562341325f;
// The RMS of a one-frame window is the size of the value itself, so this one gives 20 *
// log10(0.001) = -60.
constexpr float kMinus60Db = 0.001f;

// Signed values are divided by half their range. Unsigned ones first have the midpoint taken off:
// 255 becomes (255 - 128) / 128 = 0.9921875.
TEST(ConvertSample, MapsEachFormatOntoMinusOneToOne) {
    EXPECT_EQ(convert_sample(std::int16_t{-32768}), -1.0f);
    EXPECT_EQ(convert_sample(std::int16_t{32767}), 32767.0f / 32768.0f);
    EXPECT_EQ(convert_sample(std::uint8_t{0}), -1.0f);
    EXPECT_EQ(convert_sample(std::uint8_t{255}), 0.9921875f);
    EXPECT_EQ(convert_sample(std::uint16_t{0}), -1.0f);
    EXPECT_EQ(convert_sample(std::uint16_t{32768}), 0.0f);
    EXPECT_EQ(convert_sample(std::int32_t{-2147483647 - 1}), -1.0f);
    // 2^31 - 1 rounds up to 2^31 as a float first, so the largest value reads as 1.
    EXPECT_EQ(convert_sample(std::int32_t{2147483647}), 1.0f);
    // F64 rounds to the nearest float; F32 passes unclamped.
    EXPECT_EQ(convert_sample(0.1), 0.1f);
    EXPECT_EQ(convert_sample(1.0000000596046448), 1.0f);  // half-way, ties to even
    EXPECT_EQ(convert_sample(1.0000001), 1.00000012f);
    EXPECT_EQ(convert_sample(2.5f), 2.5f);
}

// Negative zero is the neutral start for a float sum. Starting from +0.0 would turn a frame of
// negative zeros into +0.0.
TEST(MixToMono, SumsFromNegativeZeroInOrder) {
    EXPECT_EQ(mix_to_mono(std::span<const float>(std::vector<float>{0.5f, 0.25f})), 0.375f);
    float neg_zero = mix_to_mono(std::span<const float>(std::vector<float>{-0.0f, -0.0f}));
    // The two zeros compare equal, so only the sign bit can tell them apart.
    EXPECT_TRUE(neg_zero == 0.0f && std::signbit(neg_zero));
    // In order: (1e8 + 1) - 1e8 loses the 1 in single precision; another order would keep it.
    EXPECT_EQ(mix_to_mono(std::span<const float>(std::vector<float>{1e8f, 1.0f, -1e8f})), 0.0f);
}

// The buffer and the level must be declared before the state, because the constructor copies both
// pointers into it. Sharing them lets a test read what the callbacks write.
struct Recording {
    std::shared_ptr<SampleBuffer> buffer = std::make_shared<SampleBuffer>();
    std::shared_ptr<std::atomic<float>> level = std::make_shared<std::atomic<float>>(0.0f);
    InputState state;

    Recording(std::uint16_t channels, std::uint32_t rate)
        : state{new_level_meter(channels, rate), buffer, level} {}
    const std::vector<float>& samples() const { return buffer->samples; }
};

TEST(DataCallback, AveragesFramesAndKeepsAShortLastFrame) {
    Recording r(2, 48000);
    std::vector<std::int16_t> data{16384, 0, -8192, -8192, 4096};
    on_input_i16(r.state, data);
    // The last frame has only one of its two samples and is divided by the one it has: 4096 /
    // 32768 = 0.125, not half of that.
    EXPECT_EQ(r.samples(), (std::vector<float>{0.25f, -0.25f, 0.125f}));
    EXPECT_EQ(r.state.meter.frames_in_window, 3u);
}

// The midpoint is 128 for U8 and 32768 for U16, so 192 and 49152 both read as 0.5. The 1.5 stays
// as it is, since clamping waits until the conversion to 16 bits.
TEST(DataCallback, EachFormatUsesItsConversion) {
    Recording r(1, 16000);
    on_input_u8(r.state, std::vector<std::uint8_t>{0, 192});
    on_input_u16(r.state, std::vector<std::uint16_t>{49152});
    on_input_i32(r.state, std::vector<std::int32_t>{-1073741824});
    on_input_f32(r.state, std::vector<float>{1.5f});
    on_input_f64(r.state, std::vector<double>{-0.125});
    EXPECT_EQ(r.samples(), (std::vector<float>{-1.0f, 0.5f, 0.5f, -0.5f, 1.5f, -0.125f}));
}

TEST(DataCallback, StopsAppendingAndMeteringAtTheCap) {
    Recording r(1, 30);  // one frame per window, so every frame stores a level
    // Fills the buffer to one below the cap. The limit is tested once per call, so the three
    // frames that follow end at the cap plus 2.
    r.buffer->samples.assign(kRecordingCap - 1, 0.0f);
    // Below the cap when the call starts: every frame of the call goes in.
    on_input_f32(r.state, std::vector<float>{0.5f, 0.5f, 0.5f});
    EXPECT_EQ(r.samples().size(), kRecordingCap + 2);
    float level = r.level->load();
    LevelMeter meter = r.state.meter;

    // Each of these frames would complete a window on this meter, so an unchanged level, count and
    // smoothing show that the whole call was skipped.
    on_input_f32(r.state, std::vector<float>{0.9f, 0.0f});
    EXPECT_EQ(r.samples().size(), kRecordingCap + 2);
    EXPECT_EQ(r.level->load(), level);
    EXPECT_EQ(r.state.meter.accepted_windows, meter.accepted_windows);
    EXPECT_EQ(r.state.meter.smoothed, meter.smoothed);
}

// The window is rate * 33 / 1000 rounded down, and at least one frame: 44100 gives 1455.3, so
// 1455, while 30 gives 0.99 and is raised to 1. Zero channels count as one.
TEST(LevelMeter, WindowIs33MillisecondsOfFrames) {
    struct Case {
        std::uint16_t channels;
        std::uint32_t rate;
        std::size_t want_channels;
        std::uint32_t want_window;
    };
    for (auto c : {Case{1, 16000, 1, 528}, Case{2, 44100, 2, 1455}, Case{2, 48000, 2, 1584},
                   Case{0, 8000, 1, 264}, Case{1, 30, 1, 1}, Case{1, 0, 1, 1}}) {
        LevelMeter m = new_level_meter(c.channels, c.rate);
        EXPECT_EQ(m.channels, c.want_channels) << c.rate;
        EXPECT_EQ(m.window, c.want_window) << c.rate;
    }
}

TEST(LevelMeter, StoresOnlyWhenAWindowCompletes) {
    LevelMeter m = new_level_meter(1, 16000);
    // A start value outside 0 to 1 shows that nothing was stored during the first 527 of 528
    // frames.
    std::atomic<float> cell(-1.0f);
    for (int i = 0; i < 527; ++i) push_frame(m, cell, 0.5f);
    EXPECT_EQ(cell.load(), -1.0f);
    push_frame(m, cell, 0.5f);
    EXPECT_EQ(cell.load(), 0.0f);  // the first accepted window sets the floor: level 0
    EXPECT_EQ(m.frames_in_window, 0u);
    EXPECT_EQ(m.sum_squares, 0.0f);
    EXPECT_EQ(m.accepted_windows, 1u);
    EXPECT_FLOAT_EQ(m.floor_a, 20.0f * std::log10(0.5f));
    EXPECT_EQ(m.peak, m.floor_a);
}

// At 30 Hz the window is a single frame, so each pushed value is a whole window and can be traced
// by hand.
LevelMeter one_frame_meter() {
    return new_level_meter(1, 30);
}

TEST(LevelMeter, WorkedExample) {
    // After the floor and peak steps the floor is -60 dB and the peak -30 dB.
    LevelMeter m = one_frame_meter();
    m.floor_a = -60.0f;
    m.floor_b = -60.0f;
    m.peak = -29.9f;  // decays by 0.1 to exactly -30
    m.accepted_windows = 5;
    std::atomic<float> cell(0.0f);
    // At -45 dB the window lies between floor and peak and replaces neither.
    push_frame(m, cell, kMinus45Db);
    EXPECT_EQ(m.peak, -30.0f);
    EXPECT_EQ(m.floor_a, -60.0f);
    EXPECT_EQ(cell.load(), 0.1875f);  // level (15 - 6) / 24 = 0.375, halved by the smoothing
}

TEST(LevelMeter, SilenceHalvesTheLevelAndLeavesTheFloorsAlone) {
    LevelMeter m = one_frame_meter();
    m.smoothed = 1.0f;
    m.floor_a = -50.0f;
    m.peak = -20.0f;
    m.accepted_windows = 3;
    std::atomic<float> cell(1.0f);
    for (float want : {0.5f, 0.25f, 0.125f, 0.0625f}) {
        push_frame(m, cell, 0.0f);
        EXPECT_EQ(cell.load(), want);
    }
    // Far below -100 dB and NaN are rejected the same way.
    push_frame(m, cell, 1e-6f);
    push_frame(m, cell, kNaN);
    EXPECT_EQ(cell.load(), 0.015625f);
    EXPECT_EQ(m.floor_a, -50.0f);
    EXPECT_EQ(m.floor_b, kInf);
    EXPECT_EQ(m.peak, -20.0f);
    EXPECT_EQ(m.accepted_windows, 3u);
}

TEST(LevelMeter, ThirtiethAcceptedWindowSwapsFloorsBeforeItsLevel) {
    LevelMeter m = one_frame_meter();
    m.floor_a = -80.0f;
    m.floor_b = -60.0f;
    m.peak = -50.0f;
    // One short of thirty, so the next accepted window triggers the swap.
    m.accepted_windows = 29;
    std::atomic<float> cell(0.0f);
    push_frame(m, cell, kMinus45Db);
    EXPECT_EQ(m.floor_a, -60.0f);
    EXPECT_EQ(m.floor_b, kInf);
    EXPECT_EQ(m.accepted_windows, 0u);
    // Measured from -60: (15 - 6) / (24 - 6) = 0.5. From the old floor it would have been 1.
    EXPECT_EQ(cell.load(), 0.25f);

    // The next period gathers its floor afresh.
    push_frame(m, cell, kMinus60Db);
    EXPECT_EQ(m.floor_b, -60.0f);
    EXPECT_EQ(m.accepted_windows, 1u);
}

TEST(LevelMeter, LoudWindowThatSetsThePeakGivesOne) {
    LevelMeter m = one_frame_meter();
    std::atomic<float> cell(0.0f);
    push_frame(m, cell, kMinus60Db);
    push_frame(m, cell, 0.5f);  // about -6 dB: a new peak 54 dB above the floor
    // (54 - 6) / (54 - 6) = 1, averaged with the 0 from the first window.
    EXPECT_EQ(cell.load(), 0.5f);
}

// The scale is 32767 on both sides, so -32768 is never produced. NaN needs its own answer because
// converting it to an integer is undefined.
TEST(SampleToI16, ClampsScalesAndTruncates) {
    struct Case {
        float in;
        std::int16_t out;
    };
    for (auto c : {Case{1.5f, 32767}, Case{1.0f, 32767}, Case{-1.0f, -32767}, Case{-7.0f, -32767},
                   Case{0.5f, 16383}, Case{-0.5f, -16383}, Case{kNaN, 0}, Case{kInf, 32767},
                   Case{-kInf, -32767}, Case{0.0f, 0}}) {
        EXPECT_EQ(sample_to_i16(c.in), c.out) << c.in;
    }
}

TEST(Resample, At16kHzOnlyConverts) {
    std::vector<float> in{0.5f, -1.0f, 2.0f, kNaN};
    EXPECT_EQ(resample_to_16k(in, 16000), (std::vector<std::int16_t>{16383, -32767, 32767, 0}));
    EXPECT_TRUE(resample_to_16k({}, 44100).empty());
}

TEST(Resample, At48kHzAveragesThreeAndDropsTheRest) {
    std::vector<float> in{0.3f, 0.6f, 0.9f, -0.5f, -0.5f, -0.5f, 0.25f, 0.0f, 0.5f, 1.0f};
    auto out = resample_to_16k(in, 48000);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], sample_to_i16((-0.0f + 0.3f + 0.6f + 0.9f) / 3.0f));
    EXPECT_EQ(out[1], -16383);
    EXPECT_EQ(out[2], 8191);
}

// The step is 44100 / 16000 = 2.75625 inputs, and output i starts at input floor(i * 2.75625): 0,
// 2, 5, 8, 11. Each span ends just before the next one starts, and input 11 is left over.
TEST(Resample, At44100HzSpansTwoOrThreeInputs) {
    // Inputs 0..11 scaled so that every span's mean is recognisable.
    std::vector<float> in;
    // Sixteenths are exact in binary, so the sums carry no rounding.
    for (int i = 0; i < 12; ++i) in.push_back(static_cast<float>(i) / 16.0f);
    auto out = resample_to_16k(in, 44100);
    ASSERT_EQ(out.size(), 4u);  // 12 / 2.75625 = 4.35
    auto mean = [&](int from, int to) {
        float sum = -0.0f;
        for (int i = from; i <= to; ++i) sum += in[static_cast<std::size_t>(i)];
        return sample_to_i16(sum / static_cast<float>(to - from + 1));
    };
    EXPECT_EQ(out[0], mean(0, 1));
    EXPECT_EQ(out[1], mean(2, 4));
    EXPECT_EQ(out[2], mean(5, 7));
    EXPECT_EQ(out[3], mean(8, 10));
}

// Outputs sit at input positions 0, 0.5, 1, 1.5, 2 and 2.5. Position 1.5 lies between 0.75 and
// -0.5, giving 0.125 and so 4095. Position 2.5 has no right-hand neighbour and takes the last
// value.
TEST(Resample, At8kHzInterpolatesAndRepeatsTheLast) {
    auto out = resample_to_16k({0.25f, 0.75f, -0.5f}, 8000);
    EXPECT_EQ(out, (std::vector<std::int16_t>{8191, 16383, 24575, 4095, -16383, -16383}));
}

}  // namespace
}  // namespace tirva
