/*
 * Turns the four error types into the sentences shown to the user. Each display function picks a
 * text by the error's kind and appends it to the caller's string, adding the stored message only
 * for kinds that carry one. The to_string overloads run the matching display function on an empty
 * string, and the fmt formatter in the header goes through them, so a wording changed here changes
 * in logs and messages alike.
 */
#include "engine/errors.hpp"

#include "common/quoted.hpp"

namespace tirva {

// Text already in the sink is kept, so a caller can put a prefix before it. The switch has no
// default: a new kind appends nothing until it gets a case here.
void capture_error_display(const CaptureError& error, std::string& sink) {
    switch (error.kind) {
        case CaptureError::Kind::NoMicrophone:
            sink += "no microphone found";
            break;
        case CaptureError::Kind::Stream:
            sink += "microphone error: " + error.message;
            break;
        case CaptureError::Kind::PermissionDenied:
            sink +=
                "Allow microphone access in Settings \u2192 Privacy & security \u2192 Microphone";
            break;
        case CaptureError::Kind::NotRecording:
            sink += "not recording";
            break;
    }
}

void typing_error_display(const TypingError& error, std::string& sink) {
    switch (error.kind) {
        case TypingError::Kind::NoPermission:
            sink += "no permission to type (run the one-time setup)";
            break;
        case TypingError::Kind::Failed:
            sink += "typing failed: " + error.message;
            break;
        case TypingError::Kind::Unsupported:
            sink += "typing is not supported on this platform yet";
            break;
    }
}

void api_error_display(const ApiError& error, std::string& sink) {
    switch (error.kind) {
        case ApiError::Kind::Unauthorized:
            sink += "Sign in to Tirva first.";
            break;
        case ApiError::Kind::Network:
            sink += "Can't reach the Tirva server. Check your connection and try again.";
            break;
        case ApiError::Kind::Busy:
            sink += "Tirva is busy. Try again in a moment.";
            break;
        // The message is the whole text, without a prefix as in the other types, so it must
        // already be a full sentence fit for the user; an empty one yields empty text.
        case ApiError::Kind::Rejected:
            sink += error.message;
            break;
        case ApiError::Kind::Server:
            sink += "Something went wrong on the Tirva server.";
            break;
    }
}

void hotkey_error_display(const HotkeyError& error, std::string& sink) {
    switch (error.kind) {
        // Here the message holds only the key's name, which is quoted to set it apart from the
        // words around it; for Failed it holds the description itself.
        case HotkeyError::Kind::UnknownKey:
            sink += "unknown key " + quoted(error.message);
            break;
        case HotkeyError::Kind::Failed:
            sink += "hotkey error: " + error.message;
            break;
        case HotkeyError::Kind::Unsupported:
            sink += "the global hotkey is not supported on this platform yet";
            break;
    }
}

// The engine stores this text as its microphone error and as the message of its Error status.
std::string to_string(const CaptureError& error) {
    std::string s;
    capture_error_display(error, s);
    return s;
}
std::string to_string(const TypingError& error) {
    std::string s;
    typing_error_display(error, s);
    return s;
}
std::string to_string(const ApiError& error) {
    std::string s;
    api_error_display(error, s);
    return s;
}
std::string to_string(const HotkeyError& error) {
    std::string s;
    hotkey_error_display(error, s);
    return s;
}

}  // namespace tirva
