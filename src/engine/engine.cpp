/*
 * Turns hotkey events into recordings and queues finished ones as jobs for the worker, deriving
 * one status from a recording flag and a count of pending jobs. A press starts the recorder and a
 * timer thread; a release or the timer takes the samples out through stop_recorder and sends them
 * on, while a cancel drops them. The recorder is used under recorder_mutex_ and the status under
 * state_mutex_, one after the other and never nested. finish_job closes the cycle by lowering the
 * count.
 */
#include "engine/engine.hpp"

#include <system_error>
#include <thread>

#include "common/log.hpp"
#include "engine/worker.hpp"

namespace tirva {
namespace {

// Relies on the recorder's 16 kHz mono format: 4000 samples give 0.25 s.
float clip_seconds(std::size_t samples) {
    return static_cast<float>(samples) / 16000.0f;
}

}  // namespace

Engine::Engine(Sender<Job> jobs, StatusCallback on_status, std::unique_ptr<Recorder> recorder,
               EngineParams params)
    : job_sender_(std::move(jobs)),
      on_status_(std::make_shared<const StatusCallback>(std::move(on_status))),
      recorder_(std::move(recorder)),
      params_(std::move(params)) {}

// Recording outranks pending jobs: a press while one job waits shows Listening, the release shows
// Transcribing, and Idle returns once the count is 0. The callback runs with state_mutex_ held, so
// calling current_state from it would deadlock.
void Engine::publish_derived_locked() {
    Status::Kind derived = state_.recording          ? Status::Kind::Listening
                           : state_.pending_jobs > 0 ? Status::Kind::Transcribing
                                                     : Status::Kind::Idle;
    // A stored Error never equals a derived status, so it is always replaced.
    if (state_.status.kind == derived) return;
    state_.status = Status{derived, {}};
    (*on_status_)(state_.status);
}

void Engine::set_recording_done(bool done) {
    {
        std::lock_guard lock(recording_done_mutex_);
        recording_done_ = done;
    }
    recording_done_changed_.notify_all();
}

void Engine::on_hotkey(HotkeyEvent event) {
    switch (event) {
        case HotkeyEvent::Pressed:
            on_press();
            break;
        case HotkeyEvent::Released:
            stop_and_submit();
            break;
        default:
            on_cancel();
            break;
    }
}

void Engine::on_press() {
    std::uint64_t session;
    std::chrono::steady_clock::time_point t0;
    {
        std::unique_lock recorder_lock(recorder_mutex_);
        // A repeated press during a recording changes nothing, so neither the session number nor
        // the timer restarts.
        if (recorder_->is_recording()) return;
        t0 = std::chrono::steady_clock::now();
        auto started = recorder_->start();
        if (!started) {
            // Released first because set_error_state takes the state lock, which must not be held
            // together with this one.
            recorder_lock.unlock();
            std::string text = to_string(started.error());
            log::error(kEngineLog, "{}", text);
            {
                std::lock_guard lock(microphone_error_mutex_);
                microphone_error_ = text;
            }
            set_error_state(std::move(text));
            return;
        }
        {
            std::lock_guard lock(microphone_error_mutex_);
            // A failed start stays readable through microphone_error until a later start succeeds.
            microphone_error_.reset();
        }
        // Set under the recorder lock, as in stop_recorder, so the flag changes in the same order
        // as the recorder. Otherwise a quick stop could be overwritten by this false and leave
        // waiters blocked.
        set_recording_done(false);
        // fetch_add returns the old value, so the first recording is session 1.
        session = recording_session_.fetch_add(1) + 1;
    }
    {
        std::lock_guard lock(state_mutex_);
        state_.recording = true;
        publish_derived_locked();
    }
    auto opened = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - t0);
    log::info(kEngineLog, "listening (microphone opened in {} ms)", opened.count());

    // The timer gets a weak pointer, so its long sleep does not keep the engine alive. If no
    // thread can be created, the recording goes on without a limit.
    try {
        std::thread(max_length_timer, session, weak_from_this(),
                    std::chrono::duration<float>(params_.max_recording_seconds))
            .detach();
    } catch (const std::system_error& e) {
        log::warn(kEngineLog, "maximum recording length not enforced: {}", e.what());
    }
}

void Engine::on_cancel() {
    if (!stop_recorder()) return;
    log::info(kEngineLog, "hotkey used in a shortcut; recording discarded");
    back_to_idle();
}

