/*
 * Runs the one-time permission setup and turns down requests for single permissions. The two
 * commands that take `done` put their work on the blocking pool and answer from a worker
 * afterwards; a missing setup script is instead answered at once on the calling thread.
 */
#include "commands/permission_commands.hpp"

#include <optional>

#include "commands/events.hpp"
#include "commands/runtime.hpp"
#include "setup/one_time_setup.hpp"

namespace tirva::commands {

void run_permission_setup(const shell::AppHandle& app, std::shared_ptr<AppState> state,
                          SnapshotDone done) {
    if (!state->setup_script) {
        done(std::unexpected(std::string(kSetupScriptMissing)));
        return;
    }
    // The script is copied into the task, so the pool thread reads nothing from `state` while it
    // waits.
    Runtime::shared().spawn_blocking(
        [script = *state->setup_script] { return permission_setup_task(script); },
        std::function<void(std::expected<std::optional<std::string>, std::string>)>(
            [app, state, done = std::move(done)](auto result) {
                // Two layers can fail: the outer error means the task threw or got no thread, the
                // inner text is the setup's own failure.
                if (!result) return done(std::unexpected(result.error()));
                if (*result) return done(std::unexpected(**result));
                emit_state_changed(app);
                done(build_snapshot(app, *state));
            }));
}

void request_permission(const shell::AppHandle&, std::shared_ptr<AppState>, std::string permission,
                        SnapshotDone done) {
    Runtime::shared().spawn_blocking(
        [permission = std::move(permission)] { return request_permission_blocking(permission); },
        std::function<void(std::expected<std::string, std::string>)>(
            [done = std::move(done)](auto result) {
                // The refusal text and a failure to produce it both reach `done` as errors.
                done(std::unexpected(result ? *result : result.error()));
            }));
}

std::string request_permission_blocking(std::string_view permission) {
    return permission_refusal(permission);
}

std::expected<void, std::string> open_permission_settings(std::string_view permission) {
    return std::unexpected(permission_refusal(permission));
}

}  // namespace tirva::commands
