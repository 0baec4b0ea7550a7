// The one-time permission setup: copies the installed setup script and its rules file into a
// fresh private folder of the user's and runs that copy as the administrator through "pkexec",
// which asks for the password in the desktop's own dialog. Also the refusal text of the two
// permission commands that exist for another platform's permission model.
//
// Threads: any thread but the main one, since `permission_setup_task` waits for a person typing a
// password. Nothing is shared between runs: two setups at once use two folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tirva {

inline constexpr std::string_view kSetupLog = "tirva_lib::setup";
inline constexpr std::string_view kSetupScriptName = "setup-input.sh";
inline constexpr std::string_view kSetupRulesName = "70-tirva-input.rules";

inline constexpr std::string_view kSetupScriptMissing =
    "The setup script is missing from this installation.";
inline constexpr std::string_view kPkexecMissing =
    "pkexec is not installed; run the command in a terminal instead";
inline constexpr std::string_view kSetupCancelled = "Setup was cancelled.";

// Where setup folders are made: XDG_RUNTIME_DIR when it holds an absolute path (pkexec runs the
// script from another folder, so a relative path would name nothing there), else the system's
// temporary folder.
std::filesystem::path setup_base_dir();

// "tirva-setup-" and the number as 16 lower-case hex digits.
std::string setup_dir_name(std::uint64_t random);

// A wait status as the user reads it: "exit status: 3", "signal: 9 (SIGKILL)",
// "signal: 11 (SIGSEGV) (core dumped)".
std::string describe_wait_status(int status);

// Runs the setup script's private copy through pkexec and waits for it; nothing on success, else
// the text for the user. The folder is removed before this returns, whatever happened.
// `system_pkexec` is where pkexec is looked for before PATH.
std::optional<std::string> permission_setup_task(const std::filesystem::path& script);
std::optional<std::string> permission_setup_task(const std::filesystem::path& script,
                                                 const std::filesystem::path& system_pkexec);

// Deletes the folder and everything in it; a failure is only logged.
void remove_setup_dir(const std::filesystem::path& dir);

// The permission name in the quoted form (common/quoted.hpp), then
// " is not a permission on this platform".
std::string permission_refusal(std::string_view permission);

}  // namespace tirva
