/*
 * Captures audio through ALSA behind the host, device and stream interfaces. The device opens a
 * PCM for each query or build and narrows a hardware parameter space, either to list ranges or to
 * fix one configuration. A built stream takes over the PCM and starts a thread that sleeps until
 * play() starts the device, then alternates non-blocking reads, the data callback and poll(). The
 * playing and stopping flags share one mutex and condition variable; an eventfd supplies the
 * wake-up that reaches the thread inside poll(). Destruction sets the stop flag, signals both,
 * joins the thread and only then closes the PCM.
 */
#include "audio/capture/alsa_input.hpp"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "common/handles.hpp"

namespace tirva {
namespace {

constexpr const char* kDeviceName = "default";
// Devices that claim any channel count (plugins) would otherwise list millions of ranges.
constexpr unsigned kMaxListedChannels = 32;
// Both times are in microseconds: a 100 ms buffer in 20 ms periods. At 48,000 Hz that asks for
// 4,800 frames of buffer and 960 frames per period, so about five periods may pile up before
// samples are lost.
constexpr unsigned kBufferTimeUs = 100'000;
constexpr unsigned kPeriodTimeUs = 20'000;

using Pcm = Handle<snd_pcm_t, snd_pcm_close>;
using HwParams = Handle<snd_pcm_hw_params_t, snd_pcm_hw_params_free>;

// This order shows in the result of list_ranges, and default_config_from breaks ties by it, so
// reordering entries can change which configuration is picked.
constexpr SampleFormat kListingOrder[] = {SampleFormat::I8,  SampleFormat::I16, SampleFormat::I24,
                                          SampleFormat::I32, SampleFormat::I64, SampleFormat::U8,
                                          SampleFormat::U16, SampleFormat::U24, SampleFormat::U32,
                                          SampleFormat::U64, SampleFormat::F32, SampleFormat::F64};

// Gives SND_PCM_FORMAT_UNKNOWN for a format that ALSA lacks. Callers test for that value: the
// listing skips the format and the stream builder refuses it.
snd_pcm_format_t to_alsa(SampleFormat f) {
    switch (f) {
        case SampleFormat::I8:
            return SND_PCM_FORMAT_S8;
        case SampleFormat::I16:
            return SND_PCM_FORMAT_S16;
        case SampleFormat::I24:
            return SND_PCM_FORMAT_S24;
        case SampleFormat::I32:
            return SND_PCM_FORMAT_S32;
        case SampleFormat::U8:
            return SND_PCM_FORMAT_U8;
        case SampleFormat::U16:
            return SND_PCM_FORMAT_U16;
        case SampleFormat::U24:
            return SND_PCM_FORMAT_U24;
        case SampleFormat::U32:
            return SND_PCM_FORMAT_U32;
        case SampleFormat::F32:
            return SND_PCM_FORMAT_FLOAT;
        case SampleFormat::F64:
            return SND_PCM_FORMAT_FLOAT64;
        case SampleFormat::I64:
        case SampleFormat::U64:
            break;  // ALSA has no 64-bit integer samples
    }
    return SND_PCM_FORMAT_UNKNOWN;
}

// The result has no value type, so the same helper can end functions that return different
// std::expected types.
std::unexpected<AudioError> fail(std::string_view function, int err) {
    return std::unexpected(AudioError::from_alsa(function, err));
}

// Non-blocking mode acts twice: a device in use makes the open fail at once instead of waiting,
// and later reads return -EAGAIN when no frames are ready, which read_loop relies on.
std::expected<Pcm, AudioError> open_pcm() {
    snd_pcm_t* raw = nullptr;
    if (int err = snd_pcm_open(&raw, kDeviceName, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
        err < 0) {
        return fail("snd_pcm_open", err);
    }
    return Pcm(raw);
}

std::expected<HwParams, AudioError> new_hw_params() {
    snd_pcm_hw_params_t* raw = nullptr;
    if (int err = snd_pcm_hw_params_malloc(&raw); err < 0) {
        return fail("snd_pcm_hw_params_malloc", err);
    }
    return HwParams(raw);
}

// Setting a parameter narrows the space in place and cannot be undone, so each trial value needs a
// copy of its own. A failed allocation comes back as the error.
std::expected<HwParams, AudioError> copy_of(const HwParams& from) {
    auto to = new_hw_params();
    if (to) snd_pcm_hw_params_copy(to->get(), from.get());
    return to;
}

// Everything the device offers for interleaved reads.
std::expected<HwParams, AudioError> any_params(snd_pcm_t* pcm) {
    auto hw = new_hw_params();
    if (!hw) return hw;
    if (int err = snd_pcm_hw_params_any(pcm, hw->get()); err < 0) {
        return fail("snd_pcm_hw_params_any", err);
    }
    if (int err = snd_pcm_hw_params_set_access(pcm, hw->get(), SND_PCM_ACCESS_RW_INTERLEAVED);
        err < 0) {
        return fail("snd_pcm_hw_params_set_access", err);
    }
    return hw;
}

// Walks formats, then channel counts, and reads the rate limits that remain once both are fixed.
// Formats and channel counts that the device refuses are skipped; only a failure to set up or copy
// the parameters ends the listing with an error. An empty list is a valid result.
std::expected<std::vector<FormatRange>, AudioError> list_ranges(snd_pcm_t* pcm) {
    auto hw = any_params(pcm);
    if (!hw) return std::unexpected(hw.error());
    std::vector<FormatRange> ranges;
    for (SampleFormat format : kListingOrder) {
        snd_pcm_format_t alsa_format = to_alsa(format);
        if (alsa_format == SND_PCM_FORMAT_UNKNOWN) continue;
        if (snd_pcm_hw_params_test_format(pcm, hw->get(), alsa_format) < 0) continue;
        // Fixing the format on the shared space would make the test of every following format
        // fail, so the narrowing happens on a copy.
        auto with_format = copy_of(*hw);
        if (!with_format) return std::unexpected(with_format.error());
        snd_pcm_hw_params_set_format(pcm, with_format->get(), alsa_format);
        unsigned lo = 0, hi = 0;
        snd_pcm_hw_params_get_channels_min(with_format->get(), &lo);
        snd_pcm_hw_params_get_channels_max(with_format->get(), &hi);
        // The limits are clamped to 1 through 32: a device reporting 0 to 10,000 channels is tried
        // for 1 to 32, and one whose minimum is above 32 adds nothing. The clamp also keeps the
        // cast to 16 bits below lossless.
        for (unsigned channels = std::max(lo, 1u); channels <= std::min(hi, kMaxListedChannels);
             ++channels) {
            auto fixed = copy_of(*with_format);
            if (!fixed) return std::unexpected(fixed.error());
            // A device may support 2 and 8 channels but not 3, so a count inside the limits can
            // still be refused.
            if (snd_pcm_hw_params_set_channels(pcm, fixed->get(), channels) < 0) continue;
            unsigned min_rate = 0, max_rate = 0;
            int dir = 0;
            snd_pcm_hw_params_get_rate_min(fixed->get(), &min_rate, &dir);
            snd_pcm_hw_params_get_rate_max(fixed->get(), &max_rate, &dir);
            ranges.push_back({static_cast<std::uint16_t>(channels), min_rate, max_rate, format});
        }
    }
    return ranges;
}

// Owns the PCM, the wake-up descriptor and the thread that reads. Before play() the thread waits
// on the condition variable, afterwards in read_loop. The callbacks run on that thread, so
// destroying the stream from inside one would make the thread join itself.
class AlsaStream final : public InputStream {
  public:
    AlsaStream(Pcm pcm, snd_pcm_uframes_t period, unsigned channels, InputCallback on_data,
               StreamErrorCallback on_error, UniqueFd wake)
        : pcm_(std::move(pcm)),
          period_(period),
          channels_(channels),
          on_data_(std::move(on_data)),
          on_error_(std::move(on_error)),
          wake_(std::move(wake)) {}

    // Separate from the constructor so that a failure to create the thread is a value.
    std::expected<void, AudioError> spawn() {
        try {
            // The thread captures `this`, so the stream must stay at one address until the join;
            // build_input_stream places it on the heap before calling spawn().
            thread_ = std::thread([this] { run(); });
            // Named at once: until then it carries the name of the thread that built the stream.
            pthread_setname_np(thread_.native_handle(), "tirva-audio");
        } catch (const std::system_error& e) {
            return std::unexpected(AudioError::other(
                fmt::format("cannot start the capture thread: {}", e.code().message())));
        }
        return {};
    }

    ~AlsaStream() override {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex so that the change cannot fall between run()'s check of the
            // condition and its sleep, which would lose the notification.
            stopping_ = true;
        }
        // The thread can be asleep in two places: the notification reaches it before play(), the
        // eventfd write reaches it in poll(). Both are sent because either may apply.
        state_changed_.notify_all();
        std::uint64_t one = 1;
        (void)::write(wake_.get(), &one, sizeof one);
        // The join comes before the PCM is stopped and closed, since the thread uses it until it
        // returns. After a failed spawn() there is no thread and joinable() is false.
        if (thread_.joinable()) thread_.join();
        snd_pcm_drop(pcm_.get());
    }

    // A repeated call succeeds without touching the device. When the start fails, `playing_` stays
    // false, so the thread keeps waiting and play() can be tried again.
    std::expected<void, AudioError> play() override {
        std::lock_guard lock(mutex_);
        if (playing_) return {};
        // The device is started before the thread is released, so the first read does not come
        // before a successful start.
        if (int err = snd_pcm_start(pcm_.get()); err < 0) return fail("snd_pcm_start", err);
        playing_ = true;
        state_changed_.notify_all();
        return {};
    }

  private:
    void run() {
        {
            std::unique_lock lock(mutex_);
            state_changed_.wait(lock, [&] { return playing_ || stopping_; });
            // Stopping wins when both flags are set, so a stream destroyed right after play() may
            // end without a read.
            if (stopping_) return;
        }
        // The sample type is settled once here, from the callback's alternative. The device was
        // set to the same format in build_input_stream, so the buffer's element type fits what
        // ALSA writes.
        std::visit([&](const auto& callback) { read_loop(callback); }, on_data_);
    }

    bool stop_requested() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    // The device's poll descriptors followed by the wake-up descriptor; made once, so that
    // waiting allocates nothing.
    void prepare_poll() {
        // With no descriptors from the device, or a failure to fetch them, the list holds only the
        // wake-up descriptor.
        int n = snd_pcm_poll_descriptors_count(pcm_.get());
        if (n > 0) {
            fds_.resize(static_cast<std::size_t>(n));
            n = snd_pcm_poll_descriptors(pcm_.get(), fds_.data(), static_cast<unsigned>(n));
            fds_.resize(static_cast<std::size_t>(std::max(n, 0)));
        }
        // The wake-up descriptor has to stay last: wait() finds it with back() and treats
        // everything before it as the device's.
        fds_.push_back({wake_.get(), POLLIN, 0});
    }

    // Waits for the wake-up descriptor, at most `timeout_ms` (-1: no limit), and with
    // `with_device` also for the device. True when woken to stop.
    bool wait(int timeout_ms, bool with_device) {
        pollfd* first = with_device ? fds_.data() : &fds_.back();
        nfds_t count = with_device ? fds_.size() : 1;
        // Cleared first because a failed poll() may leave the previous results in place, and a
        // stale wake-up would look like a request to stop.
        for (pollfd* p = first; p != first + count; ++p) p->revents = 0;
        // A signal only interrupts the wait; it starts again with the full timeout.
        while (::poll(first, count, timeout_ms) < 0 && errno == EINTR) {
        }
        if (with_device && fds_.size() > 1) {
            // Lets plugins whose descriptors are their own event channels clear them.
            unsigned short revents = 0;
            snd_pcm_poll_descriptors_revents(pcm_.get(), fds_.data(),
                                             static_cast<unsigned>(fds_.size() - 1), &revents);
        }
        // The eventfd is never read, so once the destructor has written to it, every later wait
        // returns true at once.
        return fds_.back().revents != 0;
    }

    void report(const AudioError& error) {
        try {
            on_error_(error);
        } catch (...) {
            // A callback's failure stays on this thread.
        }
    }

    // Reads a period at a time until told to stop. The flag is checked on every turn because a
    // device that always has data ready never leads to wait(), where the eventfd would be noticed.
    template <class T>
    void read_loop(const std::function<void(std::span<const T>)>& deliver) {
        // ALSA counts frames while the buffer counts samples: 960 frames of 2 channels need 1,920
        // elements. It is allocated once and reused, so a span is valid only during its callback.
        std::vector<T> buffer(period_ * channels_);
        prepare_poll();
        const int period_ms = std::max(1, static_cast<int>(kPeriodTimeUs / 1000));
        while (!stop_requested()) {
            snd_pcm_sframes_t got = snd_pcm_readi(pcm_.get(), buffer.data(), period_);
            // A read may return fewer frames than asked. 480 frames of stereo are passed on as 960
            // samples, without the old contents behind them.
            if (got > 0) {
                try {
                    deliver(std::span<const T>(buffer.data(),
                                               static_cast<std::size_t>(got) * channels_));
                } catch (...) {
                    // As above: nothing leaves this thread.
                }
            } else if (got == 0) {
                // A device that yields nothing without being empty (a plugin at the end of its
                // input): retry after a period rather than spin.
                if (wait(period_ms, false)) return;
            } else if (got == -EAGAIN) {
                // No frames are ready: sleep until the device or the destructor signals. A wake-up
                // without data just leads to another -EAGAIN.
                if (wait(-1, true)) return;
            } else {
                // Reported before the recovery, so the error callback also hears of overruns from
                // which the stream goes on.
                report(AudioError::from_alsa("snd_pcm_readi", static_cast<int>(got)));
                // Recovery handles an interrupted call, an overrun (-EPIPE) and a suspended device
                // (-ESTRPIPE); other errors come back negative and end the reading. The last
                // argument keeps ALSA from printing its own message.
                if (snd_pcm_recover(pcm_.get(), static_cast<int>(got), 1) < 0) {
                    // The device is gone for good; wait to be destroyed.
                    wait(-1, false);
                    return;
                }
            }
        }
    }

    Pcm pcm_;
    const snd_pcm_uframes_t period_;
    const unsigned channels_;
    const InputCallback on_data_;
    const StreamErrorCallback on_error_;
    UniqueFd wake_;
    std::mutex mutex_;
    std::condition_variable state_changed_;
    // Both flags are guarded by `mutex_` and only ever go from false to true: a stream cannot be
    // paused or restarted.
    bool playing_ = false;
    bool stopping_ = false;
    // Used by the capture thread alone, so it needs no lock.
    std::vector<pollfd> fds_;
    std::thread thread_;
};

// Holds no open device. Each call opens its own PCM, and the listing closes it again on return, so
// choosing a configuration does not keep the device from the stream built next.
class AlsaDevice final : public InputDevice {
  public:
    std::expected<std::vector<FormatRange>, AudioError> supported_input_configs() override {
        auto pcm = open_pcm();
        if (!pcm) return std::unexpected(pcm.error());
        return list_ranges(pcm->get());
    }

