// Speed figures of the microphone path:
//  - milliseconds from start_capture to the device being ready, for ALSA's file plugin reading
//    the test clip (median of repeated opens), and
//  - the time to resample ten minutes of 48 kHz audio to 16 kHz.
// Runs in a temporary HOME whose .asoundrc points "default" at the file plugin; no sound card
// is needed.
#include <alsa/asoundlib.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "audio/capture/mic_recorder.hpp"
#include "audio/dsp/samples.hpp"

namespace {

using namespace tirva;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

int bench_start(const std::filesystem::path& home, int runs) {
    auto clip = std::filesystem::path(TIRVA_SOURCE_DIR) / "tests/fixtures/speech_16k_mono_s16.raw";
    std::ofstream(home / ".asoundrc") << fmt::format(
        "pcm.!default {{\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n"
        "  infile \"{}\"\n  format \"raw\"\n}}\n",
        clip.string());
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    snd_config_update_free_global();

    auto recorder = new_mic_recorder([](float) {});
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        auto started = recorder->start_capture();
        double ms = ms_since(t0);
        if (!started) {
            fmt::print(stderr, "start failed: {}\n", to_string(started.error()));
            return 1;
        }
        times.push_back(ms);
        (void)recorder->stop_capture();
    }
    fmt::print("start_capture to Ready (file plugin device, median of {}): {:.3f} ms\n", runs,
               median(times));
    return 0;
}

void bench_resample(int runs) {
    const std::size_t n = 10 * 60 * 48000;
    std::vector<float> source(n);
    for (std::size_t i = 0; i < n; ++i) {
        source[i] = 0.5f * std::sin(static_cast<float>(i) * 0.0576f);
    }
    std::vector<double> times;
    std::size_t out = 0;
    for (int i = 0; i < runs; ++i) {
        std::vector<float> copy = source;
        auto t0 = Clock::now();
        auto resampled = resample_to_16k(std::move(copy), 48000);
        times.push_back(ms_since(t0));
        out = resampled.size();
    }
    fmt::print("resample_to_16k, 10 min at 48 kHz ({} samples -> {}), median of {}: {:.1f} ms\n", n,
               out, runs, median(times));
}

}  // namespace

int main() {
    char pattern[] = "/tmp/tirva-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    std::filesystem::path home = pattern;
    int rc = bench_start(home, 50);
    bench_resample(7);
    std::filesystem::remove_all(home);
    return rc;
}
