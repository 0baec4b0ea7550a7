// The audio input layer: the narrow face that the recorder sees of the sound system. A host
// offers its default input device; a device lists its supported input configurations, names a
// default one and builds input streams; a stream delivers buffers of interleaved samples to a
// data callback on the layer's own capture thread, which the stream creates when it is built and
// joins when it is destroyed. The ALSA implementation lives in alsa_input.hpp; tests hand the
// recorder fakes of these interfaces.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tirva {

enum class SampleFormat : std::uint8_t { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };

// "I16", "F32", …: the names that messages show.
std::string_view sample_format_name(SampleFormat format);

// One supported input configuration range.
struct FormatRange {
    std::uint16_t channels;
    std::uint32_t min_rate;
    std::uint32_t max_rate;
    SampleFormat format;
    bool operator==(const FormatRange&) const = default;
};

// What a stream is opened with. The buffer size is always the layer's default.
struct CaptureConfig {
    std::uint16_t channels;
    std::uint32_t sample_rate;
    SampleFormat format;
    bool operator==(const CaptureConfig&) const = default;
};

// A failure of the layer: a message of its own, or only a kind with a fixed sentence.
struct AudioError {
    enum class Kind {
        Busy,
        NotAvailable,
        PermissionDenied,
        InvalidConfig,
        Xrun,
        Unsupported,
        Other
    };
    Kind kind = Kind::Other;
    std::string message;

    // A failed ALSA call, classified by its (positive or negative) error number.
    static AudioError from_alsa(std::string_view function, int error_number);
    static AudioError other(std::string message) { return {Kind::Other, std::move(message)}; }
    // The message when there is one, else the kind's sentence.
    std::string text() const;
    bool operator==(const AudioError&) const = default;
};

// The short description of a Linux error number in the kernel's own wording ("I/O error").
std::string_view kernel_error_text(int error_number);

// The data callback, one alternative per format the layer can deliver; the alternative must
// match the configuration's format. Each call gets one buffer of interleaved samples.
using InputCallback = std::variant<std::function<void(std::span<const std::int16_t>)>,
                                   std::function<void(std::span<const std::int32_t>)>,
                                   std::function<void(std::span<const std::uint8_t>)>,
                                   std::function<void(std::span<const std::uint16_t>)>,
                                   std::function<void(std::span<const float>)>,
                                   std::function<void(std::span<const double>)>>;
// Failures of a running stream, on the layer's capture thread.
using StreamErrorCallback = std::function<void(const AudioError&)>;

// The format an InputCallback alternative delivers.
SampleFormat callback_format(const InputCallback& callback);

// Destroying a stream stops and joins its capture thread and closes the device; no callback
// runs once the destructor has returned.
class InputStream {
  public:
    virtual ~InputStream() = default;
    virtual std::expected<void, AudioError> play() = 0;
};

class InputDevice {
  public:
    virtual ~InputDevice() = default;
    // In the layer's own stable order.
    virtual std::expected<std::vector<FormatRange>, AudioError> supported_input_configs() = 0;
    virtual std::expected<CaptureConfig, AudioError> default_input_config() = 0;
    virtual std::expected<std::unique_ptr<InputStream>, AudioError> build_input_stream(
        const CaptureConfig& config, InputCallback on_data, StreamErrorCallback on_error) = 0;
};

class AudioHost {
  public:
    virtual ~AudioHost() = default;
    // Always gives a device; whether it can be opened shows when it is used.
    virtual std::unique_ptr<InputDevice> default_input_device() = 0;
};

// How the layer picks a device's default configuration from its ranges: the best-ranked range
// (by format: F32, I16, I32, F64, U16, U8, then the rest; then fewer channels; then the listing's
// order), at 48,000 Hz when it can, else 44,100 Hz, else its highest rate. Nothing for no ranges.
std::optional<CaptureConfig> default_config_from(std::span<const FormatRange> ranges);

}  // namespace tirva
