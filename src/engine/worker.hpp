// The dictation worker: the one thread ("tirva-worker") that turns queued recordings into typed
// text, one job at a time: speech test, WAV clip, transcription, typing, then the job's end
// (pending count, derived status, and the error if the job failed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "common/channel.hpp"
#include "engine/engine.hpp"

namespace tirva {

void dictation_worker(Receiver<Job> jobs, std::shared_ptr<Engine> engine,
                      TyperFactory typer_factory, Transcriber transcriber);

// Voiced 30 ms frames (480 samples at 16 kHz, remainder ignored) in mode 3, counted up to
// `enough` at most; nothing when the detector cannot be created.
std::optional<std::size_t> count_voiced_frames(std::span<const std::int16_t> samples,
                                               const DetectorFactory& factory,
                                               std::size_t enough = SIZE_MAX);

}  // namespace tirva