// Empty means there is nothing to submit: either no recording ran, or stopping failed and the
// error is already published. On success state_.recording is still set, and the caller must clear
// it.
std::optional<Samples> Engine::stop_recorder() {
    std::expected<Samples, CaptureError> stopped;
    {
        std::lock_guard recorder_lock(recorder_mutex_);
        if (!recorder_->is_recording()) return std::nullopt;
        stopped = recorder_->stop();
        // Also done when stop() failed, so that waiters wake in either case.
        set_recording_done(true);
    }
    if (stopped) return std::move(*stopped);

    std::string text = to_string(stopped.error());
    log::error(kEngineLog, "{}", text);
    // The order matters: set_error_state ignores errors while the recording flag is set, and a
    // derived status published afterwards would replace the error.
    back_to_idle();
    set_error_state(std::move(text));
    return std::nullopt;
}

void Engine::stop_and_submit() {
    // Taken before the recorder stops, so the time needed for stopping counts as part of the delay
    // after release.
    auto released_at = std::chrono::steady_clock::now();
    auto samples = stop_recorder();
    if (!samples) return;

    float seconds = clip_seconds(samples->size());
    if (seconds < params_.min_clip_seconds) {
        log::info(kEngineLog, "{:.2f}s is too short; ignored", seconds);
        back_to_idle();
        return;
    }
    // The job is counted and the recording marked over in one step, before the job is sent:
    // a worker that finished it at once would otherwise find the recording flag still set and
    // drop the job's error as if it belonged to a newer recording.
    {
        std::lock_guard lock(state_mutex_);
        ++state_.pending_jobs;
        state_.recording = false;
        publish_derived_locked();
    }
    // The worker lives as long as the engine, so this cannot fail; if it ever did, the job is
    // gone and its count stays pending.
    (void)job_sender_.send(Job{std::move(*samples), released_at});
}

void Engine::back_to_idle() {
    std::lock_guard lock(state_mutex_);
    state_.recording = false;
    publish_derived_locked();
}

void Engine::set_error_state(std::string message) {
    std::lock_guard lock(state_mutex_);
    // An error from an earlier job must not hide the Listening status of a running recording.
    if (state_.recording) return;
    state_.status = Status::error(std::move(message));
    (*on_status_)(state_.status);
}

Status Engine::current_state() {
    std::lock_guard lock(state_mutex_);
    return state_.status;
}

std::optional<std::string> Engine::microphone_error() {
    std::lock_guard lock(microphone_error_mutex_);
    return microphone_error_;
}

void Engine::wait_until_not_recording() {
    std::unique_lock lock(recording_done_mutex_);
    // The flag starts out true, so a wait before the first recording returns at once; the
    // predicate also covers spurious wakeups.
    recording_done_changed_.wait(lock, [&] { return recording_done_; });
}

void Engine::finish_job() {
    std::lock_guard lock(state_mutex_);
    // The guard keeps the unsigned count from wrapping around at 0. Publishing replaces a stored
    // Error, so an error meant to stay visible has to be set after this call.
    if (state_.pending_jobs > 0) --state_.pending_jobs;
    publish_derived_locked();
}

void max_length_timer(std::uint64_t session, std::weak_ptr<Engine> weak,
                      std::chrono::duration<float> duration) {
    std::this_thread::sleep_for(duration);
    auto engine = weak.lock();
    if (!engine) return;
    // A different number means a newer recording has begun, which has its own timer.
    if (engine->recording_session_.load() != session) return;
    {
        std::lock_guard lock(engine->state_mutex_);
        // Stopping does not change the session number: if session 3 ended by release and none
        // followed, the number still matches and only this flag shows that it is over.
        if (!engine->state_.recording) return;
    }
    log::info(kEngineLog, "maximum length reached");
    engine->stop_and_submit();
}

std::shared_ptr<Engine> start_engine(std::unique_ptr<Recorder> recorder, StatusCallback on_status,
                                     TyperFactory typer_factory, Transcriber transcriber,
                                     EngineParams params) {
    auto [sender, receiver] = make_channel<Job>();
    // Shared ownership is required, since on_press calls weak_from_this for the timer.
    auto engine = std::make_shared<Engine>(std::move(sender), std::move(on_status),
                                           std::move(recorder), std::move(params));
    try {
        std::thread(dictation_worker, std::move(receiver), engine, std::move(typer_factory),
                    std::move(transcriber))
            .detach();
    } catch (const std::system_error& e) {
        log::fatal("start worker thread", e.what());
    }
    return engine;
}

}  // namespace tirva
