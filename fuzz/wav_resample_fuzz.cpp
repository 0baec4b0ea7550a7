// The clip's way to the server: a recording at any device rate resampled to 16 kHz, then written
// as WAV. The first four bytes are the rate (little-endian, 0 read as 1: the rate is never 0),
// the rest are the recorded samples as 32-bit floats, any bit pattern included.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/dsp/samples.hpp"
#include "check.hpp"
#include "engine/wav.hpp"

namespace {

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// Keeps each run quick: a low rate makes a long clip of a few samples, and the length of the
// clip adds nothing that four seconds do not show.
constexpr double kMaxOutput = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tirva;
    using tirva::fuzz::check;
    if (size < 4) return 0;
    const std::uint32_t rate = std::max<std::uint32_t>(le32(data), 1);
    std::vector<float> samples((size - 4) / 4);
    if (!samples.empty()) std::memcpy(samples.data(), data + 4, samples.size() * sizeof(float));
    const std::size_t n = samples.size();
    const double expected = static_cast<double>(n) * 16000.0 / rate;
    if (expected > kMaxOutput) return 0;

    const bool finite = std::ranges::all_of(samples, [](float v) { return std::isfinite(v); });
    float lowest = 0, highest = 0;
    if (n) {
        auto [lo, hi] = std::ranges::minmax(samples);
        lowest = lo, highest = hi;
    }

    std::vector<std::int16_t> out = resample_to_16k(std::move(samples), rate);
    if (rate == 16000) {
        check(out.size() == n, "16 kHz keeps the length");
    } else {
        check(std::fabs(static_cast<double>(out.size()) - expected) <= 1.0,
              "the length follows the rate");
    }
    if (finite && n) {
        // Averages and interpolations stay between the extremes (give or take one step of
        // rounding in the sum).
        int lo = sample_to_i16(lowest) - 1, hi = sample_to_i16(highest) + 1;
        check(std::ranges::all_of(out, [&](std::int16_t s) { return s >= lo && s <= hi; }),
              "resampled values stay within the recording's range");
    }

    std::vector<std::uint8_t> wav = encode_wav(out);
    const std::size_t data_bytes = 2 * out.size();
    check(wav.size() == 44 + data_bytes, "the WAV is its header and the samples");
    check(std::memcmp(wav.data(), "RIFF", 4) == 0 &&
              std::memcmp(wav.data() + 8, "WAVEfmt ", 8) == 0 &&
              std::memcmp(wav.data() + 36, "data", 4) == 0,
          "the chunk names are in place");
    check(le32(wav.data() + 4) == 36 + data_bytes && le32(wav.data() + 40) == data_bytes,
          "the chunk sizes match the samples");
    check(le32(wav.data() + 24) == 16000, "the clip is 16 kHz");
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto s = static_cast<std::int16_t>(wav[44 + 2 * i] | wav[45 + 2 * i] << 8);
        if (s != out[i]) check(false, "the samples are stored little-endian, unchanged");
    }
    return 0;
}
