// Holds threads at the program's sync points (common/sync_point.hpp) and counts who passed
// which, so that a test can force two threads to overlap at the place that matters. Installed
// for the life of the object; whatever it still holds is let go when it ends.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tirva::test {

class SyncPoints {
  public:
    SyncPoints();
    ~SyncPoints();
    SyncPoints(const SyncPoints&) = delete;
    SyncPoints& operator=(const SyncPoints&) = delete;

    // The next thread that passes `point` waits there until `release(point)`.
    void hold_next(const std::string& point);
    void release(const std::string& point);
    // How many threads have reached `point` so far (a held one included).
    int passed(std::string_view point) const;

  private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable released;
        std::map<std::string, int, std::less<>> passed;
        std::map<std::string, bool, std::less<>> hold;  // true: the next one waits
        std::map<std::string, bool, std::less<>> open;  // true: the held one may go on
        bool ending = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tirva::test
