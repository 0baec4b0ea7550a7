// The dictation latency: from the hotkey's release to the first key event of the typed text,
// and where that time goes, for clips of several lengths. The whole pipeline is real except its
// two ends: a fake keyboard gives the hotkey to the real watcher, the real recorder captures
// through ALSA's file plugin from a spoken clip (paced in real time), the real engine and worker
// test it with the real detector, build the WAV clip and upload it through the real runner and
// client to the loopback server of tools/ (which answers at once), and the real virtual keyboard
// types into a device file that only notes when its first key event arrives.
//
// The parts, each from the end of the one before:
//   hotkey    release injected -> the recorder is told to stop
//   stop      the recorder's stop: capture ends, device closed, samples resampled to 16 kHz
//   queue     the job reaches the worker
//   speech    the speech test
//   wav       the WAV clip is built
//   upload    the request has reached the server whole (connection, sending, the server's
//             reading of the form)
//   answer    the transcriber returns (the server's answer, reading and mapping it)
//   typer     the first key event is written
#include <linux/input-event-codes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/http_client.hpp"
#include "audio/alsa_sandbox.hpp"
#include "audio/capture/mic_recorder.hpp"
#include "common/log.hpp"
#include "engine/engine.hpp"
#include "fake_server/fake_server.hpp"
#include "hotkey/linux/watcher.hpp"
#include "lib/transcription.hpp"
#include "settings/store.hpp"
#include "support/fake_keyboards.hpp"
#include "support/test_support.hpp"
#include "typing/linux/virtual_keyboard.hpp"

namespace {

using namespace tirva;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t kBytesPerSecond = 32000;  // 16 kHz mono 16-bit

std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string a, b, c;
    file >> a >> b >> c;
    return a + " " + b + " " + c;
}

// The moments of one dictation.
struct Marks {
    std::mutex mutex;
    std::map<std::string, Clock::time_point> at;

    void set(const std::string& name) {
        auto now = Clock::now();
        std::lock_guard lock(mutex);
        at.emplace(name, now);
    }
    void set(const std::string& name, Clock::time_point when) {
        std::lock_guard lock(mutex);
        at.emplace(name, when);
    }
    std::optional<Clock::time_point> get(const std::string& name) {
        std::lock_guard lock(mutex);
        auto it = at.find(name);
        if (it == at.end()) return std::nullopt;
        return it->second;
    }
    void clear() {
        std::lock_guard lock(mutex);
        at.clear();
    }
};

// The microphone, with the moments its stop begins and ends. The sandbox paces the device by
// holding its writes, so a stop would wait for a held write that a real microphone never makes:
// the stop lets the device run free (it captures a little more meanwhile).
class MarkedRecorder final : public Recorder {
  public:
    MarkedRecorder(std::unique_ptr<Recorder> inner, std::shared_ptr<Marks> marks,
                   test::AlsaSandbox& sandbox)
        : inner_(std::move(inner)), marks_(std::move(marks)), sandbox_(sandbox) {}
    std::expected<void, CaptureError> start() override { return inner_->start(); }
    std::expected<Samples, CaptureError> stop() override {
        marks_->set("stop");
        sandbox_.set_paced(false);
        auto samples = inner_->stop();
        marks_->set("stopped");
        sandbox_.set_paced(true);
        if (samples) recorded_seconds = static_cast<double>(samples->size()) / 16000.0;
        return samples;
    }
    std::atomic<double> recorded_seconds{0};
    bool is_recording() override { return inner_->is_recording(); }

  private:
    std::unique_ptr<Recorder> inner_;
    std::shared_ptr<Marks> marks_;
    test::AlsaSandbox& sandbox_;
};

// "/dev/uinput" for the virtual keyboard: accepts everything and notes the first key event.
class MarkedUinput final : public UinputFile {
  public:
    explicit MarkedUinput(std::shared_ptr<Marks> marks) : marks_(std::move(marks)) {}
    std::expected<void, int> enable_event_type(std::uint16_t) override { return {}; }
    std::expected<void, int> enable_key(std::uint16_t) override { return {}; }
    std::expected<void, int> describe(const uinput_setup&) override { return {}; }
    std::expected<void, int> create_device() override { return {}; }
    std::expected<std::size_t, int> write(std::span<const std::byte> bytes) override {
        marks_->set("key");
        return bytes.size();
    }

