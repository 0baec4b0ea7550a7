#include <gtest/gtest.h>

#include <random>

#include "engine/fvad.hpp"
#include "engine/wav.hpp"
#include "engine/worker.hpp"
#include "engine_harness.hpp"

namespace tirva::test {
namespace {

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

TEST(Wav, HeaderAndSamplesByteForByte) {
    const Samples samples = {0, 1, -1, 32767, -32768};
    auto wav = encode_wav(samples);
    const std::uint8_t header[44] = {'R', 'I', 'F',  'F',  46,  0,   0,    0,    'W', 'A', 'V',
                                     'E', 'f', 'm',  't',  ' ', 16,  0,    0,    0,   1,   0,
                                     1,   0,   0x80, 0x3E, 0,   0,   0x00, 0x7D, 0,   0,   2,
                                     0,   16,  0,    'd',  'a', 't', 'a',  10,   0,   0,   0};
    ASSERT_EQ(wav.size(), 54u);
    EXPECT_TRUE(std::equal(header, header + 44, wav.begin()));
    const std::uint8_t data[10] = {0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x80};
    EXPECT_TRUE(std::equal(data, data + 10, wav.begin() + 44));

    for (std::size_t n : {0u, 4810u}) {
        auto w = encode_wav(Samples(n, 3));
        EXPECT_EQ(w.size(), 44 + 2 * n);
        EXPECT_EQ(u32_at(w, 4), 36 + 2 * n);
        EXPECT_EQ(u32_at(w, 40), 2 * n);
    }
}

TEST(VoiceActivity, FindsSpeechButNotSilenceOrSoftNoise) {
    const Samples speech = load_speech();
    auto voiced = count_voiced_frames(speech, {});
    ASSERT_TRUE(voiced);
    EXPECT_GT(*voiced, 30u) << "of " << speech.size() / 480 << " frames";

    EXPECT_EQ(count_voiced_frames(Samples(48000, 0), {}), 0u);
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> soft(-60, 60);
    Samples noise(48000);
    for (auto& s : noise) s = static_cast<std::int16_t>(soft(rng));
    // Soft hiss may trip a stray frame, never the ten a clip needs to be sent.
    EXPECT_LT(count_voiced_frames(noise, {}).value(), 10u);
    // Fewer than 480 samples hold no frame at all.
    EXPECT_EQ(count_voiced_frames(std::span(speech).first(479), {}), 0u);
}

TEST(VoiceActivity, DetectorRejectsBadSettingsAndFrames) {
    FvadHandle vad(fvad_new());
    ASSERT_TRUE(vad);
    EXPECT_EQ(fvad_set_sample_rate(vad.get(), 22050), -1);
    EXPECT_EQ(fvad_set_mode(vad.get(), 4), -1);
    EXPECT_EQ(fvad_set_sample_rate(vad.get(), 16000), 0);
    EXPECT_EQ(fvad_set_mode(vad.get(), 3), 0);
    Samples frame(480, 0);
    EXPECT_EQ(fvad_process(vad.get(), frame.data(), 479), -1);
    EXPECT_EQ(fvad_process(vad.get(), frame.data(), 480), 0);
}

}  // namespace
}  // namespace tirva::test
