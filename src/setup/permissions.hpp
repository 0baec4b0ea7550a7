// The input-permission probe: can the program read the hotkey from a keyboard and create its
// virtual keyboard, and how can the user grant what is missing. No side effects, no state, no
// log lines; safe on any thread, several at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "hotkey/linux/devices.hpp"

namespace tirva {

enum class MicrophoneAccess { Granted, Denied, Undetermined, Restricted };

// "granted", "denied", "undetermined", "restricted".
std::string_view microphone_access_text(MicrophoneAccess access);

struct Permissions {
    bool supported = true;
    std::uint64_t keyboards = 0;
    bool can_type = false;
    bool ready = false;
    std::optional<std::string> setup_command;
    bool can_run_setup = false;
    std::optional<bool> accessibility;
    std::optional<bool> input_monitoring;
    MicrophoneAccess microphone = MicrophoneAccess::Granted;
    bool operator==(const Permissions&) const = default;
};

// Where the probe looks.
struct ProbeSystem {
    DeviceEnumerator enumerate;
    std::filesystem::path uinput = "/dev/uinput";
    std::filesystem::path system_pkexec = "/usr/bin/pkexec";
};

ProbeSystem real_probe_system();

Permissions probe_permissions(std::string_view hotkey,
                              const std::optional<std::filesystem::path>& setup_script);
Permissions probe_permissions(std::string_view hotkey,
                              const std::optional<std::filesystem::path>& setup_script,
                              const ProbeSystem& system);

// "/usr/bin/pkexec" when it is a regular file, else the first "pkexec" on PATH.
std::optional<std::filesystem::path> find_pkexec();
std::optional<std::filesystem::path> find_pkexec(const std::filesystem::path& system_pkexec);

// A text as one word for a POSIX shell: unchanged when made only of ASCII letters, digits and
// "/._-", else in single quotes.
std::string shell_quote(std::string_view text);

// The terminal command that runs the setup script as administrator.
std::string setup_command(const std::filesystem::path& setup_script);

}  // namespace tirva
