// The page's eleven commands: matching a call's name, taking its JSON arguments and the
// registered application state, and running the body on the commands' runtime.
//
// Threads: the window shell calls `invoke_handler_shim` on the main thread; neither it nor
// `invoke_handler` (which any thread may call) ever waits. Bodies run on the runtime's workers
// and answer from there.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "common/json_text.hpp"
#include "shell/app.hpp"

namespace tirva::commands {

// A command's answer: the result as JSON text, or the message the page shows as it is.
using Answer = std::expected<std::string, std::string>;
using Reply = std::function<void(Answer)>;

// Whether `name` is one of the eleven commands (exactly, letter case included). When it is, the
// call runs on the runtime and `reply` is called once, later, on a worker thread; a missing or
// mistyped argument is answered with "missing or invalid argument {key}" and the body does not
// run. When it is not, nothing happens.
bool invoke_handler(const shell::AppHandle& app, std::string_view name, const Json& args,
                    Reply reply);

// The window shell's command handler: forwards to `invoke_handler`, answering the page.
bool invoke_handler_shim(const shell::AppHandle& app, const shell::CommandCall& call);

}  // namespace tirva::commands
