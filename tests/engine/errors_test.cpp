#include "engine/errors.hpp"

#include <gtest/gtest.h>

namespace tirva {
namespace {

TEST(PipelineErrors, DisplayTheUserTexts) {
    EXPECT_EQ(to_string(CaptureError::no_microphone()), "no microphone found");
    EXPECT_EQ(to_string(CaptureError::stream("microphone did not start")),
              "microphone error: microphone did not start");
    EXPECT_EQ(to_string(CaptureError::permission_denied()),
              "Allow microphone access in Settings \u2192 Privacy & security \u2192 Microphone");
    EXPECT_EQ(to_string(CaptureError::not_recording()), "not recording");

    EXPECT_EQ(to_string(TypingError::no_permission()),
              "no permission to type (run the one-time setup)");
    EXPECT_EQ(to_string(TypingError::failed("boom")), "typing failed: boom");
    EXPECT_EQ(to_string(TypingError::unsupported()),
              "typing is not supported on this platform yet");

    EXPECT_EQ(to_string(ApiError::unauthorized()), "Sign in to Tirva first.");
    EXPECT_EQ(to_string(ApiError::network()),
              "Can't reach the Tirva server. Check your connection and try again.");
    EXPECT_EQ(to_string(ApiError::busy()), "Tirva is busy. Try again in a moment.");
    EXPECT_EQ(to_string(ApiError::rejected("Audio too long.")), "Audio too long.");
    EXPECT_EQ(to_string(ApiError::rejected("")), "");
    EXPECT_EQ(to_string(ApiError::server()), "Something went wrong on the Tirva server.");

    EXPECT_EQ(to_string(HotkeyError::unknown_key("KEY_FOO")), "unknown key \"KEY_FOO\"");
    EXPECT_EQ(to_string(HotkeyError::unknown_key("a\"b")), "unknown key \"a\\\"b\"");
    EXPECT_EQ(to_string(HotkeyError::unknown_key("KEY_\x1b[31m")),
              R"(unknown key "KEY_\u001b[31m")");
    EXPECT_EQ(to_string(HotkeyError::failed("no keyboards")), "hotkey error: no keyboards");
    EXPECT_EQ(to_string(HotkeyError::unsupported()),
              "the global hotkey is not supported on this platform yet");
}

TEST(PipelineErrors, DisplayAppendsToTheSinkAndFormats) {
    std::string sink = "> ";
    api_error_display(ApiError::busy(), sink);
    EXPECT_EQ(sink, "> Tirva is busy. Try again in a moment.");
    EXPECT_EQ(fmt::format("[{}]", TypingError::failed("x")), "[typing failed: x]");
    EXPECT_EQ(static_cast<int>(HotkeyEvent::Cancelled), 2);
}

}  // namespace
}  // namespace tirva
