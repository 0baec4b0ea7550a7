/*
 * Checks how a text becomes key events, warnings and errors, by running the keyboard over a
 * recorded device instead of a real one. Text goes into type_text, and the records written, pauses
 * taken and requests made come back through a shared UinputRecord, which outlives the keyboard
 * that fills it. XDG_SESSION_TYPE and PATH decide whether wl-copy or xdotool may take over a text
 * the US map cannot type, so the tests set both before typing. The creation tests build the device
 * through an injected open function and need no fixture.
 */
#include "typing/linux/virtual_keyboard.hpp"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "common/log.hpp"
#include "support/test_support.hpp"
#include "typing/keymap/keymap.hpp"
#include "typing_fakes.hpp"

namespace tirva {
namespace {

using namespace std::chrono_literals;
using namespace test;
using Warn = std::vector<std::string>;

// A keyboard over a recording device, with stand-in programs on a PATH of their own.
class Typing : public ::testing::Test {
  protected:
    // PATH becomes this one temporary folder, so a wl-copy or xdotool installed on the machine is
    // not found and only programs a test writes can run.
    Typing() : path_("PATH", bin_.path().string()) {}

    // Counts the calls of the callback in before_each_; the tests use that count to tell a text
    // typed character by character from one handed over whole.
    std::expected<void, TypingError> type(std::string_view text) {
        return keyboard_->type_text(text, [this] { ++before_each_; });
    }
    // Keeps only warnings logged under kTypingLog, so lines from other parts of the program cannot
    // upset the exact comparisons.
    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (auto& r : logs_.records()) {
            if (r.target == kTypingLog && r.level == log::Level::Warn) out.push_back(r.message);
        }
        return out;
    }
    // Builds the expected stream from the same keymap_us the keyboard uses, so it checks which
    // characters are typed, not whether the map is right. Each character must have a stroke,
    // because the lookup result is dereferenced unchecked.
    static std::vector<Event> typed_by_map(std::string_view ascii) {
        std::vector<Event> out;
        for (char c : ascii) {
            auto stroke = keymap_us(static_cast<unsigned char>(c));
            out = out + (stroke->shift ? tap_with(KEY_LEFTSHIFT, stroke->code) : tap(stroke->code));
        }
        return out;
    }

    // Order matters: bin_ must exist before path_ takes its folder, and device_ before keyboard_
    // records into it. Destruction runs backwards, so PATH is restored before the folder goes.
    TempDir bin_;
    ScopedEnv path_;
    log::Capture logs_;
    std::shared_ptr<UinputRecord> device_ = std::make_shared<UinputRecord>();
    std::unique_ptr<VirtualKeyboard> keyboard_ = recording_keyboard(device_);
    int before_each_ = 0;
};

// An X11 session with xdotool at hand would allow the fallback; it stays unused because the map
// can type the whole text.
TEST_F(Typing, MixedTextIsTypedKeyByKeyWithoutAnyProgram) {
    ScopedEnv session("XDG_SESSION_TYPE", "x11");
    write_recording_program(bin_.path(), "xdotool");
    ASSERT_TRUE(type("Hi 5!\t-\n"));
    // The newline is expected as Shift+Enter, not as a plain Enter.
    const auto expected = tap_with(KEY_LEFTSHIFT, KEY_H) + tap(KEY_I) + tap(KEY_SPACE) +
                          tap(KEY_5) + tap_with(KEY_LEFTSHIFT, KEY_1) + tap(KEY_TAB) +
                          tap(KEY_MINUS) + tap_with(KEY_LEFTSHIFT, KEY_ENTER);
    EXPECT_EQ(device_->events(), expected);
    // One 4ms pause belongs to each two records, so a plain tap of four records takes two.
    // Comparing the whole vector also rules out any other wait.
    EXPECT_EQ(device_->pauses, std::vector(expected.size() / 2, 4ms));
    EXPECT_EQ(before_each_, 8);
    EXPECT_FALSE(recorded_arguments(bin_.path(), "xdotool"));
    EXPECT_TRUE(warnings().empty());
}

TEST_F(Typing, CarriageReturnAndOtherControlsAreSkippedWithAWarning) {
    ScopedEnv session("XDG_SESSION_TYPE", std::nullopt);
    // With the carriage return skipped and the newline typed, "\r\n" gives a single line break.
    ASSERT_TRUE(type("a\r\nb\x1b"));
    EXPECT_EQ(device_->events(), tap(KEY_A) + tap_with(KEY_LEFTSHIFT, KEY_ENTER) + tap(KEY_B));
    // The log shows the control characters escaped, never raw.
    EXPECT_EQ(warnings(), (Warn{R"(cannot type '\r' on a US layout; skipped)",
                                R"(cannot type '\u001b' on a US layout; skipped)"}));
    // Once when the untypeable character is found, then once per character.
    EXPECT_EQ(before_each_, 6);
}

// Punctuation is replaced before the choice of a fallback: curly quotes become straight ones, both
// dashes a hyphen, the ellipsis three dots and the no-break space a space. Nothing is then left
// that needs wl-copy.
TEST_F(Typing, TypographicPunctuationIsTypedWithoutAnyProgram) {
    ScopedEnv session("XDG_SESSION_TYPE", "wayland");
    write_recording_program(bin_.path(), "wl-copy");
    ASSERT_TRUE(type("\u2018a\u2019 \u201Cb\u201D c\u2013d\u2014e\u2026 f\u00A0g"));
    EXPECT_EQ(device_->events(), typed_by_map("'a' \"b\" c-d-e... f g"));
    EXPECT_FALSE(recorded_arguments(bin_.path(), "wl-copy"));
    EXPECT_TRUE(warnings().empty());
}

TEST_F(Typing, EmptyTextDoesNothing) {
    ASSERT_TRUE(type(""));
    EXPECT_TRUE(device_->bytes.empty());
    EXPECT_EQ(before_each_, 0);
}

TEST_F(Typing, WriteErrorOnTheThirdCharacterStopsThere) {
    // Records 0 to 3 are the a and 4 to 7 the b, so the first write for c fails.
    device_->fail_at_record = 8;  // two plain characters are four records each
    auto typed = type("abc");
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error(), TypingError::failed("Input/output error"));
    EXPECT_EQ(device_->events(), tap(KEY_A) + tap(KEY_B));
    // The callback runs before its character is written, so the failed third one is counted too.
    EXPECT_EQ(before_each_, 3);
}

