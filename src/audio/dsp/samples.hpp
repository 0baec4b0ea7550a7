// Sample arithmetic of the microphone path: converting device samples to floats, averaging a
// frame to mono, turning floats into 16-bit samples and resampling a recording to 16 kHz.
// Pure functions, used on the audio layer's thread (conversion) and on the thread that stops a
// recording (resampling). Everything is single precision except the resampler's ratio and
// positions; the order of the floating-point operations is fixed, so results are reproducible
// to the bit.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tirva {

// One device sample as a float: the integer formats map onto [-1, 1), floats pass unclamped.
inline float convert_sample(std::int16_t s) {
    return static_cast<float>(s) * 0x1p-15f;
}
inline float convert_sample(std::int32_t s) {
    return static_cast<float>(s) * 0x1p-31f;
}
inline float convert_sample(std::uint8_t s) {
    return static_cast<float>(int{s} - 128) * 0x1p-7f;
}
inline float convert_sample(std::uint16_t s) {
    return static_cast<float>(int{s} - 32768) * 0x1p-15f;
}
inline float convert_sample(float s) {
    return s;
}
inline float convert_sample(double s) {
    return static_cast<float>(s);
}

// The mean of one frame's converted samples. The sum starts at negative zero and runs in order,
// so a frame of negative zeros stays negative zero. `frame` is never empty.
template <class T>
float mix_to_mono(std::span<const T> frame) {
    float sum = -0.0f;
    for (T s : frame) sum += convert_sample(s);
    return sum / static_cast<float>(frame.size());
}

// Clamps to [-1, 1], scales by 32767 and truncates toward zero; NaN gives 0.
std::int16_t sample_to_i16(float v);

// The recording as 16 kHz samples: averaging when the device rate is higher, linear
// interpolation when it is lower, unchanged length at 16 kHz. `rate` is in Hz and positive.
std::vector<std::int16_t> resample_to_16k(std::vector<float> samples, std::uint32_t rate);

}  // namespace tirva
