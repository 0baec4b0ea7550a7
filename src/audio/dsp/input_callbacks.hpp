// The data callbacks of a recording stream, one per recordable sample format: each buffer of
// interleaved samples is averaged to mono frame by frame, appended to the recording and fed to
// the level meter. They run on the audio layer's capture thread, one call at a time per stream;
// the recording buffer is shared with the thread that stops the recording, the level cell with
// the thread that publishes the level.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "audio/dsp/level_meter.hpp"

namespace tirva {

// A recording stops growing here, which bounds its memory (ten minutes at 48 kHz); the test is
// made once per buffer, so it may end up to one buffer's worth of frames above.
inline constexpr std::size_t kRecordingCap = 28'800'000;

// The recording: mono floats at the device rate, in arrival order.
struct SampleBuffer {
    std::mutex mutex;
    std::vector<float> samples;
};

// What a stream's data callback works with: its own meter plus shares of the recording and of
// the level cell.
struct InputState {
    LevelMeter meter;
    std::shared_ptr<SampleBuffer> buffer;
    std::shared_ptr<std::atomic<float>> level;
};

void on_input_i16(InputState& state, std::span<const std::int16_t> data);
void on_input_i32(InputState& state, std::span<const std::int32_t> data);
void on_input_u8(InputState& state, std::span<const std::uint8_t> data);
void on_input_u16(InputState& state, std::span<const std::uint16_t> data);
void on_input_f32(InputState& state, std::span<const float> data);
void on_input_f64(InputState& state, std::span<const double> data);

}  // namespace tirva
