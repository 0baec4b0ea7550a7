/*
 * Installs a handler that counts each passing thread and parks one where a hold is armed. Tests
 * arm a point with hold_next and let the thread go with release; both sides meet in one shared
 * State, under its mutex.
 */
#include "support/sync_points.hpp"

#include "common/sync_point.hpp"

namespace tirva::test {

SyncPoints::SyncPoints() {
    // The handler holds the state, not this object, so a thread still in it when the test ends
    // touches nothing freed.
    sync_point::set_handler([state = state_](std::string_view point) {
        std::unique_lock lock(state->mutex);
        ++state->passed[std::string(point)];
        auto held = state->hold.find(point);
        if (held == state->hold.end() || !held->second) return;
        // Disarmed at once, so later threads pass while this one waits.
        held->second = false;
        const std::string name(point);
        state->released.wait(lock, [&] { return state->open[name] || state->ending; });
        // Uses up the release, so the next held thread needs its own. A release given before the
        // thread arrives is kept until here.
        state->open[name] = false;
    });
}

SyncPoints::~SyncPoints() {
    sync_point::set_handler(nullptr);
    {
        std::lock_guard lock(state_->mutex);
        state_->ending = true;
    }
    state_->released.notify_all();
}

void SyncPoints::hold_next(const std::string& point) {
    std::lock_guard lock(state_->mutex);
    state_->hold[point] = true;
}

void SyncPoints::release(const std::string& point) {
    {
        std::lock_guard lock(state_->mutex);
        state_->open[point] = true;
    }
    state_->released.notify_all();
}

int SyncPoints::passed(std::string_view point) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->passed.find(point);
    return found == state_->passed.end() ? 0 : found->second;
}

}  // namespace tirva::test
