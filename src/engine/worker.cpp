/*
 * Runs each queued job to its end before taking the next, so the typer needs no lock here and
 * texts are typed in queue order. A job can stop early without an error, when the clip holds too
 * little speech or the transcript is blank. A failure travels as a message from process to
 * run_job, which closes the job before it reports the error. The typer is kept between jobs and
 * dropped after a typing failure or an exception, so that the next job with text builds a new one.
 */
#include "engine/worker.hpp"

#include <chrono>
#include <exception>

#include "common/log.hpp"
#include "common/thread_name.hpp"
#include "common/utf8.hpp"
#include "engine/wav.hpp"

namespace tirva {
namespace {

constexpr std::size_t kFrameSamples = 480;  // 30 ms at 16 kHz

using Clock = std::chrono::steady_clock;

float frame_seconds(std::size_t frames) {
    return static_cast<float>(frames * 30) / 1000.0f;
}

// The fewest voiced frames whose seconds reach `min_voiced`; more than `frames` when the clip
// cannot have that many.
std::size_t frames_needed(float min_voiced, std::size_t frames) {
    // Tries counts through frame_seconds itself, so the result agrees with the later comparison
    // even where floats round. For 0.1 s it gives 4, as 3 frames are 0.09 s and 4 are 0.12 s; with
    // only 2 frames in the clip it stops at 3. A minimum of zero gives 0.
    std::size_t n = 0;
    while (n <= frames && min_voiced > frame_seconds(n)) ++n;
    return n;
}

long long elapsed_ms(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

class Worker {
  public:
    Worker(std::shared_ptr<Engine> engine, TyperFactory factory, Transcriber transcriber)
        : engine_(std::move(engine)),
          factory_(std::move(factory)),
          transcriber_(std::move(transcriber)) {}

    // A failure here is only logged, since process tries again once there is text to type.
    void create_typer_at_start() {
        try {
            auto created = make_typer();
            if (!created) log::warn(kEngineLog, "{}", to_string(created.error()));
        } catch (const std::exception& e) {
            log::warn(kEngineLog, "typer not created: {}", e.what());
        }
    }

    void run_job(Job job) {
        std::optional<std::string> failure;
        try {
            failure = process(job);
        } catch (const std::exception& e) {
            // The exception may have left the typer halfway through a text, so it is not used
            // again.
            typer_.reset();
            failure = e.what();
        } catch (...) {
            typer_.reset();
            failure = "unexpected failure";
        }
        // The temporary takes the audio and dies at once, so the clip is not held while the job is
        // closed.
        Samples().swap(job.samples);
        // Reached after success, skip and failure alike, so each job taken is finished once. The
        // error state is set after it and is thus the last thing a failed job leaves.
        engine_->finish_job();
        if (failure) {
            log::warn(kEngineLog, "dictation failed: {}", *failure);
            engine_->set_error_state(std::move(*failure));
        }
    }

  private:
    // On failure typer_ stays as it was; both callers run with it empty.
    std::expected<void, TypingError> make_typer() {
        auto created = factory_();
        if (!created) return std::unexpected(std::move(created.error()));
        typer_ = std::move(*created);
        return {};
    }

    void reached(JobStep step) const {
        if (const JobObserver& observer = engine_->job_observer()) observer(step);
    }

    // The job's steps up to typing; gives the failure message, if any.
    std::optional<std::string> process(const Job& job) {
        reached(JobStep::Taken);
        const float clip_seconds = static_cast<float>(job.samples.size()) / 16000.0f;

        // Past the frames that make the least speech, counting changes nothing but the time the
        // test takes; a clip with less is counted whole for its log line.
        const std::size_t enough =
            frames_needed(engine_->min_voiced_seconds(), job.samples.size() / kFrameSamples);
        // A 10 s clip has 160000 / 480 = 333 whole frames. Counting ends as soon as `enough` is
        // reached, so the result is a lower bound for clips with speech and exact for those
        // skipped below.
        auto voiced = count_voiced_frames(job.samples, engine_->detector_factory(), enough);
        if (!voiced) {
            log::warn(kEngineLog,
                      "voice-activity detector unavailable; uploading {:.1f}s clip untested",
                      clip_seconds);
        } else {
            const float voiced_seconds = frame_seconds(*voiced);
            if (engine_->min_voiced_seconds() > voiced_seconds) {
                log::info(kEngineLog, "no speech in {:.1f}s clip ({:.2f}s voiced); skipped",
                          clip_seconds, voiced_seconds);
                return std::nullopt;
            }
        }
        reached(JobStep::SpeechTested);

        // The time logged below covers building the WAV as well as the transcription.
        const auto t1 = Clock::now();
        std::vector<std::uint8_t> wav = encode_wav(job.samples);
        reached(JobStep::WavBuilt);
        auto transcript = transcriber_(std::move(wav));
        reached(JobStep::Transcribed);
        if (!transcript) return to_string(transcript.error());
        log::info(kEngineLog, "transcribed {:.1f}s of audio into {} chars in {} ms", clip_seconds,
                  utf8::count_scalars(*transcript), elapsed_ms(t1));

        std::string_view trimmed = utf8::trim_white_space(*transcript);
        if (trimmed.empty()) return std::nullopt;

        // Empty when creation failed at the start or an earlier job dropped the typer.
        if (!typer_) {
            if (auto created = make_typer(); !created) return to_string(created.error());
        }
        std::string text(trimmed);
        // The space keeps the next dictation from running into this one.
        text.push_back(' ');
        // A plain pointer is enough during type_text, as engine_ keeps the engine alive.
        std::function<void()> before_each = [engine = engine_.get()] {
            engine->wait_until_not_recording();
        };
        auto typed = typer_->type_text(text, before_each);
        if (!typed) {
            typer_.reset();
            return to_string(typed.error());
        }
        log::info(kEngineLog, "typed {} ms after release", elapsed_ms(job.released_at));
        return std::nullopt;
    }

    std::shared_ptr<Engine> engine_;
    TyperFactory factory_;
    Transcriber transcriber_;
    std::unique_ptr<Typer> typer_;
};

}  // namespace

std::optional<std::size_t> count_voiced_frames(std::span<const std::int16_t> samples,
                                               const DetectorFactory& factory, std::size_t enough) {
    // An empty factory selects the real detector, while a factory that returns an empty handle
    // counts as no detector.
    FvadHandle detector = factory ? factory() : FvadHandle(fvad_new());
    if (!detector) return std::nullopt;
    fvad_set_sample_rate(detector.get(), 16000);
    fvad_set_mode(detector.get(), 3);
    std::size_t voiced = 0;
    // With 1000 samples, frames start at 0 and 480 and the last 40 samples are left out. If
    // `enough` is 0, no frame is classified.
    for (std::size_t start = 0; voiced < enough && start + kFrameSamples <= samples.size();
         start += kFrameSamples) {
        // An error result of -1 counts as not voiced.
        if (fvad_process(detector.get(), samples.data() + start, kFrameSamples) == 1) ++voiced;
    }
    return voiced;
}

void dictation_worker(Receiver<Job> jobs, std::shared_ptr<Engine> engine,
                      TyperFactory typer_factory, Transcriber transcriber) {
    set_thread_name("tirva-worker");
    Worker worker(std::move(engine), std::move(typer_factory), std::move(transcriber));
    // Done before the first job is awaited, so a problem shows in the log early and the first text
    // need not wait for the typer.
    worker.create_typer_at_start();
    while (auto job = jobs.recv()) worker.run_job(std::move(*job));
}

}  // namespace tirva
