// What the commands tell the rest of the desktop after a change: the "state-changed" event to
// every page and the tray's hint line. Any thread; failures are ignored, as every emitter does.
#pragma once

#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace tirva::commands {

inline constexpr std::string_view kCommandsLog = "tirva_lib::commands";

void emit_state_changed(const shell::AppHandle& app);

// Sets the tray's "hint" item to `text` on the main thread and waits for it; nothing when no
// tray is registered.
void relabel_tray_hint(const shell::AppHandle& app, const std::string& text);

}  // namespace tirva::commands
