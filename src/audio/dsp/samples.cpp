/*
 * Turns a float recording into 16-bit samples at 16 kHz. Each read position is computed afresh
 * from the output index in double precision, so rounding error does not build up along a long
 * recording.
 */
#include "audio/dsp/samples.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tirva {
namespace {

// A non-negative double truncated to a count; NaN and negatives give 0, values too large the
// largest count.
std::uint64_t truncate_count(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 0x1p64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

}  // namespace

std::int16_t sample_to_i16(float v) {
    // std::clamp would hand NaN back, and casting NaN to an integer is undefined.
    if (std::isnan(v)) return 0;
    float scaled = std::clamp(v, -1.0f, 1.0f) * 32767.0f;
    // After the clamp the product lies within the 16-bit range, so the cast only truncates.
    return static_cast<std::int16_t>(scaled);
}

std::vector<std::int16_t> resample_to_16k(std::vector<float> x, std::uint32_t rate) {
    const std::size_t n = x.size();
    std::vector<std::int16_t> y;
    if (n == 0 || rate == 16000) {
        y.reserve(n);
        for (float v : x) y.push_back(sample_to_i16(v));
        return y;
    }

    const double r = static_cast<double>(rate) / 16000.0;
    const std::uint64_t out_len = truncate_count(static_cast<double>(n) / r);
    y.resize(out_len);
    if (r > 1.0) {
        for (std::uint64_t i = 0; i < out_len; ++i) {
            std::uint64_t start = truncate_count(static_cast<double>(i) * r);
            // Each output averages the inputs from its own position up to the next one's. At 44.1
            // kHz r is 2.75625, so output 0 averages inputs 0 and 1, and output 1 averages 2 to 4.
            std::uint64_t end = truncate_count(static_cast<double>(i + 1) * r);
            end = std::min<std::uint64_t>(end, n);
            end = std::max(end, start + 1);
            end = std::min<std::uint64_t>(end, n);
            float sum = -0.0f;
            for (std::uint64_t k = start; k < end; ++k) sum += x[k];
            y[i] = sample_to_i16(sum / static_cast<float>(end - start));
        }
    } else {
        for (std::uint64_t i = 0; i < out_len; ++i) {
            double p = static_cast<double>(i) * r;
            std::uint64_t k = truncate_count(p);
            float a = x[k];
            // The last input has no right neighbour and is held. At 8 kHz r is 0.5, so output 1
            // lies halfway between inputs 0 and 1.
            float b = k + 1 < n ? x[k + 1] : a;
            float t = static_cast<float>(p - static_cast<double>(k));
            y[i] = sample_to_i16((b - a) * t + a);
        }
    }
    return y;
}

}  // namespace tirva
