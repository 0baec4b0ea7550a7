#include "audio/dsp/level_meter.hpp"

#include <algorithm>
#include <cmath>

namespace tirva {
namespace {

constexpr std::uint32_t kFloorPeriod = 30;
constexpr float kPeakDecayDb = 0.1f;
constexpr float kMinRangeDb = 24.0f;
// Windows this close to the floor read as silence.
constexpr float kQuietDb = 6.0f;
constexpr float kLowestDb = -100.0f;

// The 0..1 level of an accepted window at `db`; updates floors and peak first.
float accept_window(LevelMeter& m, float db) {
    m.floor_a = std::min(m.floor_a, db);
    m.floor_b = std::min(m.floor_b, db);
    if (++m.accepted_windows == kFloorPeriod) {
        // The floor follows the quietest window of the last period, so a noisier room (or a
        // quieter one) is taken up within about a second.
        m.floor_a = m.floor_b;
        m.floor_b = std::numeric_limits<float>::infinity();
        m.accepted_windows = 0;
    }
    m.peak = std::max(m.peak - kPeakDecayDb, db);
    float range = std::max(m.peak - m.floor_a, kMinRangeDb);
    float level = ((db - m.floor_a) - kQuietDb) / (range - kQuietDb);
    return std::clamp(level, 0.0f, 1.0f);
}

}  // namespace

LevelMeter new_level_meter(std::uint16_t channels, std::uint32_t rate) {
    LevelMeter m;
    m.channels = channels == 0 ? 1 : channels;
    // Unsigned 32-bit arithmetic, wrapping like the device rate's own type.
    m.window = std::max<std::uint32_t>(1, rate * 33u / 1000u);
    return m;
}

void push_frame(LevelMeter& m, std::atomic<float>& level_cell, float v) {
    m.sum_squares = m.sum_squares + v * v;
    m.frames_in_window += 1;
    if (m.frames_in_window < m.window) return;

    float mean = m.sum_squares / static_cast<float>(m.frames_in_window);
    float db = 20.0f * std::log10(std::sqrt(mean));
    m.frames_in_window = 0;
    m.sum_squares = 0.0f;

    // Digital silence (-inf), NaN from a float device and near-silence are not sound to measure.
    float level = std::isfinite(db) && db >= kLowestDb ? accept_window(m, db) : 0.0f;
    m.smoothed = m.smoothed + (level - m.smoothed) * 0.5f;
    level_cell.store(m.smoothed, std::memory_order_relaxed);
}

}  // namespace tirva
