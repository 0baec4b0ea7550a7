// The dictation engine: turns hotkey events into recordings, cuts finished recordings into jobs
// for the worker thread and keeps the one dictation status, pushed to a status callback.
//
// Threads: on_hotkey runs on the hotkey watcher's thread; one timer thread per recording enforces
// the maximum length; the worker ("tirva-worker") finishes jobs and may wait in
// wait_until_not_recording; anything may read current_state and microphone_error.
// Locks: the recorder lock is never held together with the state lock; the status callback runs
// under the state lock; the microphone-error and recording-done locks are innermost.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/channel.hpp"
#include "engine/errors.hpp"
#include "engine/fvad.hpp"

namespace tirva {

inline constexpr std::string_view kEngineLog = "tirva_lib::engine";

struct Status {
    enum class Kind { Idle, Listening, Transcribing, Error };
    Kind kind = Kind::Idle;
    std::string message;  // Error only

    static Status idle() { return {Kind::Idle, {}}; }
    static Status listening() { return {Kind::Listening, {}}; }
    static Status transcribing() { return {Kind::Transcribing, {}}; }
    static Status error(std::string message) { return {Kind::Error, std::move(message)}; }
    bool operator==(const Status&) const = default;
};

using Samples = std::vector<std::int16_t>;

// The microphone, as the engine uses it. Every call is made under the engine's recorder lock.
class Recorder {
  public:
    virtual ~Recorder() = default;
    // Called only when is_recording() is false; may block while the device opens.
    virtual std::expected<void, CaptureError> start() = 0;
    // Called only when is_recording() is true: the recording as 16 kHz mono samples.
    virtual std::expected<Samples, CaptureError> stop() = 0;
    virtual bool is_recording() = 0;
};

// Types text into the focused application. `before_each` is called before each character the
// typer types itself, and once before handing text to an external program.
class Typer {
  public:
    virtual ~Typer() = default;
    virtual std::expected<void, TypingError> type_text(
        std::string_view text, const std::function<void()>& before_each) = 0;
};

using Transcriber = std::function<std::expected<std::string, ApiError>(std::vector<std::uint8_t>)>;
using StatusCallback = std::function<void(Status)>;
using TyperFactory = std::function<std::expected<std::unique_ptr<Typer>, TypingError>()>;

struct Job {
    Samples samples;
    std::chrono::steady_clock::time_point released_at;
};

// The steps of every job, in order, as the worker reaches them: taken from the queue, speech
// tested, WAV clip built, transcriber returned.
enum class JobStep { Taken, SpeechTested, WavBuilt, Transcribed };
using JobObserver = std::function<void(JobStep)>;

struct EngineParams {
    float min_clip_seconds = 0.3f;
    float max_recording_seconds = 300.0f;
    float min_voiced_seconds = 0.3f;
    // Creates the worker's voice-activity detector; the WebRTC detector when empty.
    DetectorFactory detector_factory;
    // Told of each step of every job, on the worker's thread; only measurements set it.
    JobObserver job_observer;
};

class Engine : public std::enable_shared_from_this<Engine> {
  public:
    Engine(Sender<Job> jobs, StatusCallback on_status, std::unique_ptr<Recorder> recorder,
           EngineParams params);

    void on_hotkey(HotkeyEvent event);
    void stop_and_submit();
    std::optional<Samples> stop_recorder();
    void back_to_idle();
    void set_error_state(std::string message);
    Status current_state();
    std::optional<std::string> microphone_error();
    void wait_until_not_recording();

    // The worker's end of a job: one pending job fewer, derived status published.
    void finish_job();

    float min_clip_seconds() const { return params_.min_clip_seconds; }
    float max_recording_seconds() const { return params_.max_recording_seconds; }
    float min_voiced_seconds() const { return params_.min_voiced_seconds; }
    const DetectorFactory& detector_factory() const { return params_.detector_factory; }
    const JobObserver& job_observer() const { return params_.job_observer; }

  private:
    friend void max_length_timer(std::uint64_t, std::weak_ptr<Engine>,
                                 std::chrono::duration<float>);

    struct State {
        Status status;
        std::size_t pending_jobs = 0;
        bool recording = false;
    };

    void on_press();
    void on_cancel();
    // Caller holds state_mutex_.
    void publish_derived_locked();
    void set_recording_done(bool done);

    Sender<Job> job_sender_;
    std::shared_ptr<const StatusCallback> on_status_;
    std::mutex recorder_mutex_;
    std::unique_ptr<Recorder> recorder_;
    std::mutex state_mutex_;
    State state_;
    std::atomic<std::uint64_t> recording_session_{0};
    std::mutex microphone_error_mutex_;
    std::optional<std::string> microphone_error_;
    std::mutex recording_done_mutex_;
    std::condition_variable recording_done_changed_;
    bool recording_done_ = true;
    const EngineParams params_;
};

// Creates the engine and starts its worker thread ("tirva-worker"); stops the program with
// "start worker thread" when that thread cannot be started.
std::shared_ptr<Engine> start_engine(std::unique_ptr<Recorder> recorder, StatusCallback on_status,
                                     TyperFactory typer_factory, Transcriber transcriber,
                                     EngineParams params = {});

// Body of the per-recording timer thread: after `duration`, submits the recording `session` if
// it is still the one in progress.
void max_length_timer(std::uint64_t session, std::weak_ptr<Engine> engine,
                      std::chrono::duration<float> duration);

}  // namespace tirva
