/*
 * Keeps a WebRTC detector together with its sample rate, because the C call wants the rate again
 * with each frame. The rate set here only decides which frame lengths pass and what is handed on;
 * it does not touch the detector itself.
 */
#include "engine/fvad.hpp"

#include <new>

#include "engine/webrtc_vad.h"

namespace tirva {

struct Fvad {
    VadInst* inst = nullptr;
    int rate = 8000;
};

Fvad* fvad_new() {
    auto* detector = new (std::nothrow) Fvad();
    if (!detector) return nullptr;
    detector->inst = WebRtcVad_Create();
    // Init must come before any mode is set.
    if (!detector->inst || WebRtcVad_Init(detector->inst) != 0) {
        // fvad_free accepts a missing inst, so both failures can share this path.
        fvad_free(detector);
        return nullptr;
    }
    return detector;
}

void fvad_free(Fvad* detector) {
    if (!detector) return;
    if (detector->inst) WebRtcVad_Free(detector->inst);
    delete detector;
}

int fvad_set_sample_rate(Fvad* detector, int rate) {
    if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000) return -1;
    detector->rate = rate;
    return 0;
}

int fvad_set_mode(Fvad* detector, int mode) {
    if (mode < 0 || mode > 3) return -1;
    return WebRtcVad_set_mode(detector->inst, mode) == 0 ? 0 : -1;
}

int fvad_process(Fvad* detector, const std::int16_t* frame, std::size_t length) {
    const std::size_t per_ms = static_cast<std::size_t>(detector->rate) / 1000;
    // At 16000 Hz per_ms is 16, so only 160, 320 or 480 samples pass.
    if (length != 10 * per_ms && length != 20 * per_ms && length != 30 * per_ms) return -1;
    int result = WebRtcVad_Process(detector->inst, detector->rate, frame, length);
    if (result < 0) return -1;
    return result > 0 ? 1 : 0;
}

}  // namespace tirva
