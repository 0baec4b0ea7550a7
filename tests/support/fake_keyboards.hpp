// Fake event devices for the hotkey watcher and the permission probe: keyboards that can be
// plugged in and out of a fake "/dev/input", fed key events and made to fail, and that count
// how often they are opened and read. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hotkey/linux/devices.hpp"

namespace tirva::test {

class FakeKeyboard {
  public:
    FakeKeyboard(std::filesystem::path path, std::optional<std::string> name,
                 std::optional<KeyBitmap> keys);
    // A keyboard that reports exactly these key codes.
    static std::shared_ptr<FakeKeyboard> with_keys(std::filesystem::path path, std::string name,
                                                   std::initializer_list<std::uint16_t> codes);

    // One key event followed by a synchronisation report, as one batch.
    void key(std::uint16_t code, std::int32_t value);
    void batch(std::vector<InputEventRecord> events);
    // Every read from now on fails with `error` (ENODEV when unplugged).
    void fail(int error);
    // The next read fails once with EINTR.
    void interrupt_once();

    int reads() const;
    int open_handles() const;
    const std::filesystem::path& path() const { return path_; }
    EventDevice open(const std::shared_ptr<FakeKeyboard>& self);

  private:
    friend class FakeHandle;
    std::expected<std::vector<InputEventRecord>, int> read();

    const std::filesystem::path path_;
    const std::optional<std::string> name_;
    const std::optional<KeyBitmap> keys_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<InputEventRecord>> queue_;
    std::optional<int> failure_;
    bool interrupt_ = false;
    int reads_ = 0;
    int open_handles_ = 0;
};

// A fake "/dev/input": its enumerator opens every plugged keyboard in plugging order.
class FakeInputFolder {
  public:
    void plug(std::shared_ptr<FakeKeyboard> keyboard);
    // Removes the keyboard and makes its reads fail with ENODEV.
    void unplug(const std::shared_ptr<FakeKeyboard>& keyboard);
    int scans() const;
    DeviceEnumerator enumerator();

  private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<FakeKeyboard>> plugged_;
    int scans_ = 0;
};

}  // namespace tirva::test
