/*
 * Forwards change notices to the pages and the tray; the event's payload is just null.
 */
#include "commands/events.hpp"

#include "lib/tray.hpp"

namespace tirva::commands {

void emit_state_changed(const shell::AppHandle& app) {
    (void)app.emit("state-changed", "null");
}

void relabel_tray_hint(const shell::AppHandle& app, const std::string& text) {
    set_tray_hint(app, text);
}

}  // namespace tirva::commands
