// The page bridge: the one script that every page of the page origin gets at document start. It
// defines `window.__TIRVA__` with `invoke(cmd, args)`, `listen(event, handler)` and `label`, and
// the entry through which the shell delivers events. Pure text building; any thread.
#pragma once

#include <string>
#include <string_view>

#include "api/json_read.hpp"

namespace tirva::shell {

// The name of the page-side object and of the event entry the shell calls.
inline constexpr std::string_view kBridgeObject = "__TIRVA__";
inline constexpr std::string_view kEventEntry = "__tirvaEvent";
// Arguments nested deeper are refused in the page, where the reason can be told: the program's
// JSON reader would refuse the call (its envelope takes one level), and far deeper ones take the
// web process down as they are posted.
inline constexpr std::size_t kArgumentsMaxLevels = kJsonMaxDepth - 1;

std::string bridge_script(std::string_view invoke_key, std::string_view window_label);

}  // namespace tirva::shell
