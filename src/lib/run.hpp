// The program's entry behind main(): the logger, the facilities, the configuration, the window
// shell and its event loop, which keeps the main thread until the program exits. Also the
// callbacks that the shell calls back into: the second-instance callback (main thread, when a
// later launch forwards its arguments) and the run-event callback (main thread).
#pragma once

#include <string>
#include <vector>

#include "shell/app.hpp"

namespace tirva {

[[noreturn]] void run();

// `run` with the setup step and command handler given: the real program passes its own.
[[noreturn]] void run_with(shell::SetupStep setup, shell::CommandHandler handler);

void on_second_instance(const shell::AppHandle& app, std::vector<std::string> argv,
                        std::string cwd);
void app_run_event_closure(const shell::AppHandle& app, shell::RunEvent& event);

// The start-at-login facility: builds `StartAtLogin` for this process and registers it.
shell::Facility start_at_login();

}  // namespace tirva
