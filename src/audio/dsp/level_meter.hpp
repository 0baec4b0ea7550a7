// The microphone level: 33 ms windows of mono samples become a loudness in dB, measured from a
// slowly renewed noise floor up to a decaying peak, mapped to 0..1 and smoothed. One meter per
// stream, owned by the audio layer's thread; the result goes to a level cell that the capture
// thread reads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace tirva {

struct LevelMeter {
    std::size_t channels = 1;
    std::uint32_t window = 1;  // frames per metering window
    std::uint32_t frames_in_window = 0;
    float sum_squares = 0.0f;
    // The floor the level is measured from, and the one being gathered for the next period of
    // 30 accepted windows.
    float floor_a = std::numeric_limits<float>::infinity();
    float floor_b = std::numeric_limits<float>::infinity();
    std::uint32_t accepted_windows = 0;
    float peak = -std::numeric_limits<float>::infinity();
    float smoothed = 0.0f;
};

// A fresh meter for a stream of `channels` (0 counts as 1) at `rate` Hz.
LevelMeter new_level_meter(std::uint16_t channels, std::uint32_t rate);

// Adds one mono value; when it completes a window, stores the new smoothed level in `level`.
void push_frame(LevelMeter& meter, std::atomic<float>& level, float m);

}  // namespace tirva
