// Real ALSA capture without a sound card: a temporary HOME whose .asoundrc makes "default" the
// file plugin over the null plugin, reading a recorded clip (raw samples) as if a microphone
// delivered it. The null plugin has no clock of its own, so the sandbox paces the device: the
// file plugin also writes what it captures into a pipe (shrunk to one page) that the sandbox
// drains at the stream's real-time byte rate, and a capture can run ahead of the wall clock by
// no more than its buffer and that page.
//
// The file plugin repeats stale data once its input is used up; recordings that must come
// back exactly use a clip padded with silence that outlasts the test.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "support/test_support.hpp"

namespace tirva::test {

class AlsaSandbox {
  public:
    // `bytes_per_second` is the stream's byte rate; `slave` the file plugin's slave PCM, an
    // ALSA configuration value.
    AlsaSandbox(const std::filesystem::path& clip, std::uint32_t bytes_per_second,
                std::string_view slave = "\"null\"");
    ~AlsaSandbox();
    AlsaSandbox(const AlsaSandbox&) = delete;
    AlsaSandbox& operator=(const AlsaSandbox&) = delete;

    const std::filesystem::path& dir() const { return home_.path(); }

    // Unpaced, the device's output is drained as it comes, so that nothing it writes waits for
    // the clock (a capture then runs as fast as it can).
    void set_paced(bool paced);

  private:
    void drain(int fd, std::uint32_t bytes_per_second);

    TempDir home_;
    std::string old_home_;
    bool had_home_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> paced_{true};
    std::mutex mutex_;
    std::condition_variable unpaced_;
    std::thread drainer_;
};

// A slave that offers exactly two channels (in every format and rate).
inline constexpr std::string_view kStereoOnlySlave = R"({
    type multi
    slaves.a.pcm "null"
    slaves.a.channels 2
    bindings.0 { slave a; channel 0 }
    bindings.1 { slave a; channel 1 }
  })";

// Whether this process has read at least `bytes` of `file` through a descriptor still open.
bool read_past(const std::filesystem::path& file, std::uintmax_t bytes);

// Writes `bytes` followed by `silence_bytes` zero bytes to `file`.
void write_clip(const std::filesystem::path& file, const void* bytes, std::size_t size,
                std::size_t silence_bytes);

}  // namespace tirva::test
