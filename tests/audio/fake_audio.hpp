// A scripted audio input layer for the recorder tests: its devices list what they are told to,
// can hold a stream's opening until the test lets it go, deliver fixed samples when played,
// report a stream failure, and count the streams that were built and destroyed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/capture/audio_input.hpp"

namespace tirva::test {

struct FakeDeviceSetup {
    std::expected<std::vector<FormatRange>, AudioError> ranges = std::vector<FormatRange>{};
    std::expected<CaptureConfig, AudioError> default_config =
        std::unexpected(AudioError::other("No supported configuration"));
    std::optional<AudioError> build_error;
    std::optional<AudioError> play_error;
    // Reported through the stream's error callback when it starts.
    std::optional<AudioError> running_error;
    // Delivered in one buffer when the stream starts, in the stream's format.
    std::vector<float> f32_data;
    std::vector<std::int16_t> i16_data;
};

inline FakeDeviceSetup device_setup(std::expected<std::vector<FormatRange>, AudioError> ranges,
                                    std::expected<CaptureConfig, AudioError> default_config) {
    FakeDeviceSetup setup;
    setup.ranges = std::move(ranges);
    setup.default_config = std::move(default_config);
    return setup;
}

class FakeHost : public AudioHost {
  public:
    explicit FakeHost(FakeDeviceSetup setup) : setup(std::move(setup)) {}

    std::unique_ptr<InputDevice> default_input_device() override;

    // Holds every stream that is built from now on until release_builds().
    void hold_builds() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release_builds() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    bool build_waiting() const { return waiting_.load() > 0; }

    std::atomic<int> built{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> devices{0};
    const FakeDeviceSetup setup;

  private:
    friend class FakeDevice;
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::atomic<int> waiting_{0};
};

class FakeStream : public InputStream {
  public:
    FakeStream(FakeHost& host, InputCallback on_data, StreamErrorCallback on_error)
        : host_(host), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {
        ++host_.built;
    }
    ~FakeStream() override { ++host_.destroyed; }

    std::expected<void, AudioError> play() override {
        const auto& setup = host_.setup;
        if (setup.play_error) return std::unexpected(*setup.play_error);
        if (setup.running_error) on_error_(*setup.running_error);
        if (auto* f = std::get_if<std::function<void(std::span<const float>)>>(&on_data_)) {
            if (!setup.f32_data.empty()) (*f)(setup.f32_data);
        }
        if (auto* f = std::get_if<std::function<void(std::span<const std::int16_t>)>>(&on_data_)) {
            if (!setup.i16_data.empty()) (*f)(setup.i16_data);
        }
        return {};
    }

  private:
    FakeHost& host_;
    InputCallback on_data_;
    StreamErrorCallback on_error_;
};

class FakeDevice : public InputDevice {
  public:
    explicit FakeDevice(FakeHost& host) : host_(host) {}

    std::expected<std::vector<FormatRange>, AudioError> supported_input_configs() override {
        return host_.setup.ranges;
    }
    std::expected<CaptureConfig, AudioError> default_input_config() override {
        return host_.setup.default_config;
    }
    std::expected<std::unique_ptr<InputStream>, AudioError> build_input_stream(
        const CaptureConfig&, InputCallback on_data, StreamErrorCallback on_error) override {
        {
            std::unique_lock lock(host_.mutex_);
            ++host_.waiting_;
            host_.released_.wait(lock, [&] { return !host_.held_; });
            --host_.waiting_;
        }
        if (host_.setup.build_error) return std::unexpected(*host_.setup.build_error);
        return std::make_unique<FakeStream>(host_, std::move(on_data), std::move(on_error));
    }

  private:
    FakeHost& host_;
};

inline std::unique_ptr<InputDevice> FakeHost::default_input_device() {
    ++devices;
    return std::make_unique<FakeDevice>(*this);
}

// How many threads of this process carry the name.
inline int count_threads_named(const std::string& name) {
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++n;
    }
    return n;
}

}  // namespace tirva::test
