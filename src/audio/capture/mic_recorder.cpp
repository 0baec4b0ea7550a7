/*
 * Records the microphone on one thread per recording and hands the result back as 16 kHz samples.
 * Starting creates the sample buffer and two channels, one for the thread's report and one for the
 * stop signal, then waits for the report. The thread opens and plays the stream, whose callbacks
 * work on the shared buffer and level while the thread passes the level on. Stopping signals the
 * thread, joins it and only then takes the samples. Shared ownership lets a thread that was let go
 * finish after its recorder is gone.
 */
#include "audio/capture/mic_recorder.hpp"

#include <system_error>
#include <utility>

#include "audio/capture/alsa_input.hpp"
#include "audio/dsp/samples.hpp"
#include "common/log.hpp"
#include "common/thread_name.hpp"

namespace tirva {
namespace {

// 90 s at 16 kHz: an ordinary dictation never makes the buffer grow while it records.
constexpr std::size_t kInitialRoom = 1'440'000;

// The data callback for a format, or nothing when recordings cannot use that format.
std::optional<InputCallback> data_callback(SampleFormat format, std::shared_ptr<InputState> s) {
    // Each callback holds a share of the state, so the state lives as long as the stream that owns
    // the callback. Formats without a case here, such as I24, make open_input_stream fail with a
    // text that names them.
    switch (format) {
        case SampleFormat::I16:
            return InputCallback{[s](std::span<const std::int16_t> d) { on_input_i16(*s, d); }};
        case SampleFormat::I32:
            return InputCallback{[s](std::span<const std::int32_t> d) { on_input_i32(*s, d); }};
        case SampleFormat::U8:
            return InputCallback{[s](std::span<const std::uint8_t> d) { on_input_u8(*s, d); }};
        case SampleFormat::U16:
            return InputCallback{[s](std::span<const std::uint16_t> d) { on_input_u16(*s, d); }};
        case SampleFormat::F32:
            return InputCallback{[s](std::span<const float> d) { on_input_f32(*s, d); }};
        case SampleFormat::F64:
            return InputCallback{[s](std::span<const double> d) { on_input_f64(*s, d); }};
        default:
            return std::nullopt;
    }
}

}  // namespace

// The level callback is kept behind a shared pointer because a detached capture thread may still
// call it after the recorder has been destroyed.
MicRecorder::MicRecorder(LevelCallback on_level, std::shared_ptr<AudioHost> host)
    : on_level_(std::make_shared<const LevelCallback>(std::move(on_level))),
      host_(std::move(host)) {}

MicRecorder::~MicRecorder() {
    if (active_) drop_active_capture(std::move(*active_));
}

std::unique_ptr<MicRecorder> new_mic_recorder(LevelCallback on_level) {
    return std::make_unique<MicRecorder>(std::move(on_level), alsa_host());
}

// The recording becomes active only when the thread reports Ready. On failure or timeout `active_`
// stays empty, so a later call can try again with a new buffer and new channels.
std::expected<void, CaptureError> MicRecorder::start_capture() {
    if (active_) return {};

    auto samples = std::make_shared<SampleBuffer>();
    samples->samples.reserve(kInitialRoom);
    auto [stop_sender, stop_receiver] = make_channel<StopSignal>();
    auto [report_sender, report_receiver] = make_channel<StartReport>();

    std::thread thread;
    try {
        // The thread gets its own shares of the buffer, the level callback and the host, and no
        // pointer to the recorder. The stop sender stays behind, so dropping it is enough to end
        // the thread.
        thread = std::thread([report = std::move(report_sender), stop = std::move(stop_receiver),
                              samples, on_level = on_level_, host = host_]() mutable {
            try {
                capture_thread(std::move(report), std::move(stop), std::move(samples),
                               std::move(on_level), std::move(host));
            } catch (...) {
                // The stream has been closed by the unwinding; the recording stays usable.
            }
        });
    } catch (const std::system_error& e) {
        return std::unexpected(CaptureError::stream(e.code().message()));
    }

    // This bounds the caller's wait, not the opening of the device, which may still be going on
    // when the timeout is over.
    auto report = report_receiver.recv_timeout(kStartTimeout);
    if (report) {
        if (auto* ready = std::get_if<StartReport::Ready>(&report->outcome)) {
            active_.emplace(ActiveCapture{std::move(stop_sender), std::move(thread),
                                          std::move(samples), ready->sample_rate});
            return {};
        }
    }
    // A thread still opening the device goes on by itself: its report goes nowhere and its
    // first wait finds the stop channel closed.
    thread.detach();
    // A report that gets this far holds Failed, since Ready returned above; without a report the
    // generic text is used.
    if (report) {
        return std::unexpected(
            CaptureError::stream(std::get<StartReport::Failed>(report->outcome).text));
    }
    return std::unexpected(CaptureError::stream("microphone did not start"));
}

std::expected<Samples, CaptureError> MicRecorder::stop_capture() {
    if (!active_) return std::unexpected(CaptureError::not_recording());
    // Moved out and cleared before the join, so the recorder already counts as idle whatever
    // happens in the steps that follow.
    ActiveCapture capture = std::move(*active_);
    active_.reset();

    (void)capture.stop_sender.send(StopSignal{});
    // Waits until the stream is closed, because the thread destroys it before ending.
    capture.thread.join();

    // The stream was destroyed before the thread ended, so nothing writes here any more.
    std::vector<float> recorded;
    {
        std::lock_guard lock(capture.samples->mutex);
        // Swapping takes the whole recording without copying it; 90 s at 16 kHz is 5.76 MB of
        // floats.
        recorded.swap(capture.samples->samples);
    }
    // The rate is the one the device was opened with: 16,000 Hz when the preferred range was
    // found, otherwise for example 48,000 Hz.
    return resample_to_16k(std::move(recorded), capture.sample_rate);
}

// The first match wins, not the best-ranked one: if mono I16 is listed before mono F32 and both
// cover 16,000 Hz, I16 is taken. A range of 8,000 to 48,000 Hz qualifies, one of 44,100 to 48,000
// Hz does not.
std::expected<CaptureConfig, AudioError> choose_capture_config(InputDevice& device) {
    // A failed listing is no reason to give up: the default configuration may still do.
    if (auto ranges = device.supported_input_configs()) {
        for (const FormatRange& r : *ranges) {
            if (r.channels == 1 && r.min_rate <= 16000 && r.max_rate >= 16000 &&
                (r.format == SampleFormat::F32 || r.format == SampleFormat::I16)) {
                return CaptureConfig{1, 16000, r.format};
            }
        }
    }
    return device.default_input_config();
}

std::expected<OpenedStream, std::string> open_input_stream(
    AudioHost& host, std::shared_ptr<SampleBuffer> samples,
    std::shared_ptr<std::atomic<float>> level) {
    std::unique_ptr<InputDevice> device = host.default_input_device();
    auto config = choose_capture_config(*device);
    if (!config) return std::unexpected(config.error().text());

    // Built after the configuration is known, since the level meter depends on its channel count
    // and rate.
    auto state = std::make_shared<InputState>(
        InputState{new_level_meter(config->channels, config->sample_rate), std::move(samples),
                   std::move(level)});
    auto callback = data_callback(config->format, std::move(state));
    if (!callback) {
        return std::unexpected(
            fmt::format("unsupported sample format {}", sample_format_name(config->format)));
    }
    auto stream = device->build_input_stream(*config, std::move(*callback), on_stream_error);
    if (!stream) return std::unexpected(stream.error().text());
    // If play() fails, the local stream is destroyed on return, which also ends its thread and
    // closes the device.
    if (auto played = (*stream)->play(); !played) return std::unexpected(played.error().text());
    return OpenedStream{std::move(*stream), config->sample_rate};
}

void on_stream_error(const AudioError& error) {
    log::warn(kCaptureLog, "microphone stream error: {}", error.text());
}

// Sends exactly one report unless an exception cuts it short: Failed and then the end, or Ready
// and then the level loop. Ready goes out only after play() has succeeded.
void capture_thread(Sender<StartReport> report, Receiver<StopSignal> stop,
                    std::shared_ptr<SampleBuffer> samples,
                    std::shared_ptr<const LevelCallback> on_level,
                    std::shared_ptr<AudioHost> host) {
    set_thread_name("tirva-mic");
    // An atomic cell shared with the data callbacks, so the level can be read without a lock.
    // Relaxed order suffices, as the value announces no other data.
    auto level = std::make_shared<std::atomic<float>>(0.0f);

    auto opened = open_input_stream(*host, std::move(samples), level);
    if (!opened) {
        (void)report.send(StartReport{StartReport::Failed{std::move(opened.error())}});
        return;
    }
    (void)report.send(StartReport{StartReport::Ready{opened->sample_rate}});

    // Both a stop message and a closed channel (the recorder let go) end the recording.
    for (;;) {
        auto message = stop.recv_timeout(kLevelInterval);
        // A timeout is the normal case and leads on to the level callback, so the first level goes
        // out about 33 ms after the start. The error is looked at only when there is no message.
        if (message || message.error() == RecvError::Closed) break;
        (*on_level)(level->load(std::memory_order_relaxed));
    }
    // Closes the stream before this thread ends, which is what allows stop_capture to use the
    // samples after its join.
    opened->stream.reset();
}

// Takes the capture by value so that its stop sender is destroyed with it, closing the channel.
// The detach must come first, because destroying a std::thread that is still joinable ends the
// program.
void drop_active_capture(ActiveCapture capture) {
    capture.thread.detach();
    // The stop sender, the last one, goes with `capture`.
}

}  // namespace tirva
