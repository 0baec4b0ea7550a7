/*
 * Creates a keyboard device through uinput and types text on it. Text is normalised first; if the
 * US layout cannot produce all of it, an external program is offered the whole text, and otherwise
 * each character becomes key events written to the device. Creation must enable the keys and
 * describe the device before creating it. The file and the pauses come in through TypingSystem, so
 * the typing logic does not depend on the real device.
 */
#include "typing/linux/virtual_keyboard.hpp"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/handles.hpp"
#include "common/log.hpp"
#include "common/quoted.hpp"
#include "common/utf8.hpp"
#include "typing/keymap/keymap.hpp"
#include "typing/linux/identity.hpp"
#include "typing/linux/programs.hpp"

namespace tirva {
namespace {

using namespace std::chrono_literals;

// write_record sends this struct to the kernel as raw bytes, so its size has to match: 16 bytes of
// time, 2 of type, 2 of code and 4 of value.
static_assert(sizeof(input_event) == 24, "the kernel's event record on this platform");

std::string system_text(int error) {
    return std::system_category().message(error);
}

// The real device file. Each method makes one system call and returns errno on failure, leaving
// retries and messages to the callers.
class DeviceUinputFile final : public UinputFile {
  public:
    explicit DeviceUinputFile(UniqueFd fd) : fd_(std::move(fd)) {}

    std::expected<void, int> enable_event_type(std::uint16_t type) override {
        return request(UI_SET_EVBIT, type);
    }
    std::expected<void, int> enable_key(std::uint16_t code) override {
        return request(UI_SET_KEYBIT, code);
    }
    std::expected<void, int> describe(const uinput_setup& setup) override {
        if (::ioctl(fd_.get(), UI_DEV_SETUP, &setup) < 0) return std::unexpected(errno);
        return {};
    }
    std::expected<void, int> create_device() override {
        if (::ioctl(fd_.get(), UI_DEV_CREATE) < 0) return std::unexpected(errno);
        return {};
    }
    // May report fewer bytes than it was given; write_record sends the rest.
    std::expected<std::size_t, int> write(std::span<const std::byte> bytes) override {
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0) return std::unexpected(errno);
        return static_cast<std::size_t>(n);
    }

  private:
    std::expected<void, int> request(unsigned long what, int value) {
        if (::ioctl(fd_.get(), what, value) < 0) return std::unexpected(errno);
        return {};
    }
    // The device exists as long as this descriptor stays open.
    UniqueFd fd_;
};

std::expected<std::unique_ptr<UinputFile>, int> open_uinput() {
    // Close-on-exec keeps the descriptor out of the programs try_fallback runs; one that inherited
    // it could keep the device alive after this object is gone.
    UniqueFd fd(::open("/dev/uinput", O_RDWR | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    return std::make_unique<DeviceUinputFile>(std::move(fd));
}

// A missing device node is reported like a refused one, as lack of permission; other errors keep
// the system's text.
TypingError creation_error(int error) {
    if (error == ENOENT || error == EACCES || error == EPERM) return TypingError::no_permission();
    return TypingError::failed(system_text(error));
}

uinput_setup keyboard_identity() {
    uinput_setup setup{};
    setup.id.bustype = kVirtualKeyboardBus;
    setup.id.vendor = kVirtualKeyboardVendor;
    setup.id.product = kVirtualKeyboardProduct;
    setup.id.version = kVirtualKeyboardVersion;
    // Copies no terminator: the zeroed struct supplies it, so the name must stay shorter than the
    // field.
    std::memcpy(setup.name, kVirtualKeyboardName.data(), kVirtualKeyboardName.size());
    setup.ff_effects_max = 0;
    return setup;
}

bool has_untypeable(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!keymap_us(utf8::next(text, pos))) return true;
    }
    return false;
}

}  // namespace

