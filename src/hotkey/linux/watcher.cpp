/*
 * Reader threads send key events into one channel, and a single loop applies them in order, so the
 * sets of watched and held devices need no lock. The same channel carries lost devices, a change
 * of key and the stop request. Between messages the loop looks for new keyboards at intervals. The
 * hold is tracked per device: it begins with the first device on which the key goes down and ends
 * with the last on which it comes up.
 */
#include "hotkey/linux/watcher.hpp"

#include <cerrno>
#include <system_error>
#include <thread>

#include "common/log.hpp"
#include "common/thread_name.hpp"
#include "hotkey/linux/keys.hpp"

namespace tirva {
namespace {

using namespace std::chrono_literals;
namespace msg = hotkey_message;

// An idle channel still wakes the loop this often, so a rescan starts at most about half a second
// after it is due.
constexpr auto kReceiveTimeout = 500ms;
constexpr auto kRescanInterval = 3s;

// One watcher's reaction to one message; gives false when the watcher must end.
class MessageHandler {
  public:
    explicit MessageHandler(HotkeyWatcher& w) : w_(w) {}

    // Down on A, down on B, up on A, up on B gives one Pressed and one Released. Auto-repeat,
    // value 2, matches no branch and changes nothing.
    bool operator()(msg::Key& key) {
        if (key.code == w_.code) {
            if (key.value == 1) {
                const bool was_up = w_.held.empty();
                w_.held.insert(key.path);
                if (was_up) notify(HotkeyEvent::Pressed);
            } else if (key.value == 0) {
                release(key.path);
            }
        } else if (key.value == 1 && !w_.held.empty()) {
            // The hotkey is part of a shortcut; its own release still comes later.
            notify(HotkeyEvent::Cancelled);
        }
        return true;
    }
    // A device lost while the key is down will never send the release, so its loss counts as one.
    // Taking the path out of `watched` lets a later scan pick up a keyboard that returns under the
    // same path.
    bool operator()(msg::Gone& gone) {
        log::info(kHotkeyLog, "keyboard gone: {}", gone.path.string());
        w_.watched.erase(gone.path);
        release(gone.path);
        return true;
    }
    bool operator()(msg::SetKey& set) {
        // Releases of the old key no longer match once the code changes, so an open hold has to be
        // ended here.
        if (!w_.held.empty()) {
            w_.held.clear();
            notify(HotkeyEvent::Cancelled);
        }
        w_.code = set.code;
        // Keyboards without the old key were passed over by earlier scans and may have the new
        // one.
        scan_keyboards(w_);
        return true;
    }
    bool operator()(msg::Stop&) { return false; }

  private:
    void release(const std::filesystem::path& path) {
        // Only a device that was held can end the hold, so a stray release, such as one following
        // a change of key, reports nothing.
        if (w_.held.erase(path) > 0 && w_.held.empty()) notify(HotkeyEvent::Released);
    }
    void notify(HotkeyEvent event) { (*w_.callback)(event); }

