// The main thread's event loop as the rest of the program reaches it. `post` hands a closure to
// the default GLib main context (GLib owns it from then on and frees it even when it never runs);
// `invoke` runs a closure on the main thread and gives back its result: inline when the caller is
// the main thread, otherwise posted while the caller waits. A waiting caller is released with
// nothing when the loop drops the closure unrun, so a wait never outlives the loop.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace tirva::shell {

// Records the calling thread as the main thread (the one that runs the GTK loop).
void mark_main_thread();
bool on_main_thread();

// Queues fn on the main loop; it runs on the main thread in posting order. After
// `close_main_loop` (and before the next `open_main_loop`) posts are dropped unrun.
void post(std::function<void()> fn);
void open_main_loop();
void close_main_loop();

namespace detail {
template <class R>
struct Waiter {
    std::mutex mutex;
    std::condition_variable done_changed;
    std::optional<R> value;
    bool done = false;
};

// Lives inside the posted closure; marks the waiter done when the closure dies, run or not.
template <class R>
struct WaiterRelease {
    std::shared_ptr<Waiter<R>> waiter;
    ~WaiterRelease() {
        {
            std::lock_guard lock(waiter->mutex);
            waiter->done = true;
        }
        waiter->done_changed.notify_all();
    }
};
}  // namespace detail

template <class F>
auto invoke(F&& fn) -> std::optional<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    if (on_main_thread()) return std::optional<R>(fn());
    auto waiter = std::make_shared<detail::Waiter<R>>();
    auto release = std::make_shared<detail::WaiterRelease<R>>(waiter);
    post([release, f = std::forward<F>(fn)]() mutable {
        auto value = f();
        std::lock_guard lock(release->waiter->mutex);
        release->waiter->value.emplace(std::move(value));
    });
    release.reset();
    std::unique_lock lock(waiter->mutex);
    waiter->done_changed.wait(lock, [&] { return waiter->done; });
    return std::move(waiter->value);
}

}  // namespace tirva::shell
