// The real event devices, read through libevdev, which also replays the key state after the
// kernel reports dropped events.
//
// The files are open without blocking and a reader waits in poll(2): after dropped events
// libevdev first drains the kernel's buffer with one more read, which on a blocking file would
// wait for the next key, so a release lost in the drop would end the hold only at the next key.
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "common/handles.hpp"
#include "hotkey/linux/devices.hpp"
#include "typing/linux/identity.hpp"

namespace tirva {
namespace {

using EvdevHandle = Handle<libevdev, libevdev_free>;

class EvdevDevice final : public EventReader {
  public:
    EvdevDevice(UniqueFd fd, EvdevHandle dev) : fd_(std::move(fd)), dev_(std::move(dev)) {}

    std::expected<std::vector<InputEventRecord>, int> read_batch() override {
        std::vector<InputEventRecord> batch;
        for (;;) {
            input_event ev{};
            const unsigned flags = syncing_ ? LIBEVDEV_READ_FLAG_SYNC : LIBEVDEV_READ_FLAG_NORMAL;
            const int rc = libevdev_next_event(dev_.get(), flags, &ev);
            if (rc == LIBEVDEV_READ_STATUS_SYNC) {
                // While syncing, each event is a correction of the state; the first one is the
                // dropped-events report itself.
                if (syncing_) batch.push_back(record(ev));
                syncing_ = true;
                continue;
            }
            if (rc == LIBEVDEV_READ_STATUS_SUCCESS) {
                batch.push_back(record(ev));
                continue;
            }
            if (rc != -EAGAIN) {
                if (!batch.empty()) return batch;
                return std::unexpected(-rc);
            }
            syncing_ = false;
            if (!batch.empty()) return batch;
            if (auto waited = wait_readable(); !waited) return waited;
        }
    }

  private:
    static InputEventRecord record(const input_event& ev) { return {ev.type, ev.code, ev.value}; }

    // Errors other than an interruption are left to the next read, which reports the device's
    // own error (ENODEV once it is unplugged).
    std::expected<std::vector<InputEventRecord>, int> wait_readable() {
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) return std::unexpected(errno);
        return std::vector<InputEventRecord>{};
    }

    UniqueFd fd_;
    EvdevHandle dev_;
    bool syncing_ = false;
};

std::optional<EventDevice> open_event_device(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd) fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    libevdev* raw = nullptr;
    if (libevdev_new_from_fd(fd.get(), &raw) < 0) return std::nullopt;
    EvdevHandle dev(raw);

    EventDevice out;
    out.path = path;
    if (const char* name = libevdev_get_name(dev.get())) out.name = name;
    if (libevdev_has_event_type(dev.get(), EV_KEY)) {
        KeyBitmap keys;
        for (unsigned code = 0; code < kKeyBitmapCodes; ++code) {
            if (libevdev_has_event_code(dev.get(), EV_KEY, code)) keys.set(code);
        }
        out.keys = keys;
    }
    out.device = std::make_unique<EvdevDevice>(std::move(fd), std::move(dev));
    return out;
}

}  // namespace

std::vector<EventDevice> enumerate_event_devices(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (it->path().filename().string().starts_with("event")) paths.push_back(it->path());
    }
    std::ranges::sort(paths);
    std::vector<EventDevice> devices;
    for (const auto& path : paths) {
        if (auto device = open_event_device(path)) devices.push_back(std::move(*device));
    }
    return devices;
}

DeviceEnumerator system_input_devices() {
    return [] { return enumerate_event_devices("/dev/input"); };
}

bool reports_key(const EventDevice& device, std::uint16_t code) {
    if (device.name == kVirtualKeyboardName) return false;
    return device.keys && code < kKeyBitmapCodes && device.keys->test(code);
}

}  // namespace tirva
