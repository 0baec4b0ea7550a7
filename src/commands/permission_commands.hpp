// The permission commands: the one-time setup run through pkexec, and the two commands of
// another platform's permission model, which refuse every name here.
//
// Threads: started on a command worker; the setup itself and the refusal's blocking part run on
// the runtime's blocking pool, and `done` is called back on a worker. No lock is held while the
// setup waits for the password dialog.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/snapshot.hpp"
#include "lib/app_state.hpp"
#include "shell/app.hpp"

namespace tirva::commands {

void run_permission_setup(const shell::AppHandle& app, std::shared_ptr<AppState> state,
                          SnapshotDone done);
// Never succeeds on this platform; `done` gets the refusal.
void request_permission(const shell::AppHandle& app, std::shared_ptr<AppState> state,
                        std::string permission, SnapshotDone done);
std::string request_permission_blocking(std::string_view permission);
std::expected<void, std::string> open_permission_settings(std::string_view permission);

}  // namespace tirva::commands
