// The page exactly as the program embeds it, and the state snapshots that tests of the real
// windows answer its commands with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"
#include "support/shell_harness.hpp"

namespace tirva::test {

std::vector<TestAsset> embedded_page();

// The pill's "data-state" for the status.
const char* state_name(const Status& status);

// A snapshot with the given JSON texts for "email", "permissions" and "status".
std::string snapshot_json(std::string_view email, std::string_view permissions,
                          std::string_view status);

// Permissions with nothing missing, and with the access step to show (one keyboard, no typing).
inline constexpr std::string_view kReady =
    R"({"supported":true,"keyboards":2,"can_type":true,"ready":true,"setup_command":null,"can_run_setup":false,"accessibility":null,"input_monitoring":null,"microphone":"granted"})";
inline constexpr std::string_view kNeedsAccess =
    R"({"supported":true,"keyboards":1,"can_type":false,"ready":false,"setup_command":"pkexec /usr/share/tirva/linux/setup-input.sh","can_run_setup":true,"accessibility":null,"input_monitoring":null,"microphone":"granted"})";

}  // namespace tirva::test
