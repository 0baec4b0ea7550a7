// The audio input layer over ALSA: the host whose default input device is the ALSA device
// "default". Each stream reads on a capture thread of its own in non-blocking mode, waking on
// the device's poll descriptors or on its own wake-up descriptor, so destroying a stream never
// waits for a device that has stopped delivering.
#pragma once

#include <memory>

#include "audio/capture/audio_input.hpp"

namespace tirva {

std::shared_ptr<AudioHost> alsa_host();

}  // namespace tirva
