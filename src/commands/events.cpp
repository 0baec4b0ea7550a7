#include "commands/events.hpp"

namespace tirva::commands {

void emit_state_changed(const shell::AppHandle& app) {
    (void)app.emit("state-changed", "null");
}

void relabel_tray_hint(const shell::AppHandle&, const std::string&) {}

}  // namespace tirva::commands
