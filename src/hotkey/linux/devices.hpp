// The keyboards as the watcher and the permission probe see them: a folder of event devices,
// each open with its name and key bitmap, read in blocking batches of events. The real source
// reads "/dev/input" through libevdev; tests hand in fake devices.
//
// Threads: enumeration runs on the caller's thread; an `EventReader` is read by one thread at a
// time (its keyboard reader).
#pragma once

#include <bitset>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tirva {

// The key bitmap covers codes 0 to 767.
inline constexpr std::size_t kKeyBitmapCodes = 768;
using KeyBitmap = std::bitset<kKeyBitmapCodes>;

inline constexpr std::uint16_t kEventTypeKey = 1;

struct InputEventRecord {
    std::uint16_t type = 0;
    std::uint16_t code = 0;
    std::int32_t value = 0;
};

class EventReader {
  public:
    virtual ~EventReader() = default;
    // Blocks until events arrive; gives them in order, or an errno value. After the kernel
    // dropped events, the batch brings the key state back in step.
    virtual std::expected<std::vector<InputEventRecord>, int> read_batch() = 0;
};

struct EventDevice {
    std::filesystem::path path;
    std::optional<std::string> name;
    std::optional<KeyBitmap> keys;
    std::unique_ptr<EventReader> device;  // open until destroyed
};

// Lists the openable event devices of a folder.
using DeviceEnumerator = std::function<std::vector<EventDevice>()>;

// Entries of `folder` whose names begin with "event", opened for reading and writing, else for
// reading only; entries that cannot be opened are skipped, an unreadable folder gives none.
std::vector<EventDevice> enumerate_event_devices(const std::filesystem::path& folder);

// The enumerator over "/dev/input".
DeviceEnumerator system_input_devices();

// Whether `device` is a keyboard to watch for `code`: not the program's own virtual keyboard,
// and its key bitmap holds the code.
bool reports_key(const EventDevice& device, std::uint16_t code);

}  // namespace tirva
