// The commands' runtime: a few worker threads ("tirva-command") that run command bodies off the
// main thread, several at once, and a blocking pool, one thread per waiting task, for work that
// may wait on a person for minutes (the permission setup's password dialog) or on a server for
// the client's time-out (sign-in, sign-out), so that such a wait never holds a worker that
// another command needs.
//
// The shared runtime starts on first use and is never destroyed: the program's exit does not wait
// for a request in flight, and the threads end with the process.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace tirva::commands {

class Runtime {
  public:
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    static Runtime& shared();
    std::size_t workers() const { return workers_; }

    // Queues the task for a worker. A task must not throw.
    void spawn(std::function<void()> task);

    // Runs `work` on a thread of the blocking pool, then `then` on a worker with its value, or
    // with the description of why it did not complete (it threw, or no thread could start).
    template <class F, class R = std::invoke_result_t<F&>>
    void spawn_blocking(F work, std::function<void(std::expected<R, std::string>)> then_given) {
        // Shared: when no thread can start, the body that holds it is gone, and the error still
        // needs it.
        auto then = std::make_shared<std::function<void(std::expected<R, std::string>)>>(
            std::move(then_given));
        auto body = [this, work = std::move(work), then]() mutable {
            std::expected<R, std::string> result = std::unexpected(std::string());
            try {
                result = work();
            } catch (const std::exception& e) {
                result = std::unexpected(std::string("the task failed: ") + e.what());
            } catch (...) {
                result = std::unexpected(std::string("the task failed"));
            }
            spawn([then = std::move(then), result = std::move(result)]() mutable {
                (*then)(std::move(result));
            });
        };
        if (auto error = start_blocking(std::move(body))) {
            spawn([then, error = std::move(*error)] { (*then)(std::unexpected(error)); });
        }
    }

  private:
    explicit Runtime(std::size_t workers);
    void worker_loop();
    // Starts a detached blocking thread; the error text when none could start.
    std::optional<std::string> start_blocking(std::function<void()> body);

    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> tasks_;
    const std::size_t workers_;
};

}  // namespace tirva::commands
