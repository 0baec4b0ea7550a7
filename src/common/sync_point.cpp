#include "common/sync_point.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace tirva::sync_point {
namespace {

std::atomic<bool> installed{false};
std::mutex handler_mutex;
std::shared_ptr<const Handler> handler;

}  // namespace

void set_handler(Handler next) {
    std::lock_guard lock(handler_mutex);
    installed.store(static_cast<bool>(next), std::memory_order_release);
    handler = next ? std::make_shared<const Handler>(std::move(next)) : nullptr;
}

void pass(std::string_view point) {
    if (!installed.load(std::memory_order_acquire)) return;
    std::shared_ptr<const Handler> current;
    {
        std::lock_guard lock(handler_mutex);
        current = handler;
    }
    // Called without the lock: a handler may hold this thread while others pass points.
    if (current) (*current)(point);
}

}  // namespace tirva::sync_point
