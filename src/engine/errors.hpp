// The small values that the pipeline's threads hand each other: the hotkey event and the four
// error types whose texts reach the user unchanged. Each display operation writes the user text
// and nothing else.
#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace tirva {

enum class HotkeyEvent : std::uint8_t { Pressed = 0, Released = 1, Cancelled = 2 };

struct CaptureError {
    enum class Kind { NoMicrophone, Stream, PermissionDenied, NotRecording };
    Kind kind;
    std::string message;  // Stream only

    static CaptureError no_microphone() { return {Kind::NoMicrophone, {}}; }
    static CaptureError stream(std::string message) { return {Kind::Stream, std::move(message)}; }
    static CaptureError permission_denied() { return {Kind::PermissionDenied, {}}; }
    static CaptureError not_recording() { return {Kind::NotRecording, {}}; }
    bool operator==(const CaptureError&) const = default;
};

struct TypingError {
    enum class Kind { NoPermission, Failed, Unsupported };
    Kind kind;
    std::string message;  // Failed only

    static TypingError no_permission() { return {Kind::NoPermission, {}}; }
    static TypingError failed(std::string message) { return {Kind::Failed, std::move(message)}; }
    static TypingError unsupported() { return {Kind::Unsupported, {}}; }
    bool operator==(const TypingError&) const = default;
};

struct ApiError {
    enum class Kind { Unauthorized, Network, Busy, Rejected, Server };
    Kind kind;
    std::string message;  // Rejected only

    static ApiError unauthorized() { return {Kind::Unauthorized, {}}; }
    static ApiError network() { return {Kind::Network, {}}; }
    static ApiError busy() { return {Kind::Busy, {}}; }
    static ApiError rejected(std::string message) { return {Kind::Rejected, std::move(message)}; }
    static ApiError server() { return {Kind::Server, {}}; }
    bool operator==(const ApiError&) const = default;
};

struct HotkeyError {
    enum class Kind { UnknownKey, Failed, Unsupported };
    Kind kind;
    std::string message;  // the key name for UnknownKey, the message for Failed

    static HotkeyError unknown_key(std::string name) { return {Kind::UnknownKey, std::move(name)}; }
    static HotkeyError failed(std::string message) { return {Kind::Failed, std::move(message)}; }
    static HotkeyError unsupported() { return {Kind::Unsupported, {}}; }
    bool operator==(const HotkeyError&) const = default;
};

// Display operations: append the user text to `sink`.
void capture_error_display(const CaptureError& error, std::string& sink);
void typing_error_display(const TypingError& error, std::string& sink);
void api_error_display(const ApiError& error, std::string& sink);
void hotkey_error_display(const HotkeyError& error, std::string& sink);

// The user text as a new string.
std::string to_string(const CaptureError& error);
std::string to_string(const TypingError& error);
std::string to_string(const ApiError& error);
std::string to_string(const HotkeyError& error);

}  // namespace tirva

template <class E>
requires std::is_same_v<E, tirva::CaptureError> || std::is_same_v<E, tirva::TypingError> ||
    std::is_same_v<E, tirva::ApiError> || std::is_same_v<E, tirva::HotkeyError>
struct fmt::formatter<E> : fmt::formatter<std::string_view> {
    auto format(const E& error, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(tirva::to_string(error), ctx);
    }
};
