/*
 * Lays out a fixed 44-byte header and then the samples, byte by byte in little-endian order
 * whatever the host's own order.
 */
#include "engine/wav.hpp"

#include <cstring>

namespace tirva {
namespace {

void put_u32(std::uint8_t* p, std::uint32_t v) {
    p[0] = v & 0xFF, p[1] = (v >> 8) & 0xFF, p[2] = (v >> 16) & 0xFF, p[3] = (v >> 24) & 0xFF;
}
void put_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = v & 0xFF, p[1] = (v >> 8) & 0xFF;
}

}  // namespace

std::vector<std::uint8_t> encode_wav(std::span<const std::int16_t> samples) {
    const std::uint32_t data_bytes = static_cast<std::uint32_t>(2 * samples.size());
    std::vector<std::uint8_t> out(44 + 2 * samples.size());
    std::uint8_t* p = out.data();
    std::memcpy(p, "RIFF", 4);
    // Counts what follows these first 8 bytes: the other 36 header bytes and the samples.
    put_u32(p + 4, 36 + data_bytes);
    std::memcpy(p + 8, "WAVE", 4);
    std::memcpy(p + 12, "fmt ", 4);
    put_u32(p + 16, 16);
    put_u16(p + 20, 1);
    put_u16(p + 22, 1);
    put_u32(p + 24, 16000);
    // Bytes per second: 16000 samples of 2 bytes.
    put_u32(p + 28, 32000);
    put_u16(p + 32, 2);
    put_u16(p + 34, 16);
    std::memcpy(p + 36, "data", 4);
    put_u32(p + 40, data_bytes);
    std::uint8_t* q = p + 44;
    for (std::int16_t s : samples) {
        // The cast keeps the bit pattern: -2 becomes 0xFFFE, stored as FE FF.
        put_u16(q, static_cast<std::uint16_t>(s));
        q += 2;
    }
    return out;
}

}  // namespace tirva
