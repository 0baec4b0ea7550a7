// The clip sent for transcription: RIFF/WAVE, one PCM format chunk, 16 kHz mono 16-bit.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tirva {

std::vector<std::uint8_t> encode_wav(std::span<const std::int16_t> samples);

}  // namespace tirva