TypingSystem real_typing_system() {
    return {open_uinput, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

// Expects a file whose device has already been created; create_virtual_keyboard sees to that.
VirtualKeyboard::VirtualKeyboard(std::unique_ptr<UinputFile> file, Pause pause)
    : file_(std::move(file)), pause_(std::move(pause)) {}

// Calls before_each once ahead of a fallback attempt and, if that declines, once before each
// character, including those skipped. The first write error ends the typing, with the earlier
// characters already sent.
std::expected<void, TypingError> VirtualKeyboard::type_text(
    std::string_view text, const std::function<void()>& before_each) {
    const std::string normalised = normalise_punctuation(text);
    // One untypeable character is enough to hand over the entire text, which keeps its order
    // intact.
    if (has_untypeable(normalised)) {
        before_each();
        std::expected<void, TypingError> result;
        if (try_fallback(normalised, result)) return result;
    }
    std::size_t pos = 0;
    while (pos < normalised.size()) {
        const char32_t c = utf8::next(normalised, pos);
        before_each();
        auto stroke = keymap_us(c);
        if (!stroke) {
            log::warn(kTypingLog, "cannot type {} on a US layout; skipped",
                      quoted_char(utf8::encode(c)));
            // The character is dropped and typing goes on, so the result can be success with gaps.
            continue;
        }
        if (stroke->shift) {
            if (auto typed = tap_with_modifier(stroke->code, KEY_LEFTSHIFT); !typed) return typed;
            continue;
        }
        for (std::int32_t value : {1, 0}) {
            if (auto typed = emit_key(stroke->code, value); !typed) return typed;
        }
    }
    return {};
}

// Returns whether the attempt settled the matter; result is set only then. False means that
// nothing was typed and the caller should use the key map.
bool VirtualKeyboard::try_fallback(const std::string& text,
                                   std::expected<void, TypingError>& result) {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    if (!session) return false;
    const std::string_view kind(session);
    std::vector<std::string> command;
    if (kind == "wayland" && find_program_in_path("wl-copy")) {
        // The "--" ends the options, so text that begins with a dash is not read as one. wl-copy
        // only fills the clipboard, hence the Ctrl+V below, and the text stays there afterwards.
        command = {"wl-copy", "--", text};
    } else if (kind == "x11" && find_program_in_path("xdotool")) {
        command = {"xdotool", "type", "--clearmodifiers", "--", text};
    } else {
        return false;
    }
    if (auto ran = run_and_wait(command); !ran) {
        // A program that never ran typed nothing, so the key map may still type what it can.
        if (!ran.error().started) return false;
        // One that ran may have typed part of the text: typing it again would double that part,
        // and Ctrl+V would paste whatever the clipboard held before.
        result = std::unexpected(TypingError::failed(ran.error().reason));
        return true;
    }
    if (command.front() == "wl-copy") {
        pause_(50ms);
        result = tap_with_modifier(KEY_V, KEY_LEFTCTRL);
    } else {
        result = {};
    }
    return true;
}

// Value 1 presses the key and 0 releases it. The SYN_REPORT record completes the event; without
// it, readers would not act on the key yet. At 4 ms an event, a plain character takes at least 8
// ms and a shifted one 16 ms.
std::expected<void, TypingError> VirtualKeyboard::emit_key(std::uint16_t code, std::int32_t value) {
    if (auto written = write_record(EV_KEY, code, value); !written) return written;
    if (auto written = write_record(EV_SYN, SYN_REPORT, 0); !written) return written;
    pause_(4ms);
    return {};
}

// The modifier goes down first and up last, so it is held around the whole tap: 'A' becomes Shift
// down, A down, A up, Shift up.
std::expected<void, TypingError> VirtualKeyboard::tap_with_modifier(std::uint16_t code,
                                                                    std::uint16_t modifier) {
    const std::pair<std::uint16_t, std::int32_t> steps[] = {
        {modifier, 1}, {code, 1}, {code, 0}, {modifier, 0}};
    for (auto [key, value] : steps) {
        if (auto emitted = emit_key(key, value); !emitted) return emitted;
    }
    return {};
}

std::expected<void, TypingError> VirtualKeyboard::write_record(std::uint16_t type,
                                                               std::uint16_t code,
                                                               std::int32_t value) {
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    auto bytes = std::as_bytes(std::span(&event, 1));
    // Continues after a partial write with the bytes that remain, and repeats a write that a
    // signal interrupted.
    while (!bytes.empty()) {
        auto n = file_->write(bytes);
        if (!n) {
            if (n.error() == EINTR) continue;
            return std::unexpected(TypingError::failed(system_text(n.error())));
        }
        // A write that takes nothing is treated as an I/O error, as the loop would otherwise never
        // end.
        if (*n == 0) return std::unexpected(TypingError::failed(system_text(EIO)));
        bytes = bytes.subspan(*n);
    }
    return {};
}

std::expected<std::unique_ptr<VirtualKeyboard>, TypingError> create_virtual_keyboard() {
    return create_virtual_keyboard(real_typing_system());
}

std::expected<std::unique_ptr<VirtualKeyboard>, TypingError> create_virtual_keyboard(
    const TypingSystem& system) {
    auto opened = system.open();
    if (!opened) return std::unexpected(creation_error(opened.error()));
    // On any failure below the file is closed, which removes a half-made device.
    std::unique_ptr<UinputFile> file = std::move(*opened);
    auto made = file->enable_event_type(EV_KEY);
    // The kernel discards events for keys that were not enabled before creation, so every key that
    // type_text can send must be in this list. After the first failure the later steps are
    // skipped, and that first error is the one reported.
    for (auto code : virtual_keyboard_keys()) {
        if (made) made = file->enable_key(code);
    }
    if (made) made = file->describe(keyboard_identity());
    if (made) made = file->create_device();
    if (!made) return std::unexpected(creation_error(made.error()));
    // Gives the desktop time to notice the new device; keys sent at once could be lost.
    system.pause(300ms);
    return std::make_unique<VirtualKeyboard>(std::move(file), system.pause);
}

// Each call of the factory creates a new device and so waits out the pause above.
TyperFactory virtual_keyboard_factory() {
    return []() -> std::expected<std::unique_ptr<Typer>, TypingError> {
        auto keyboard = create_virtual_keyboard();
        if (!keyboard) return std::unexpected(std::move(keyboard.error()));
        return std::unique_ptr<Typer>(std::move(*keyboard));
    };
}

}  // namespace tirva
