// The hotkey watcher: turns the key events of every keyboard that reports the configured key
// into Pressed, Released and Cancelled for its callback. It only reads the devices and never
// grabs them, so every key still reaches the focused application.
//
// Threads: one detached "tirva-hotkey" thread owns all the watcher's state and calls the
// callback; one detached "tirva-keyboard" reader per watched device forwards that device's key
// events over the watcher's channel. A `HotkeyListener` may be used from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <variant>

#include "common/channel.hpp"
#include "engine/errors.hpp"
#include "hotkey/linux/devices.hpp"

namespace tirva {

inline constexpr std::string_view kHotkeyLog = "tirva_lib::hotkey::linux";

namespace hotkey_message {
struct Key {
    std::filesystem::path path;
    std::uint16_t code;
    std::int32_t value;  // 0 up, 1 down, 2 auto-repeat
};
struct Gone {
    std::filesystem::path path;
};
struct SetKey {
    std::uint16_t code;
};
struct Stop {};
}  // namespace hotkey_message

using HotkeyMessage = std::variant<hotkey_message::Key, hotkey_message::Gone,
                                   hotkey_message::SetKey, hotkey_message::Stop>;

using HotkeyCallback = std::shared_ptr<const std::function<void(HotkeyEvent)>>;
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// What the watcher reaches the outside world through.
struct WatcherSystem {
    DeviceEnumerator enumerate;
    MonotonicClock now;
};

// The real devices under "/dev/input" and the steady clock.
WatcherSystem real_watcher_system();

// The handle of a running watcher. Destroying it stops the watcher.
class HotkeyListener {
  public:
    explicit HotkeyListener(Sender<HotkeyMessage> sender) : sender_(std::move(sender)) {}
    HotkeyListener(HotkeyListener&& other) noexcept
        : sender_(std::exchange(other.sender_, std::nullopt)) {}
    HotkeyListener& operator=(HotkeyListener&& other) noexcept;
    ~HotkeyListener();

  private:
    friend void set_hotkey_code(const HotkeyListener& listener, std::uint16_t code);
    void stop();
    std::optional<Sender<HotkeyMessage>> sender_;
};

// The watcher's own state, touched by its thread alone.
struct HotkeyWatcher {
    Sender<HotkeyMessage> sender;
    Receiver<HotkeyMessage> receiver;
    std::set<std::filesystem::path> watched;
    std::set<std::filesystem::path> held;
    HotkeyCallback callback;
    std::uint16_t code;
    WatcherSystem system;
};

std::expected<HotkeyListener, HotkeyError> start_hotkey_listener(
    std::string_view hotkey, std::function<void(HotkeyEvent)> callback);
std::expected<HotkeyListener, HotkeyError> start_hotkey_listener(
    std::string_view hotkey, std::function<void(HotkeyEvent)> callback, WatcherSystem system);

// Watch `code` from now on; ignored once the watcher has ended.
void set_hotkey_code(const HotkeyListener& listener, std::uint16_t code);
void stop_hotkey_listener(HotkeyListener listener);

void hotkey_watch_loop(HotkeyWatcher watcher);
void scan_keyboards(HotkeyWatcher& watcher);
void keyboard_reader_loop(Sender<HotkeyMessage> sender, std::filesystem::path path,
                          std::unique_ptr<EventReader> device);

}  // namespace tirva