    std::expected<CaptureConfig, AudioError> default_input_config() override {
        auto ranges = supported_input_configs();
        if (!ranges) return std::unexpected(ranges.error());
        auto config = default_config_from(*ranges);
        if (!config) return std::unexpected(AudioError::other("No supported configuration"));
        return *config;
    }

    std::expected<std::unique_ptr<InputStream>, AudioError> build_input_stream(
        const CaptureConfig& config, InputCallback on_data, StreamErrorCallback on_error) override {
        snd_pcm_format_t format = to_alsa(config.format);
        // Checked before the device is opened. I8, I24, U24 and U32 have ALSA formats but no
        // callback alternative, so they can be listed yet are refused here.
        if (format == SND_PCM_FORMAT_UNKNOWN || callback_format(on_data) != config.format) {
            return std::unexpected(AudioError{AudioError::Kind::InvalidConfig, {}});
        }
        auto pcm = open_pcm();
        if (!pcm) return std::unexpected(pcm.error());
        // A borrowed pointer, for use only until the PCM moves into the stream below.
        snd_pcm_t* p = pcm->get();
        auto hw = any_params(p);
        if (!hw) return std::unexpected(hw.error());
        if (int err = snd_pcm_hw_params_set_format(p, hw->get(), format); err < 0) {
            return fail("snd_pcm_hw_params_set_format", err);
        }
        if (int err = snd_pcm_hw_params_set_channels(p, hw->get(), config.channels); err < 0) {
            return fail("snd_pcm_hw_params_set_channels", err);
        }
        // The final 0 asks for exactly this rate. A device that cannot do it gives an error rather
        // than a nearby rate, so the caller may rely on `config.sample_rate`.
        if (int err = snd_pcm_hw_params_set_rate(p, hw->get(), config.sample_rate, 0); err < 0) {
            return fail("snd_pcm_hw_params_set_rate", err);
        }
        // The default buffer: a suggestion that the device may round; refusals are harmless.
        unsigned buffer_us = kBufferTimeUs, period_us = kPeriodTimeUs;
        // The sizes come after format, channels and rate, so that a preference for a buffer length
        // cannot rule out a required value.
        snd_pcm_hw_params_set_buffer_time_near(p, hw->get(), &buffer_us, nullptr);
        snd_pcm_hw_params_set_period_time_near(p, hw->get(), &period_us, nullptr);
        if (int err = snd_pcm_hw_params(p, hw->get()); err < 0) {
            return fail("snd_pcm_hw_params", err);
        }
        snd_pcm_uframes_t period = 0;
        // Read back after the configuration is installed, because the device may have rounded the
        // 20 ms period to another number of frames.
        if (int err = snd_pcm_hw_params_get_period_size(hw->get(), &period, nullptr); err < 0) {
            return fail("snd_pcm_hw_params_get_period_size", err);
        }

        // The counter starts at 0, so the descriptor is unreadable until the stream's destructor
        // writes to it.
        UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wake) return fail("eventfd", errno);
        auto stream = std::make_unique<AlsaStream>(
            std::move(*pcm), std::max<snd_pcm_uframes_t>(period, 1), config.channels,
            std::move(on_data), std::move(on_error), std::move(wake));
        // On failure the unique_ptr destroys the stream, which closes the PCM and the eventfd.
        if (auto spawned = stream->spawn(); !spawned) return std::unexpected(spawned.error());
        return stream;
    }
};

class AlsaHost final : public AudioHost {
  public:
    std::unique_ptr<InputDevice> default_input_device() override {
        return std::make_unique<AlsaDevice>();
    }
};

}  // namespace

std::shared_ptr<AudioHost> alsa_host() {
    return std::make_shared<AlsaHost>();
}

}  // namespace tirva
