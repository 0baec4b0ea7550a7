/*
 * Hands queued tasks to a fixed set of detached workers and gives each blocking task a thread of
 * its own. Workers take from the front of one mutex-guarded queue, so tasks start in the order
 * queued but may finish in another.
 */
#include "commands/runtime.hpp"

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>

#include "common/log.hpp"
#include "common/thread_name.hpp"

namespace tirva::commands {

Runtime::Runtime(std::size_t workers) : workers_(workers) {
    for (std::size_t i = 0; i < workers; ++i) {
        try {
            // The detached thread keeps using `this`, so the object must outlive it.
            std::thread([this] { worker_loop(); }).detach();
        } catch (const std::system_error& e) {
            log::fatal("start command worker", e.what());
        }
    }
}

// An unknown processor count is reported as 0 and gives 2 workers; 16 gives 4.
Runtime& Runtime::shared() {
    // Left to the end of the process on purpose (see the header).
    static Runtime* runtime =
        new Runtime(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4));
    return *runtime;
}

void Runtime::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    queued_.notify_one();
}

void Runtime::worker_loop() {
    set_thread_name("tirva-command");
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [&] { return !tasks_.empty(); });
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Run with the mutex released, so that a task may itself call `spawn`.
        task();
    }
}

std::optional<std::string> Runtime::start_blocking(std::function<void()> body) {
    try {
        std::thread([body = std::move(body)] {
            set_thread_name("tirva-blocking");
            body();
        }).detach();
        return std::nullopt;
    } catch (const std::system_error& e) {
        return std::string("the task could not start: ") + e.what();
    }
}

}  // namespace tirva::commands
