// Fakes for the engine's interfaces: a scriptable recorder, a recording typer, a status log.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "support/test_support.hpp"

namespace tirva::test {

class FakeRecorder final : public Recorder {
  public:
    struct Script {
        std::mutex mutex;
        std::deque<std::expected<void, CaptureError>> starts;    // default: success
        std::deque<std::expected<Samples, CaptureError>> stops;  // default: `samples`
        Samples samples = Samples(16000, 100);
        bool recording = false;
        int start_calls = 0;
    };

    explicit FakeRecorder(std::shared_ptr<Script> script) : s_(std::move(script)) {}

    std::expected<void, CaptureError> start() override {
        std::lock_guard lock(s_->mutex);
        ++s_->start_calls;
        std::expected<void, CaptureError> r;
        if (!s_->starts.empty()) {
            r = s_->starts.front();
            s_->starts.pop_front();
        }
        if (r) s_->recording = true;
        return r;
    }
    std::expected<Samples, CaptureError> stop() override {
        std::lock_guard lock(s_->mutex);
        s_->recording = false;
        if (!s_->stops.empty()) {
            auto r = s_->stops.front();
            s_->stops.pop_front();
            return r;
        }
        return s_->samples;
    }
    bool is_recording() override {
        std::lock_guard lock(s_->mutex);
        return s_->recording;
    }

  private:
    std::shared_ptr<Script> s_;
};

// Every status the engine publishes, in order.
class StatusLog : public std::enable_shared_from_this<StatusLog> {
  public:
    // Keeps the log alive for as long as the engine may call it.
    StatusCallback callback() {
        return [self = shared_from_this()](Status s) {
            std::lock_guard lock(self->mutex_);
            self->statuses_.push_back(std::move(s));
            self->changed_.notify_all();
        };
    }
    std::vector<Status> all() const {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    std::size_t size() const { return all().size(); }
    bool wait_for_size(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return statuses_.size() >= n; });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Status> statuses_;
};

class FakeTyper final : public Typer {
  public:
    struct Record {
        std::mutex mutex;
        std::vector<std::string> typed;
        std::deque<std::expected<void, TypingError>> results;  // default: success
    };
    explicit FakeTyper(std::shared_ptr<Record> r) : r_(std::move(r)) {}

    std::expected<void, TypingError> type_text(std::string_view text,
                                               const std::function<void()>& before_each) override {
        before_each();
        std::lock_guard lock(r_->mutex);
        if (!r_->results.empty()) {
            auto result = r_->results.front();
            r_->results.pop_front();
            if (!result) return result;
        }
        r_->typed.emplace_back(text);
        return {};
    }

  private:
    std::shared_ptr<Record> r_;
};

}  // namespace tirva::test
