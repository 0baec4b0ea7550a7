// A voice-activity detector with the usual fvad shape over the WebRTC detector: create, set the
// sample rate and the aggressiveness mode, classify frames of 10, 20 or 30 ms, free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/handles.hpp"

namespace tirva {

struct Fvad;

// Nothing when the detector cannot be created. Starts at 8000 Hz, mode 0.
Fvad* fvad_new();
void fvad_free(Fvad* detector);
// 0 on success, -1 for a rate other than 8000, 16000, 32000 or 48000.
int fvad_set_sample_rate(Fvad* detector, int rate);
// 0 on success, -1 for a mode outside 0..3.
int fvad_set_mode(Fvad* detector, int mode);
// 1 voiced, 0 not voiced, -1 invalid frame length.
int fvad_process(Fvad* detector, const std::int16_t* frame, std::size_t length);

using FvadHandle = Handle<Fvad, fvad_free>;
using DetectorFactory = std::function<FvadHandle()>;

}  // namespace tirva
