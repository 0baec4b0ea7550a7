// The callbacks that join the dictation pipeline to the windows: every status change goes to the
// indicator and to the pages as "status", every microphone level to the pages as "voice-level".
// They hold the application weakly: once it has gone they do nothing.
//
// Threads: the status callback runs on whichever thread changed the status, under the engine's
// state lock; the level callback on each recording's "tirva-mic" thread.
#pragma once

#include "audio/capture/mic_recorder.hpp"
#include "engine/engine.hpp"
#include "shell/app.hpp"

namespace tirva {

// Sends the level (0 to 1) to every page as "voice-level", a JSON number; a failure is ignored.
void emit_voice_level(const shell::AppHandle& app, float level);

StatusCallback status_closure(const shell::AppHandle& app);
LevelCallback level_closure(const shell::AppHandle& app);

}  // namespace tirva
