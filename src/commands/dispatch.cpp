/*
 * Turns a call from the page into one run of a function picked from a fixed name table. The lookup
 * happens on the caller's thread; a match is queued on the runtime with its own copies of the app
 * handle, the arguments and the reply. The body then fetches what it needs, calls the command
 * function and converts the result to JSON text or an error message. A helper that fails has
 * already replied, so the body just returns.
 */
#include "commands/dispatch.hpp"

#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "commands/account_commands.hpp"
#include "commands/permission_commands.hpp"
#include "commands/runtime.hpp"
#include "commands/settings_commands.hpp"
#include "commands/snapshot.hpp"
#include "lib/app_state.hpp"

namespace tirva::commands {
namespace {

// Lives on the worker's stack for one run. `args` and `reply` refer to the queued closure, so work
// that outlasts the body must copy `reply`.
struct Call {
    shell::AppHandle app;
    std::string_view name;
    const Json& args;
    Reply& reply;
};

Answer snapshot_answer(std::expected<StateSnapshot, std::string> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return serialize_snapshot(std::move(*result));
}

// For commands with nothing to return: the success side must still be JSON text, hence the literal
// null.
Answer null_answer(std::expected<void, std::string> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return std::string("null");
}

std::string argument_error(std::string_view key) {
    return fmt::format("missing or invalid argument {}", key);
}

// An empty optional means the error has been sent, so the caller must return without replying
// again. A JSON null or number is refused, while an empty string passes.
std::optional<std::string> string_arg(Call& call, std::string_view key) {
    auto it = call.args.find(key);
    if (it == call.args.end() || !it->is_string()) {
        call.reply(std::unexpected(argument_error(key)));
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::optional<bool> bool_arg(Call& call, std::string_view key) {
    auto it = call.args.find(key);
    if (it == call.args.end() || !it->is_boolean()) {
        call.reply(std::unexpected(argument_error(key)));
        return std::nullopt;
    }
    return it->get<bool>();
}

// Replies itself when it returns null, like the argument helpers.
std::shared_ptr<AppState> state_of(Call& call) {
    auto state = call.app.try_state<AppState>();
    if (!state) {
        call.reply(std::unexpected(fmt::format(
            "command {} needs the application state, which is not registered", call.name)));
    }
    return state;
}

// Each body takes its arguments, runs, and answers through call.reply once.
void get_state_command(Call& call) {
    if (auto state = state_of(call))
        call.reply(serialize_snapshot(build_snapshot(call.app, *state)));
}

// Arguments are taken one by one so that only the first failure is reported: a call lacking both
// hotkey and language names hotkey.
void save_settings_command(Call& call) {
    auto state = state_of(call);
    if (!state) return;
    auto url = string_arg(call, "backendUrl");
    if (!url) return;
    auto hotkey = string_arg(call, "hotkey");
    if (!hotkey) return;
    auto language = string_arg(call, "language");
    if (!language) return;
    call.reply(snapshot_answer(save_settings(call.app, *state, *url, *hotkey, *language)));
}

void finish_onboarding_command(Call& call) {
    if (auto state = state_of(call)) call.reply(null_answer(finish_onboarding(call.app, *state)));
}

void open_onboarding_command(Call& call) {
    open_onboarding(call.app);
    call.reply(std::string("null"));
}

void set_start_at_login_command(Call& call) {
    auto state = state_of(call);
    if (!state) return;
    auto enabled = bool_arg(call, "enabled");
    if (!enabled) return;
    call.reply(snapshot_answer(set_start_at_login(call.app, *state, *enabled)));
}

// The callback holds its own copy of the reply because `call` is gone by the time the server has
// answered.
void sign_in_command(Call& call) {
    auto state = state_of(call);
    if (!state) return;
    auto email = string_arg(call, "email");
    if (!email) return;
    auto password = string_arg(call, "password");
    if (!password) return;
    sign_in(call.app, state, *email, std::move(*password),
            [reply = call.reply](auto result) { reply(snapshot_answer(std::move(result))); });
}

// With no token stored the answer is sent before `sign_out` returns; otherwise it follows the
// server request.
void sign_out_command(Call& call) {
    auto state = state_of(call);
    if (!state) return;
    sign_out(call.app, state,
             [reply = call.reply](auto result) { reply(snapshot_answer(std::move(result))); });
}

void open_signup_command(Call& call) {
    if (auto state = state_of(call)) call.reply(null_answer(open_signup(call.app, *state)));
}

void run_permission_setup_command(Call& call) {
    auto state = state_of(call);
    if (!state) return;
    run_permission_setup(call.app, state, [reply = call.reply](auto result) {
        reply(snapshot_answer(std::move(result)));
    });
}

void request_permission_command(Call& call) {
    auto state = state_of(call);
    if (!state) return;
    auto permission = string_arg(call, "permission");
    if (!permission) return;
    request_permission(call.app, state, std::move(*permission), [reply = call.reply](auto result) {
        reply(snapshot_answer(std::move(result)));
    });
}

void open_permission_settings_command(Call& call) {
    if (auto permission = string_arg(call, "permission")) {
        call.reply(null_answer(open_permission_settings(*permission)));
    }
}

using Body = void (*)(Call&);
struct Command {
    std::string_view name;
    Body body;
};

// Static storage keeps the entry pointer valid for the queued call. The size must match the rows:
// a larger one would leave an entry with an empty name and a null body.
constexpr std::array<Command, 11> kCommands{{
    {"get_state", get_state_command},
    {"save_settings", save_settings_command},
    {"finish_onboarding", finish_onboarding_command},
    {"open_onboarding", open_onboarding_command},
    {"set_start_at_login", set_start_at_login_command},
    {"sign_in", sign_in_command},
    {"sign_out", sign_out_command},
    {"open_signup", open_signup_command},
    {"run_permission_setup", run_permission_setup_command},
    {"request_permission", request_permission_command},
    {"open_permission_settings", open_permission_settings_command},
}};

}  // namespace

bool invoke_handler(const shell::AppHandle& app, std::string_view name, const Json& args,
                    Reply reply) {
    // string_view equality compares the lengths, then the bytes: exact and case-sensitive.
    const Command* command = nullptr;
    for (const auto& c : kCommands) {
        if (c.name == name) command = &c;
    }
    if (!command) return false;
    // The caller's `name` view may be gone when the worker runs, so the body gets the table's own
    // copy of it.
    Runtime::shared().spawn([app, command, args, reply = std::move(reply)]() mutable {
        Call call{app, command->name, args, reply};
        // This guard ends when the body returns; callbacks that run later need their own.
        try {
            command->body(call);
        } catch (const std::exception& e) {
            // No exception leaves a worker; the page gets the reason instead.
            reply(std::unexpected(fmt::format("the command failed: {}", e.what())));
        }
    });
    return true;
}

// `respond` is copied into the reply because the answer arrives after this returns.
bool invoke_handler_shim(const shell::AppHandle& app, const shell::CommandCall& call) {
    return invoke_handler(app, call.name, call.args, [respond = call.respond](Answer answer) {
        if (answer) {
            respond.resolve(std::move(*answer));
        } else {
            respond.reject(std::move(answer.error()));
        }
    });
}

}  // namespace tirva::commands
