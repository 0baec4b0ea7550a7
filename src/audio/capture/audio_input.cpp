/*
 * Holds the parts of the audio layer that need no device: naming formats, turning error numbers
 * into kinds and sentences, and choosing a default configuration. An ALSA failure passes through
 * from_alsa, which keeps a kind or builds a message, and text() later turns either into a
 * sentence. The choice of a configuration depends only on the ranges given to it. Nothing here
 * keeps state between calls.
 */
#include "audio/capture/audio_input.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>

#include <fmt/format.h>

namespace tirva {
namespace {

// An error number of the kernel's own that some drivers let reach user space.
constexpr int kENOTSUPP = 524;

// Best first; the position is the rank. Every enumerator has to be listed, since a missing one
// would rank behind all the others.
constexpr SampleFormat kFormatRank[] = {SampleFormat::F32, SampleFormat::I16, SampleFormat::I32,
                                        SampleFormat::F64, SampleFormat::U16, SampleFormat::U8,
                                        SampleFormat::I24, SampleFormat::U24, SampleFormat::U32,
                                        SampleFormat::I8,  SampleFormat::I64, SampleFormat::U64};

// The distance from the start of the table: F32 gives 0, I16 gives 1 and U64 gives 11.
std::size_t format_rank(SampleFormat f) {
    return static_cast<std::size_t>(std::ranges::find(kFormatRank, f) - std::begin(kFormatRank));
}

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8:
            return "I8";
        case SampleFormat::I16:
            return "I16";
        case SampleFormat::I24:
            return "I24";
        case SampleFormat::I32:
            return "I32";
        case SampleFormat::I64:
            return "I64";
        case SampleFormat::U8:
            return "U8";
        case SampleFormat::U16:
            return "U16";
        case SampleFormat::U24:
            return "U24";
        case SampleFormat::U32:
            return "U32";
        case SampleFormat::U64:
            return "U64";
        case SampleFormat::F32:
            return "F32";
        case SampleFormat::F64:
            return "F64";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

// The sign is dropped first, so ALSA's -EPIPE and a plain errno of EPIPE both give Xrun. Known
// numbers leave the message empty, so text() supplies the sentence; others, such as EIO, get a
// message that names the function and the number.
AudioError AudioError::from_alsa(std::string_view function, int error_number) {
    int e = std::abs(error_number);
    switch (e) {
        case EAGAIN:
        case EBUSY:
            return {Kind::Busy, {}};
        case ENOENT:
        case ENODEV:
        case kENOTSUPP:
            return {Kind::NotAvailable, {}};
        case EPERM:
        case EACCES:
            return {Kind::PermissionDenied, {}};
        case EINVAL:
            return {Kind::InvalidConfig, {}};
        case EPIPE:
            return {Kind::Xrun, {}};
        case ENOSYS:
            return {Kind::Unsupported, {}};
        default:
            return other(fmt::format("ALSA function '{}' failed with error '{} ({})'", function,
                                     kernel_error_text(e), e));
    }
}

std::string AudioError::text() const {
    // A message takes precedence over the kind, so the fixed sentences serve errors built with a
    // kind alone.
    if (!message.empty()) return message;
    switch (kind) {
        case Kind::Busy:
            return "The requested device is temporarily busy. Another application or stream may "
                   "be using it.";
        case Kind::NotAvailable:
            return "The requested audio device is not available. It may have been disconnected.";
        case Kind::PermissionDenied:
            return "Permission denied. Grant the required access and retry.";
        case Kind::InvalidConfig:
            return "The requested stream configuration is not supported by the device.";
        case Kind::Xrun:
            return "A buffer underrun or overrun occurred.";
        case Kind::Unsupported:
            return "The requested operation is not supported.";
        case Kind::Other:
            break;
    }
    return "An unknown audio error occurred.";
}

SampleFormat callback_format(const InputCallback& callback) {
    // The entries must follow the order of InputCallback's alternatives, because the variant's
    // index selects one: the float callback has index 4 and gives F32. A new alternative needs an
    // entry at the same position.
    constexpr SampleFormat formats[] = {SampleFormat::I16, SampleFormat::I32, SampleFormat::U8,
                                        SampleFormat::U16, SampleFormat::F32, SampleFormat::F64};
    return formats[callback.index()];
}

std::optional<CaptureConfig> default_config_from(std::span<const FormatRange> ranges) {
    auto better = [](const FormatRange& a, const FormatRange& b) {
        std::size_t ra = format_rank(a.format), rb = format_rank(b.format);
        // Format outweighs channel count: stereo F32 beats mono I16, while mono F32 beats stereo
        // F32.
        if (ra != rb) return ra < rb;
        return a.channels < b.channels;
    };
    // min_element keeps the first of equals, so the listing's order breaks ties.
    auto best = std::ranges::min_element(ranges, better);
    if (best == ranges.end()) return std::nullopt;
    auto within = [&](std::uint32_t rate) {
        return best->min_rate <= rate && rate <= best->max_rate;
    };
    // A range of 8,000 to 96,000 Hz gives 48,000; one of exactly 44,100 gives 44,100; one of 8,000
    // to 16,000 contains neither and gives 16,000.
    std::uint32_t rate = within(48000) ? 48000 : within(44100) ? 44100 : best->max_rate;
    return CaptureConfig{best->channels, rate, best->format};
}

}  // namespace tirva
