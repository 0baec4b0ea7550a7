// An engine over fakes, with the statuses it publishes and the texts it types.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <regex>

#include "common/log.hpp"
#include "engine/engine.hpp"
#include "fakes.hpp"

namespace tirva {

inline void PrintTo(const Status& s, std::ostream* os) {
    static const char* names[] = {"Idle", "Listening", "Transcribing", "Error"};
    *os << names[static_cast<int>(s.kind)];
    if (s.kind == Status::Kind::Error) *os << "(\"" << s.message << "\")";
}

namespace test {

inline Samples load_speech() {
    std::ifstream in(fixture("speech-16k-mono.s16"), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    Samples s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// Whether a line with this target and level matches the whole regular expression.
inline bool logged(const log::Capture& c, std::string_view target, log::Level level,
                   const std::string& pattern) {
    std::regex re(pattern);
    for (const auto& r : c.records()) {
        if (r.target == target && r.level == level && std::regex_match(r.message, re)) return true;
    }
    return false;
}

using TranscribeResult = std::expected<std::string, ApiError>;

class EngineHarness : public ::testing::Test {
  protected:
    std::shared_ptr<FakeRecorder::Script> recorder = std::make_shared<FakeRecorder::Script>();
    std::shared_ptr<StatusLog> statuses = std::make_shared<StatusLog>();
    std::shared_ptr<FakeTyper::Record> typed = std::make_shared<FakeTyper::Record>();

    // What the server answers; the worker calls it on its own thread.
    struct Server {
        std::mutex mutex;
        std::function<TranscribeResult()> answer = [] { return TranscribeResult("hello"); };
        std::atomic<int> calls = 0;
    };
    std::shared_ptr<Server> server = std::make_shared<Server>();

    struct Factory {
        std::mutex mutex;
        std::deque<TypingError> failures;  // consumed one per call before succeeding
        std::atomic<int> calls = 0;
    };
    std::shared_ptr<Factory> factory = std::make_shared<Factory>();

    log::Capture capture;

    std::shared_ptr<Engine> start(EngineParams params = {}) {
        return start_engine(
            std::make_unique<test::FakeRecorder>(recorder), statuses->callback(),
            [f = factory, t = typed]() -> std::expected<std::unique_ptr<Typer>, TypingError> {
                ++f->calls;
                std::lock_guard lock(f->mutex);
                if (!f->failures.empty()) {
                    auto e = f->failures.front();
                    f->failures.pop_front();
                    return std::unexpected(e);
                }
                return std::make_unique<test::FakeTyper>(t);
            },
            [s = server](std::vector<std::uint8_t>) {
                ++s->calls;
                std::function<TranscribeResult()> answer;
                {
                    std::lock_guard lock(s->mutex);
                    answer = s->answer;
                }
                return answer();
            },
            std::move(params));
    }

    void set_answer(std::function<TranscribeResult()> answer) {
        std::lock_guard lock(server->mutex);
        server->answer = std::move(answer);
    }

    void set_samples(Samples s) {
        std::lock_guard lock(recorder->mutex);
        recorder->samples = std::move(s);
    }

    std::vector<std::string> typed_texts() {
        std::lock_guard lock(typed->mutex);
        return typed->typed;
    }

    // Waits until the engine is back at `kind` after at least `n` statuses.
    bool settles(std::size_t n) { return statuses->wait_for_size(n); }

    static Status idle() { return Status::idle(); }
    static Status listening() { return Status::listening(); }
    static Status transcribing() { return Status::transcribing(); }
    static Status error(std::string m) { return Status::error(std::move(m)); }
};

}  // namespace test
}  // namespace tirva
