// The virtual keyboard: a uinput device that types text into the focused application on a fixed
// US layout, handing text it cannot type to "wl-copy" plus Ctrl+V on Wayland or to "xdotool" on
// X11. The device file is reached through `UinputFile` so tests can record every byte.
//
// Threads: a keyboard is used by one thread at a time (the dictation worker).
#pragma once

#include <linux/uinput.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "engine/engine.hpp"
#include "engine/errors.hpp"

namespace tirva {

inline constexpr std::string_view kTypingLog = "tirva_lib::typing::linux";

// The open "/dev/uinput", narrowed to what the keyboard asks of it. Errors are errno values.
class UinputFile {
  public:
    virtual ~UinputFile() = default;
    virtual std::expected<void, int> enable_event_type(std::uint16_t type) = 0;  // UI_SET_EVBIT
    virtual std::expected<void, int> enable_key(std::uint16_t code) = 0;         // UI_SET_KEYBIT
    virtual std::expected<void, int> describe(const uinput_setup& setup) = 0;    // UI_DEV_SETUP
    virtual std::expected<void, int> create_device() = 0;                        // UI_DEV_CREATE
    // One write(2): the number of bytes written.
    virtual std::expected<std::size_t, int> write(std::span<const std::byte> bytes) = 0;
};

using UinputOpener = std::function<std::expected<std::unique_ptr<UinputFile>, int>()>;
using Pause = std::function<void(std::chrono::milliseconds)>;

struct TypingSystem {
    UinputOpener open;
    Pause pause;
};

// "/dev/uinput" opened for reading and writing, and real sleeps.
TypingSystem real_typing_system();

class VirtualKeyboard final : public Typer {
  public:
    VirtualKeyboard(std::unique_ptr<UinputFile> file, Pause pause);

    std::expected<void, TypingError> type_text(std::string_view text,
                                               const std::function<void()>& before_each) override;
    // One key event and its synchronisation report, then a 4 ms pause.
    std::expected<void, TypingError> emit_key(std::uint16_t code, std::int32_t value);
    std::expected<void, TypingError> tap_with_modifier(std::uint16_t code, std::uint16_t modifier);

  private:
    // Hands the whole text to an external program; false when none applies or it could not be
    // started, otherwise true with the outcome in `result`.
    bool try_fallback(const std::string& text, std::expected<void, TypingError>& result);
    std::expected<void, TypingError> write_record(std::uint16_t type, std::uint16_t code,
                                                  std::int32_t value);

    std::unique_ptr<UinputFile> file_;
    Pause pause_;
};

std::expected<std::unique_ptr<VirtualKeyboard>, TypingError> create_virtual_keyboard();
std::expected<std::unique_ptr<VirtualKeyboard>, TypingError> create_virtual_keyboard(
    const TypingSystem& system);

// The factory the dictation worker creates its typer with.
TyperFactory virtual_keyboard_factory();

}  // namespace tirva
