// The microphone recorder: the engine's `Recorder` over the audio input layer. Every recording
// gets its own "tirva-mic" thread, which opens and starts the stream of the default input
// device, reports Ready or Failed to the starter, passes the level to the `LevelCallback` every
// 33 ms, and closes the stream when told to stop (or when the recorder lets go of it). The
// layer's own capture thread runs the data callbacks, which fill the recording buffer and the
// level cell. The recorder itself has no lock: the engine calls it under its recorder lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "audio/capture/audio_input.hpp"
#include "audio/dsp/input_callbacks.hpp"
#include "common/channel.hpp"
#include "engine/engine.hpp"
#include "engine/errors.hpp"

namespace tirva {

inline constexpr std::string_view kCaptureLog = "tirva_lib::audio::capture";
// How long a start waits for the capture thread to open the device.
inline constexpr std::chrono::seconds kStartTimeout{3};
// The pace at which the level goes out while recording.
inline constexpr std::chrono::milliseconds kLevelInterval{33};

// Takes the microphone level, 0 to 1. Called on the "tirva-mic" thread of each recording.
using LevelCallback = std::function<void(float)>;

// The capture thread's one message to the starter.
struct StartReport {
    struct Ready {
        std::uint32_t sample_rate;
    };
    struct Failed {
        std::string text;
    };
    std::variant<Ready, Failed> outcome;
};

struct StopSignal {};

// The recording in progress.
struct ActiveCapture {
    // The only sender: releasing it also tells the thread to stop.
    Sender<StopSignal> stop_sender;
    std::thread thread;
    std::shared_ptr<SampleBuffer> samples;
    std::uint32_t sample_rate;
};

class MicRecorder final : public Recorder {
  public:
    MicRecorder(LevelCallback on_level, std::shared_ptr<AudioHost> host);
    // A recording still in progress is let go (drop_active_capture): its samples are lost.
    ~MicRecorder() override;
    MicRecorder(const MicRecorder&) = delete;
    MicRecorder& operator=(const MicRecorder&) = delete;

    // Starts a recording; success at once while one is in progress. Blocks until the device
    // is open, at most kStartTimeout.
    std::expected<void, CaptureError> start_capture();
    // Ends the recording and gives it as 16 kHz mono samples; NotRecording when idle.
    std::expected<Samples, CaptureError> stop_capture();
    bool is_capturing() const { return active_.has_value(); }

    std::expected<void, CaptureError> start() override { return start_capture(); }
    std::expected<Samples, CaptureError> stop() override { return stop_capture(); }
    bool is_recording() override { return is_capturing(); }

  private:
    std::optional<ActiveCapture> active_;
    std::shared_ptr<const LevelCallback> on_level_;
    std::shared_ptr<AudioHost> host_;
};

// The recorder of the default ALSA capture device, idle. `on_level` receives the level of every
// recording about every 33 ms on that recording's capture thread; it must not block for long.
// The setup step makes one and hands it to the engine as its Recorder.
std::unique_ptr<MicRecorder> new_mic_recorder(LevelCallback on_level);

// ---- The steps of a recording, exposed for the tests.

// The configuration a recording opens the device with: the first listed range that can do
// mono 16 kHz in F32 or I16, else the device's default configuration.
std::expected<CaptureConfig, AudioError> choose_capture_config(InputDevice& device);

struct OpenedStream {
    std::unique_ptr<InputStream> stream;
    std::uint32_t sample_rate;
};

// Opens, wires and starts the default input device's stream; the failure as the user's text.
std::expected<OpenedStream, std::string> open_input_stream(
    AudioHost& host, std::shared_ptr<SampleBuffer> samples,
    std::shared_ptr<std::atomic<float>> level);

// The error callback of every stream: a warning, nothing more.
void on_stream_error(const AudioError& error);

// Body of "tirva-mic".
void capture_thread(Sender<StartReport> report, Receiver<StopSignal> stop,
                    std::shared_ptr<SampleBuffer> samples,
                    std::shared_ptr<const LevelCallback> on_level, std::shared_ptr<AudioHost> host);

// Lets a recording go without waiting: the thread notices within one level interval, closes
// its stream and ends by itself.
void drop_active_capture(ActiveCapture capture);

}  // namespace tirva
