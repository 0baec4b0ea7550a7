#include "audio/dsp/input_callbacks.hpp"

#include <algorithm>

#include "audio/dsp/samples.hpp"

namespace tirva {
namespace {

template <class T>
void on_input(InputState& state, std::span<const T> data) {
    std::lock_guard lock(state.buffer->mutex);
    auto& out = state.buffer->samples;
    if (out.size() >= kRecordingCap) return;

    const std::size_t channels = state.meter.channels;
    // A short last group (a buffer that is not a whole number of frames) is a frame of its own.
    for (std::size_t at = 0; at < data.size(); at += channels) {
        float m = mix_to_mono(data.subspan(at, std::min(channels, data.size() - at)));
        out.push_back(m);
        push_frame(state.meter, *state.level, m);
    }
}

}  // namespace

void on_input_i16(InputState& s, std::span<const std::int16_t> d) {
    on_input(s, d);
}
void on_input_i32(InputState& s, std::span<const std::int32_t> d) {
    on_input(s, d);
}
void on_input_u8(InputState& s, std::span<const std::uint8_t> d) {
    on_input(s, d);
}
void on_input_u16(InputState& s, std::span<const std::uint16_t> d) {
    on_input(s, d);
}
void on_input_f32(InputState& s, std::span<const float> d) {
    on_input(s, d);
}
void on_input_f64(InputState& s, std::span<const double> d) {
    on_input(s, d);
}

}  // namespace tirva
