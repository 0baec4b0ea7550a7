// A recording stand-in for "/dev/uinput" and stand-in programs for a temporary PATH.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/scoped_env.hpp"
#include "typing/linux/virtual_keyboard.hpp"

namespace tirva::test {

using Event = std::tuple<std::uint16_t, std::uint16_t, std::int32_t>;  // type, code, value

struct UinputRecord {
    std::vector<std::string> requests;  // "evbit 1", "keybit 30", "setup", "create"
    std::optional<uinput_setup> setup;
    std::vector<std::byte> bytes;
    bool closed = false;
    int write_calls = 0;
    std::vector<std::chrono::milliseconds> pauses;

    // Behaviour: at most this many bytes per write; an EINTR before every other write; a
    // failure with `write_error` once this many whole records are written; a failing request.
    std::size_t max_chunk = SIZE_MAX;
    bool interrupt_writes = false;
    std::optional<std::size_t> fail_at_record;
    int write_error = EIO;
    std::optional<std::pair<std::string, int>> fail_request;
    std::function<void()> on_first_write;

    // The written records, checked to carry a zero time.
    std::vector<Event> events() const;
};

std::unique_ptr<UinputFile> recording_file(std::shared_ptr<UinputRecord> record);
Pause recording_pause(std::shared_ptr<UinputRecord> record);
std::unique_ptr<VirtualKeyboard> recording_keyboard(std::shared_ptr<UinputRecord> record);

// Streams expected from the keyboard.
std::vector<Event> key(std::uint16_t code, std::int32_t value);
std::vector<Event> tap(std::uint16_t code);
std::vector<Event> tap_with(std::uint16_t modifier, std::uint16_t code);
std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event>& b);

// Writes an executable shell script `name` into `folder` that saves its arguments,
// NUL-separated, to `folder/name.args` and exits with `status`, or with a negative `status`
// kills itself with that signal.
void write_recording_program(const std::filesystem::path& folder, const std::string& name,
                             int status = 0);
// The arguments a recording program was called with; nothing when it never ran.
std::optional<std::vector<std::string>> recorded_arguments(const std::filesystem::path& folder,
                                                           const std::string& name);

}  // namespace tirva::test