    HotkeyWatcher& w_;
};

}  // namespace

WatcherSystem real_watcher_system() {
    return {system_input_devices(), [] { return std::chrono::steady_clock::now(); }};
}

HotkeyListener& HotkeyListener::operator=(HotkeyListener&& other) noexcept {
    if (this != &other) {
        // Without this the replaced watcher would go on running with no handle left to stop it.
        stop();
        sender_ = std::exchange(other.sender_, std::nullopt);
    }
    return *this;
}

HotkeyListener::~HotkeyListener() {
    stop();
}

// The watcher and its readers hold senders of their own, so dropping this one would not close the
// channel; the Stop message ends the loop. It does not wait, so the callback may still run for a
// moment and what it captures must stay valid.
void HotkeyListener::stop() {
    if (!sender_) return;
    (void)sender_->send(msg::Stop{});
    sender_.reset();
}

std::expected<HotkeyListener, HotkeyError> start_hotkey_listener(
    std::string_view hotkey, std::function<void(HotkeyEvent)> callback) {
    return start_hotkey_listener(hotkey, std::move(callback), real_watcher_system());
}

std::expected<HotkeyListener, HotkeyError> start_hotkey_listener(
    std::string_view hotkey, std::function<void(HotkeyEvent)> callback, WatcherSystem system) {
    // A bad name is reported to the caller before any thread exists.
    auto code = parse_key_name(hotkey);
    if (!code) return std::unexpected(std::move(code.error()));
    auto [sender, receiver] = make_channel<HotkeyMessage>();
    HotkeyWatcher watcher{
        sender,
        std::move(receiver),
        {},
        {},
        std::make_shared<const std::function<void(HotkeyEvent)>>(std::move(callback)),
        *code,
        std::move(system)};
    try {
        std::thread([watcher = std::move(watcher)]() mutable {
            set_thread_name("tirva-hotkey");
            hotkey_watch_loop(std::move(watcher));
        }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(HotkeyError::failed(e.code().message()));
    }
    return HotkeyListener(std::move(sender));
}

void set_hotkey_code(const HotkeyListener& listener, std::uint16_t code) {
    if (listener.sender_) (void)listener.sender_->send(msg::SetKey{code});
}

// Taking the listener by value is what stops it: its destructor sends Stop when the parameter goes
// away.
void stop_hotkey_listener(HotkeyListener listener) {
    (void)listener;
}

void hotkey_watch_loop(HotkeyWatcher watcher) {
    scan_keyboards(watcher);
    auto last_scan = watcher.system.now();
    MessageHandler handle(watcher);
    for (;;) {
        auto received = watcher.receiver.recv_timeout(kReceiveTimeout);
        if (received) {
            if (!std::visit(handle, *received)) break;
        } else if (received.error() == RecvError::Closed) {
            break;
        }
        // Checked after messages as well as timeouts, so steady typing cannot hold off a rescan.
        if (watcher.system.now() - last_scan >= kRescanInterval) {
            scan_keyboards(watcher);
            last_scan = watcher.system.now();
        }
    }
    // Leaving releases the state; each reader ends when its next send fails.
}

void scan_keyboards(HotkeyWatcher& watcher) {
    for (auto& found : watcher.system.enumerate()) {
        // One reader per path, or each key event would arrive twice. Devices passed over here are
        // closed when the list goes away.
        if (!reports_key(found, watcher.code) || watcher.watched.contains(found.path)) continue;
        log::info(kHotkeyLog, "listening on {} ({})", found.path.string(),
                  found.name.value_or("?"));
        watcher.watched.insert(found.path);
        try {
            std::thread([sender = watcher.sender, path = found.path,
                         device = std::move(found.device)]() mutable {
                set_thread_name("tirva-keyboard");
                keyboard_reader_loop(std::move(sender), std::move(path), std::move(device));
            }).detach();
        } catch (const std::system_error& e) {
            // The path stays watched, so later scans do not retry a device we cannot serve.
            log::warn(kHotkeyLog, "cannot start keyboard reader: {}", e.code().message());
        }
    }
}

// A read error other than an interruption ends the reader, and Gone tells the watcher to forget
// the device. A failed send means the watcher has ended; a reader blocked in read_batch notices
// that only at its device's next key event.
void keyboard_reader_loop(Sender<HotkeyMessage> sender, std::filesystem::path path,
                          std::unique_ptr<EventReader> device) {
    for (;;) {
        auto batch = device->read_batch();
        if (!batch) {
            if (batch.error() == EINTR) continue;
            (void)sender.send(msg::Gone{path});
            return;
        }
        for (const auto& event : *batch) {
            if (event.type != kEventTypeKey) continue;
            if (!sender.send(msg::Key{path, event.code, event.value})) return;
        }
    }
}

}  // namespace tirva
