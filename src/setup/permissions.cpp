/*
 * Finds out whether the hotkey can be read and typing is possible by trying the devices
 * themselves, then works out which ways of granting access to offer. The probe takes its device
 * list and paths from a `ProbeSystem`, and the shorter overload supplies the real one. Path
 * quoting for the terminal command is done here as well.
 */
#include "setup/permissions.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>

#include "common/handles.hpp"
#include "common/utf8.hpp"
#include "hotkey/linux/keys.hpp"
#include "typing/linux/programs.hpp"

namespace tirva {
namespace {

// A hotkey name that does not parse counts as zero keyboards, without opening a device, and so
// makes `ready` false.
std::uint64_t count_keyboards(std::string_view hotkey, const DeviceEnumerator& enumerate) {
    auto code = parse_key_name(hotkey);
    if (!code) return 0;
    // The devices are closed again as the list goes out of scope.
    auto devices = enumerate();
    return static_cast<std::uint64_t>(std::ranges::count_if(
        devices, [&](const EventDevice& d) { return reports_key(d, *code); }));
}

// Really opens the path, so the kernel decides with the rights of this process; without O_CREAT a
// missing path simply fails.
bool can_open_for_writing(const std::filesystem::path& path) {
    return static_cast<bool>(UniqueFd(::open(path.c_str(), O_WRONLY | O_CLOEXEC)));
}

// Compares ASCII ranges so the locale plays no part; a byte of a non-ASCII character leads to
// quoting.
bool is_plain_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '.' || c == '_' || c == '-';
}

}  // namespace

std::string_view microphone_access_text(MicrophoneAccess access) {
    switch (access) {
        case MicrophoneAccess::Granted:
            return "granted";
        case MicrophoneAccess::Denied:
            return "denied";
        case MicrophoneAccess::Undetermined:
            return "undetermined";
        case MicrophoneAccess::Restricted:
            return "restricted";
    }
    return "granted";
}

ProbeSystem real_probe_system() {
    return {system_input_devices()};
}

Permissions probe_permissions(std::string_view hotkey,
                              const std::optional<std::filesystem::path>& setup_script) {
    return probe_permissions(hotkey, setup_script, real_probe_system());
}

// Both halves are needed: two matching keyboards with a uinput path that cannot be opened still
// leave `ready` false. Without a script, no command is given and `can_run_setup` stays false.
Permissions probe_permissions(std::string_view hotkey,
                              const std::optional<std::filesystem::path>& setup_script,
                              const ProbeSystem& system) {
    Permissions p;
    p.keyboards = count_keyboards(hotkey, system.enumerate);
    p.can_type = can_open_for_writing(system.uinput);
    p.ready = p.keyboards > 0 && p.can_type;
    if (setup_script) {
        // Any APPIMAGE, even an empty one, means the terminal command would not name the
        // script the user runs.
        if (!std::getenv("APPIMAGE")) p.setup_command = setup_command(*setup_script);
        p.can_run_setup = find_pkexec(system.system_pkexec).has_value();
    }
    return p;
}

std::optional<std::filesystem::path> find_pkexec() {
    return find_pkexec("/usr/bin/pkexec");
}

std::optional<std::filesystem::path> find_pkexec(const std::filesystem::path& system_pkexec) {
    std::error_code ec;
    // The error code makes a path that cannot be examined count as absent, so the search goes on
    // to PATH.
    if (std::filesystem::is_regular_file(system_pkexec, ec)) return system_pkexec;
    return find_in_path("pkexec");
}

std::string shell_quote(std::string_view text) {
    if (std::ranges::all_of(text, is_plain_word_char)) return std::string(text);
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            // A single quote cannot appear inside single quotes, so the word is closed, an escaped
            // quote added and the word reopened: it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\'');
    return out;
}

// For /opt/My App/setup.sh the result is sudo bash '/opt/My App/setup.sh'.
std::string setup_command(const std::filesystem::path& setup_script) {
    std::string text;
    for (char32_t c : utf8::decode(setup_script.native())) utf8::append(text, c);
    return "sudo bash " + shell_quote(text);
}

}  // namespace tirva
