/*
 * Each closure keeps a weak handle and locks it anew on every call, so whoever stores the callback
 * does not keep the application alive between calls.
 */
#include "lib/callbacks.hpp"

#include "common/json_text.hpp"
#include "windows/windows.hpp"

namespace tirva {

void emit_voice_level(const shell::AppHandle& app, float level) {
    (void)app.emit("voice-level", json_text(Json(level)));
}

StatusCallback status_closure(const shell::AppHandle& app) {
    return [weak = shell::WeakAppHandle(app)](Status status) {
        if (auto app = weak.lock()) windows::status_callback(*app, std::move(status));
    };
}

LevelCallback level_closure(const shell::AppHandle& app) {
    return [weak = shell::WeakAppHandle(app)](float level) {
        if (auto app = weak.lock()) emit_voice_level(*app, level);
    };
}

}  // namespace tirva
