/*
 * Imitates event devices with an in-memory queue per keyboard. The enumerator opens a handle on
 * each plugged keyboard, and a handle's read blocks until a test queues a batch, sets a failure or
 * asks for an interruption. A keyboard's mutex guards its queue, flags and counters; the folder
 * has its own for the plugged list and the scan count.
 */
#include "support/fake_keyboards.hpp"

#include <cerrno>

namespace tirva::test {

// Shares ownership of the keyboard, so a reader can go on using it after the folder has dropped
// it.
class FakeHandle final : public EventReader {
  public:
    explicit FakeHandle(std::shared_ptr<FakeKeyboard> keyboard) : keyboard_(std::move(keyboard)) {
        std::lock_guard lock(keyboard_->mutex_);
        ++keyboard_->open_handles_;
    }
    ~FakeHandle() override {
        std::lock_guard lock(keyboard_->mutex_);
        --keyboard_->open_handles_;
    }
    std::expected<std::vector<InputEventRecord>, int> read_batch() override {
        return keyboard_->read();
    }

  private:
    std::shared_ptr<FakeKeyboard> keyboard_;
};

FakeKeyboard::FakeKeyboard(std::filesystem::path path, std::optional<std::string> name,
                           std::optional<KeyBitmap> keys)
    : path_(std::move(path)), name_(std::move(name)), keys_(keys) {}

std::shared_ptr<FakeKeyboard> FakeKeyboard::with_keys(std::filesystem::path path, std::string name,
                                                      std::initializer_list<std::uint16_t> codes) {
    KeyBitmap keys;
    for (auto code : codes) keys.set(code);
    return std::make_shared<FakeKeyboard>(std::move(path), std::move(name), keys);
}

void FakeKeyboard::key(std::uint16_t code, std::int32_t value) {
    batch({{kEventTypeKey, code, value}, {0, 0, 0}});
}

void FakeKeyboard::batch(std::vector<InputEventRecord> events) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(events));
    }
    changed_.notify_all();
}

void FakeKeyboard::fail(int error) {
    {
        std::lock_guard lock(mutex_);
        failure_ = error;
    }
    changed_.notify_all();
}

void FakeKeyboard::interrupt_once() {
    {
        std::lock_guard lock(mutex_);
        interrupt_ = true;
    }
    changed_.notify_all();
}

int FakeKeyboard::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

int FakeKeyboard::open_handles() const {
    std::lock_guard lock(mutex_);
    return open_handles_;
}

EventDevice FakeKeyboard::open(const std::shared_ptr<FakeKeyboard>& self) {
    return {path_, name_, keys_, std::make_unique<FakeHandle>(self)};
}

std::expected<std::vector<InputEventRecord>, int> FakeKeyboard::read() {
    std::unique_lock lock(mutex_);
    // Counted before the wait, so reads() includes a read that is still blocked.
    ++reads_;
    // The condition is tested before sleeping, so whatever was queued or set before this read is
    // not missed.
    changed_.wait(lock, [&] { return !queue_.empty() || failure_ || interrupt_; });
    // The interruption goes first and clears itself: with one batch queued, this read gives EINTR
    // and the next one the batch.
    if (interrupt_) {
        interrupt_ = false;
        return std::unexpected(EINTR);
    }
    // Events already delivered by the kernel are read before the failure shows.
    if (!queue_.empty()) {
        auto events = std::move(queue_.front());
        queue_.pop_front();
        return events;
    }
    // With no interruption and an empty queue, only a set failure_ can have ended the wait, so the
    // dereference holds. It stays set for later reads.
    return std::unexpected(*failure_);
}

void FakeInputFolder::plug(std::shared_ptr<FakeKeyboard> keyboard) {
    std::lock_guard lock(mutex_);
    plugged_.push_back(std::move(keyboard));
}

void FakeInputFolder::unplug(const std::shared_ptr<FakeKeyboard>& keyboard) {
    {
        std::lock_guard lock(mutex_);
        std::erase(plugged_, keyboard);
    }
    // The list is changed first, so a reader that wakes with ENODEV and scans again no longer
    // finds this keyboard.
    keyboard->fail(ENODEV);
}

int FakeInputFolder::scans() const {
    std::lock_guard lock(mutex_);
    return scans_;
}

DeviceEnumerator FakeInputFolder::enumerator() {
    // Captures the bare pointer, so the folder must outlive every copy of the enumerator.
    return [this] {
        std::lock_guard lock(mutex_);
        ++scans_;
        std::vector<EventDevice> devices;
        for (auto& keyboard : plugged_) devices.push_back(keyboard->open(keyboard));
        return devices;
    };
}

}  // namespace tirva::test