  private:
    std::shared_ptr<Marks> marks_;
};

class StatusLog {
  public:
    void on_status(const Status& status) {
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(status);
        }
        changed_.notify_all();
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }
    // Waits for a status of this kind after the first `from` statuses.
    std::optional<Status> wait(std::size_t from, std::initializer_list<Status::Kind> kinds,
                               std::chrono::seconds limit = 120s) {
        std::unique_lock lock(mutex_);
        std::optional<Status> found;
        changed_.wait_for(lock, limit, [&] {
            for (std::size_t i = from; i < seen_.size(); ++i) {
                if (std::find(kinds.begin(), kinds.end(), seen_[i].kind) != kinds.end()) {
                    found = seen_[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Status> seen_;
};

double ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

const std::vector<std::pair<std::string, std::string>> kParts = {
    {"hotkey", "stop"}, {"stop", "stopped"}, {"stopped", "taken"},     {"taken", "speech"},
    {"speech", "wav"},  {"wav", "received"}, {"received", "answered"}, {"answered", "key"},
};
const std::vector<std::string> kPartNames = {"hotkey", "stop",   "queue",  "speech",
                                             "wav",    "upload", "answer", "typer"};

int usage() {
    std::fprintf(stderr,
                 "usage: latency [--runs N] [--clips S,S,...]\n"
                 "  --runs   dictations per clip length (default 5; clips over 30 s get half)\n"
                 "  --clips  clip lengths in seconds (default 1,10,60)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::vector<int> clips = {1, 10, 60};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
            if (runs <= 0) return usage();
        } else if (arg == "--clips" && i + 1 < argc) {
            clips.clear();
            std::stringstream list(argv[++i]);
            std::string item;
            while (std::getline(list, item, ',')) {
                int s = std::atoi(item.c_str());
                if (s <= 0) return usage();
                clips.push_back(s);
            }
        } else {
            return usage();
        }
    }
    const int longest = *std::max_element(clips.begin(), clips.end());

    // The microphone's clip: the spoken fixture over and over for the longest recording, then
    // silence that outlasts it (the file plugin repeats stale data once its input ends).
    test::TempDir folder;
    const auto clip = folder.path() / "speech.raw";
    std::string speech;
    {
        std::ifstream in(test::fixture("speech-16k-mono.s16"), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        speech = text.str();
    }
    std::string spoken;
    while (spoken.size() < (static_cast<std::size_t>(longest) + 2) * kBytesPerSecond) {
        spoken += speech;
    }
    test::write_clip(clip, spoken.data(), spoken.size(), 30 * kBytesPerSecond);
    test::AlsaSandbox alsa(clip, kBytesPerSecond);
    // The program's log lines are part of its cost: they go to standard error as they would.
    log::init();

    auto server = fake::FakeServer::start(
        {.accounts = {{"ada@example.com", "pw"}}, .transcript = "Hello from the loopback server."});
    if (!server) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    Settings settings = settings_default();
    settings.backend_url = (*server)->base_url();
    auto store = std::make_shared<Store>(
        folder.path() / "config", settings,
        Session{(*server)->issue_token("ada@example.com"), "ada@example.com"}, build_http_client());

    auto marks = std::make_shared<Marks>();
    auto statuses = std::make_shared<StatusLog>();
    EngineParams params;
    params.job_observer = [marks](JobStep step) {
        switch (step) {
            case JobStep::Taken:
                marks->set("taken");
                break;
            case JobStep::SpeechTested:
                marks->set("speech");
                break;
            case JobStep::WavBuilt:
                marks->set("wav");
                break;
            case JobStep::Transcribed:
                marks->set("answered");
                break;
        }
    };
    TyperFactory typer = [marks]() -> std::expected<std::unique_ptr<Typer>, TypingError> {
        TypingSystem system{[marks]() -> std::expected<std::unique_ptr<UinputFile>, int> {
                                return std::make_unique<MarkedUinput>(marks);
                            },
                            [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
        auto keyboard = create_virtual_keyboard(system);
        if (!keyboard) return std::unexpected(keyboard.error());
        return std::unique_ptr<Typer>(std::move(*keyboard));
    };
    auto recorder = std::make_unique<MarkedRecorder>(new_mic_recorder([](float) {}), marks, alsa);
    MarkedRecorder* microphone = recorder.get();
    auto engine = start_engine(
        std::move(recorder), [statuses](Status s) { statuses->on_status(s); }, std::move(typer),
        [store](std::vector<std::uint8_t> wav) {
            return run_transcription(std::nullopt, *store, std::move(wav));
        },
        std::move(params));

    auto input = std::make_shared<test::FakeInputFolder>();
    auto keyboard =
        test::FakeKeyboard::with_keys("/dev/input/event4", "Bench keyboard", {KEY_RIGHTCTRL});
    input->plug(keyboard);
    auto listener = start_hotkey_listener(
        settings.hotkey, [engine](HotkeyEvent e) { engine->on_hotkey(e); },
        WatcherSystem{input->enumerator(), [] { return Clock::now(); }});
    if (!listener) {
        std::fprintf(stderr, "no hotkey watcher\n");
        return 1;
    }
    if (!test::eventually([&] { return keyboard->open_handles() > 0; })) {
        std::fprintf(stderr, "the watcher never opened the keyboard\n");
        return 1;
    }
    fmt::print(
        "latency: release to first key event, loopback server answering at once; "
        "median of the runs, milliseconds\n");
    fmt::print("load average at the start: {} ({} cores)\n", load_average(),
               std::thread::hardware_concurrency());
    std::fflush(stdout);

    fmt::print("\n| clip | runs | release to first key |");
    for (const auto& name : kPartNames) fmt::print(" {} |", name);
    fmt::print("\n|---|---|---|");
    for (std::size_t i = 0; i < kPartNames.size(); ++i) fmt::print("---|");
    fmt::print("\n");
    std::fflush(stdout);

    for (int seconds : clips) {
        const int count = seconds > 30 ? std::max(1, runs / 2) : runs;
        std::vector<double> totals, recorded;
        std::vector<std::vector<double>> parts(kParts.size());
        int failures = 0;
        for (int run = 0; run < count + 1; ++run) {
            // The first dictation of each length warms the caches and is not counted.
            marks->clear();
            const std::size_t from = statuses->count();
            keyboard->key(KEY_RIGHTCTRL, 1);
            auto first = statuses->wait(from, {Status::Kind::Listening, Status::Kind::Error});
            if (!first || first->kind != Status::Kind::Listening) {
                // A machine too busy to open the device in time: release and try again.
                keyboard->key(KEY_RIGHTCTRL, 0);
                statuses->wait(from, {Status::Kind::Idle, Status::Kind::Error});
                ++failures;
                --run;
                if (failures > 10) return 1;
                continue;
            }
            const std::size_t pressed = statuses->count();
            if (!test::eventually(
                    [&] {
                        return test::read_past(
                            clip, static_cast<std::uintmax_t>(seconds) * kBytesPerSecond);
                    },
                    std::chrono::seconds(seconds + 120))) {
                std::fprintf(stderr, "the microphone never delivered %d s\n", seconds);
                return 1;
            }
            marks->set("hotkey");
            keyboard->key(KEY_RIGHTCTRL, 0);
            auto end = statuses->wait(pressed, {Status::Kind::Idle, Status::Kind::Error});
            if (!end || end->kind != Status::Kind::Idle) {
                std::fprintf(stderr, "the dictation failed: %s\n",
                             end ? end->message.c_str() : "no end");
                return 1;
            }
            const auto requests = (*server)->requests();
            if (!requests.empty()) marks->set("received", requests.back().received_at);
            if (run == 0) continue;
            if (!marks->get("key")) {
                std::fprintf(stderr, "a %d s clip was not typed (no speech found?)\n", seconds);
                return 1;
            }
            totals.push_back(ms(*marks->get("hotkey"), *marks->get("key")));
            recorded.push_back(microphone->recorded_seconds);
            for (std::size_t i = 0; i < kParts.size(); ++i) {
                auto a = marks->get(kParts[i].first), b = marks->get(kParts[i].second);
                if (a && b) parts[i].push_back(ms(*a, *b));
            }
        }
        fmt::print("| {} s ({:.2f} s recorded) | {} | {:.2f} |", seconds, median(recorded), count,
                   median(totals));
        for (const auto& p : parts) fmt::print(" {:.2f} |", p.empty() ? 0.0 : median(p));
        fmt::print("\n");
        std::fflush(stdout);
    }
    fmt::print("\nload average at the end: {}\n", load_average());
    return 0;
}