TEST_F(Typing, InterruptedAndShortWritesStillWriteWholeRecords) {
    // On a 64-bit build an input_event has 24 bytes, so one record is spread over five writes
    // (5+5+5+5+4). After a short write or an EINTR the writing must resume at the byte reached; a
    // lost or repeated byte would shift all records after it.
    device_->max_chunk = 5;
    device_->interrupt_writes = true;
    ASSERT_TRUE(type("A"));
    EXPECT_EQ(device_->events(), tap_with(KEY_LEFTSHIFT, KEY_A));
}

TEST_F(Typing, FallbackProgramsGetTheWholeText) {
    struct Case {
        const char* session;
        const char* program;
        std::vector<std::string> arguments;
        std::vector<Event> keys;
    };
    const std::string text = "Caf\u00E9 \u201Cok\u201D";
    const std::string normalised = "Caf\u00E9 \"ok\"";
    // "--" ends the options, so a text that starts with a hyphen is not taken for one. wl-copy
    // only fills the clipboard and needs Ctrl+V after it; xdotool types by itself, so the device
    // gets no keys.
    const Case cases[] = {
        {"wayland", "wl-copy", {"--", normalised}, tap_with(KEY_LEFTCTRL, KEY_V)},
        {"x11", "xdotool", {"type", "--clearmodifiers", "--", normalised}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        TempDir bin;
        // The search must get past a missing folder and an empty entry to reach the third one.
        ScopedEnv path("PATH", "/nonexistent::" + bin.path().string());
        ScopedEnv session("XDG_SESSION_TYPE", c.session);
        write_recording_program(bin.path(), c.program);
        auto device = std::make_shared<UinputRecord>();
        bool ran_before_keys = false;
        // Looks for the saved arguments at the moment of the first key write, which shows that the
        // clipboard was filled before Ctrl+V.
        device->on_first_write = [&] {
            ran_before_keys = recorded_arguments(bin.path(), c.program).has_value();
        };
        int before_each = 0;
        ASSERT_TRUE(recording_keyboard(device)->type_text(text, [&] { ++before_each; }));
        EXPECT_EQ(recorded_arguments(bin.path(), c.program), c.arguments);
        EXPECT_EQ(device->events(), c.keys);
        // With xdotool no keys are written, and front() on an empty list of pauses would be
        // undefined.
        if (!c.keys.empty()) {
            EXPECT_TRUE(ran_before_keys);
            EXPECT_EQ(device->pauses.front(), 50ms);
        }
        // One call covers all nine characters, since the text is handed over in one piece.
        EXPECT_EQ(before_each, 1);
    }
}

TEST_F(Typing, WithoutAUsableFallbackTheMapTypesWhatItCan) {
    write_recording_program(bin_.path(), "wl-copy");
    write_recording_program(bin_.path(), "xdotool");
    // The session name is matched exactly: "Wayland" and "X11" with capitals select no fallback,
    // just like an unset value or "tty", although both programs are on PATH.
    const std::optional<std::string> sessions[] = {"Wayland", std::nullopt, "X11", "tty"};
    for (const auto& value : sessions) {
        SCOPED_TRACE(value.value_or("(unset)"));
        ScopedEnv session("XDG_SESSION_TYPE", value);
        auto device = std::make_shared<UinputRecord>();
        // Each round expects exactly one warning, so those of the round before must go.
        logs_.clear();
        ASSERT_TRUE(recording_keyboard(device)->type_text("Caf\u00E9!", [] {}));
        EXPECT_EQ(device->events(), typed_by_map("Caf!"));
        EXPECT_EQ(warnings(), Warn{"cannot type '\u00E9' on a US layout; skipped"});
    }
    EXPECT_FALSE(recorded_arguments(bin_.path(), "wl-copy"));
    EXPECT_FALSE(recorded_arguments(bin_.path(), "xdotool"));

    // Now the session is right but PATH is unset, so no program can be found.
    ScopedEnv session("XDG_SESSION_TYPE", "wayland");
    ScopedEnv path("PATH", std::nullopt);
    logs_.clear();
    ASSERT_TRUE(type("\u00E9a"));
    EXPECT_EQ(device_->events(), tap(KEY_A));
    // One call when the untypeable character is found, then one for each of the two characters.
    EXPECT_EQ(before_each_, 3);
}

// A fallback program that could not be started typed nothing: the map types what it can, and
// Ctrl+V must not paste the old clipboard.
TEST_F(Typing, FallbackProgramThatCannotStartFallsBackToTheMap) {
    for (const auto& [session, program] : {std::pair{"wayland", "wl-copy"}, {"x11", "xdotool"}}) {
        SCOPED_TRACE(program);
        TempDir bin;
        ScopedEnv path("PATH", bin.path().string());
        ScopedEnv session_type("XDG_SESSION_TYPE", session);
        std::ofstream(bin.path() / program) << "#!/bin/sh\n";
        // Without any execute bit the start is refused with EACCES, even for root.
        chmod((bin.path() / program).c_str(), 0644);
        auto device = std::make_shared<UinputRecord>();
        logs_.clear();
        int before_each = 0;
        ASSERT_TRUE(recording_keyboard(device)->type_text("Caf\u00E9", [&] { ++before_each; }));
        EXPECT_EQ(device->events(), typed_by_map("Caf"));
        EXPECT_EQ(warnings(), (Warn{"typing fallback failed: Permission denied",
                                    "cannot type '\u00E9' on a US layout; skipped"}));
        // One call before the fallback is tried, then four for the characters of the text, the
        // skipped one included.
        EXPECT_EQ(before_each, 5);
        // The 50ms wait belongs to pasting, so its absence shows that no paste was attempted.
        EXPECT_EQ(std::ranges::count(device->pauses, 50ms), 0);
    }
}

// A fallback program that ran and then failed may have typed part of the text: nothing is typed
// again and nothing is pasted; typing fails with the program's exit status or signal.
TEST_F(Typing, FallbackProgramThatRanAndFailedIsATypingFailure) {
    struct Case {
        const char* session;
        const char* program;
        int status;  // negative: killed by that signal
        const char* error;
    };
    const Case cases[] = {
        {"wayland", "wl-copy", 1, "typing failed: wl-copy exited with status 1"},
        {"wayland", "wl-copy", -9, "typing failed: wl-copy ended by signal 9"},
        {"x11", "xdotool", 2, "typing failed: xdotool exited with status 2"},
        {"x11", "xdotool", -15, "typing failed: xdotool ended by signal 15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + std::to_string(c.status));
        TempDir bin;
        ScopedEnv path("PATH", bin.path().string());
        ScopedEnv session("XDG_SESSION_TYPE", c.session);
        write_recording_program(bin.path(), c.program, c.status);
        auto device = std::make_shared<UinputRecord>();
        logs_.clear();
        int before_each = 0;
        auto typed = recording_keyboard(device)->type_text("Caf\u00E9", [&] { ++before_each; });
        ASSERT_FALSE(typed);
        EXPECT_EQ(to_string(typed.error()), c.error);
        // The saved arguments prove that the program really started, which sets this case apart
        // from one that could not start.
        EXPECT_TRUE(recorded_arguments(bin.path(), c.program));
        EXPECT_TRUE(device->events().empty());
        EXPECT_TRUE(device->pauses.empty());
        // The failure is reported through the returned error alone, not logged as well.
        EXPECT_TRUE(warnings().empty());
        EXPECT_EQ(before_each, 1);
    }
}

TEST(VirtualKeyboardCreation, AnnouncesItsKeysAndIdentity) {
    auto record = std::make_shared<UinputRecord>();
    auto created =
        create_virtual_keyboard({[&]() -> std::expected<std::unique_ptr<UinputFile>, int> {
                                     return recording_file(record);
                                 },
                                 recording_pause(record)});
    ASSERT_TRUE(created);
    std::vector<std::string> expected{"evbit 1"};
    // Keys must be announced before "create": the kernel fixes a device's abilities at that point
    // and drops events for keys it was not told about.
    for (auto code : virtual_keyboard_keys()) expected.push_back("keybit " + std::to_string(code));
    expected.insert(expected.end(), {"setup", "create"});
    EXPECT_EQ(record->requests, expected);
    ASSERT_TRUE(record->setup);
    const auto& setup = *record->setup;
    EXPECT_EQ(setup.id.bustype, 0x03);
    EXPECT_EQ(setup.id.vendor, 0x1234);
    EXPECT_EQ(setup.id.product, 0x5678);
    EXPECT_EQ(setup.id.version, 0x0111);
    // Compares the whole 80-byte field: 22 characters of name and 58 zero bytes, so stray bytes
    // after the name would show.
    EXPECT_EQ(std::string(setup.name, sizeof setup.name),
              std::string("Tirva virtual keyboard") + std::string(80 - 22, '\0'));
    EXPECT_EQ(setup.ff_effects_max, 0u);
    EXPECT_EQ(record->pauses, std::vector{300ms});
    EXPECT_FALSE(record->closed);
    // This resets the unique_ptr inside the expected, destroying the keyboard; the device must
    // close with it.
    created->reset();
    EXPECT_TRUE(record->closed);
}

// A missing device and a refused one both become no_permission, whether opening or a later request
// fails; other error numbers keep their system text.
TEST(VirtualKeyboardCreation, FailuresCloseTheDeviceAndMapToTypingErrors) {
    struct Case {
        std::optional<int> open_error;
        std::optional<std::pair<std::string, int>> request_error;
        TypingError error;
    };
    const Case cases[] = {
        {ENOENT, std::nullopt, TypingError::no_permission()},
        {EACCES, std::nullopt, TypingError::no_permission()},
        {EBUSY, std::nullopt, TypingError::failed("Device or resource busy")},
        {std::nullopt, std::pair{std::string("keybit 30"), EINVAL},
         TypingError::failed("Invalid argument")},
        {std::nullopt, std::pair{std::string("create"), EACCES}, TypingError::no_permission()},
    };
    for (const auto& c : cases) {
        auto record = std::make_shared<UinputRecord>();
        record->fail_request = c.request_error;
        auto created =
            create_virtual_keyboard({[&]() -> std::expected<std::unique_ptr<UinputFile>, int> {
                                         if (c.open_error) return std::unexpected(*c.open_error);
                                         return recording_file(record);
                                     },
                                     recording_pause(record)});
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error(), c.error);
        // When opening fails there is no file to close; when a request fails, the file already
        // opened must be.
        EXPECT_TRUE(c.open_error || record->closed);
        // The 300ms wait comes only after a successful "create", so a failure returns without it.
        EXPECT_TRUE(record->pauses.empty());
    }
}

TEST(VirtualKeyboardCreation, MissingUinputMeansNoPermission) {
    struct stat st;
    // This test uses the real factory, which could create an actual keyboard where the device
    // exists, so it runs only where opening must fail with ENOENT.
    if (stat("/dev/uinput", &st) == 0) GTEST_SKIP() << "this machine has /dev/uinput";
    auto created = virtual_keyboard_factory()();
    ASSERT_FALSE(created);
    EXPECT_EQ(to_string(created.error()), "no permission to type (run the one-time setup)");
}

}  // namespace
}  // namespace tirva
