// The transcription runner: the worker's `Transcriber`. Takes the server address, language and
// token from the Store afresh for every clip, uploads the clip, and answers a missing or refused
// session by signing out locally and bringing the settings window forward so that the user can
// sign in again.
//
// Threads: runs on "tirva-worker" only, one clip at a time; it blocks while the upload runs (at
// most the client's request time-out). Window and event work is posted to the main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "settings/store.hpp"
#include "shell/app.hpp"

namespace tirva {

// The windows and pages are left alone when `app` is absent (the application has gone).
std::expected<std::string, ApiError> run_transcription(const std::optional<shell::AppHandle>& app,
                                                       Store& store, std::vector<std::uint8_t> wav);

// The Transcriber the setup step hands the engine. It holds the application weakly, so that it
// never keeps a finished application alive.
Transcriber transcriber(const shell::AppHandle& app, std::shared_ptr<Store> store);

}  // namespace tirva
