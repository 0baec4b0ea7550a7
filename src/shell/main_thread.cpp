/*
 * Moves each posted closure to the heap, where GLib's default context runs it at most once and
 * then destroys it; two atomics hold the main thread's id and whether posts are taken.
 */
#include "shell/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <exception>
#include <thread>

#include "common/log.hpp"

namespace tirva::shell {
namespace {

// Matches no running thread until mark_main_thread, so an earlier invoke would post and wait even
// on the main thread.
std::atomic<std::thread::id> main_thread_id{};
std::atomic<bool> loop_open{true};

gboolean run_closure(gpointer data) {
    // An exception must not unwind into GLib's C frames.
    try {
        (*static_cast<std::function<void()>*>(data))();
    } catch (const std::exception& e) {
        log::error("tirva_lib::shell", "a main-thread task failed: {}", e.what());
    } catch (...) {
        log::error("tirva_lib::shell", "a main-thread task failed");
    }
    return G_SOURCE_REMOVE;
}

// Destroying the closure also releases a caller waiting in invoke.
void free_closure(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void mark_main_thread() {
    main_thread_id.store(std::this_thread::get_id());
}

bool on_main_thread() {
    return main_thread_id.load() == std::this_thread::get_id();
}

void open_main_loop() {
    loop_open.store(true);
}

// Stops later posts only; closures already queued stay queued.
void close_main_loop() {
    loop_open.store(false);
}

void post(std::function<void()> fn) {
    if (!loop_open.load()) return;  // fn dies here, unrun
    // Runs ahead of default-priority idle work; one shared priority keeps posting order.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_closure, new std::function<void()>(std::move(fn)),
                    free_closure);
}

}  // namespace tirva::shell
