/*
 * Runs the permission probe, the pkexec lookup, the setup command's quoting and the device listing
 * on fake keyboards, temporary folders and environment variables set per scope. The fixture hands
 * the probe a device enumerator, a uinput path and a pkexec path, so a test can vary one input and
 * leave the rest alone. The cases together show that ready needs both a keyboard with the hotkey
 * and a writable uinput. The last test calls the probe without those inputs and is skipped where
 * real device nodes exist.
 */
#include "setup/permissions.hpp"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <sys/stat.h>

#include <fstream>

#include "support/fake_keyboards.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tirva {
namespace {

using test::FakeKeyboard;
using test::ScopedEnv;
using test::TempDir;

class Probe : public ::testing::Test {
  protected:
    // Members are initialised before this body runs, so dir_ is there although it is declared
    // further down.
    Probe() { std::ofstream created(writable_uinput()); }

    std::filesystem::path writable_uinput() const { return dir_.path() / "uinput"; }
    // Nothing creates the no-pkexec file, so these tests can find pkexec only through PATH.
    ProbeSystem system(std::filesystem::path uinput) {
        return {input_.enumerator(), std::move(uinput), dir_.path() / "no-pkexec"};
    }
    // Hands the keyboard back so that a test can read its counters after the probe.
    std::shared_ptr<FakeKeyboard> plug(std::shared_ptr<FakeKeyboard> keyboard) {
        input_.plug(keyboard);
        return keyboard;
    }

    TempDir dir_;
    test::FakeInputFolder input_;
    // Without this, a pkexec installed on the host could change the results.
    ScopedEnv path_{"PATH", std::nullopt};
};

TEST_F(Probe, CountsKeyboardsThatReportTheHotkeyAndClosesThemAgain) {
    KeyBitmap all;
    all.set();
    auto a = plug(FakeKeyboard::with_keys("/dev/input/event0", "Keyboard", {KEY_RIGHTCTRL, KEY_A}));
    auto b = plug(FakeKeyboard::with_keys("/dev/input/event1", "Other", {KEY_RIGHTCTRL}));
    // None of these three may count: the mouse lacks the hotkey, the switch has no key set at all,
    // and the virtual keyboard is left out although it has every key. That leaves two of five.
    plug(FakeKeyboard::with_keys("/dev/input/event2", "Mouse", {BTN_LEFT}));
    plug(std::make_shared<FakeKeyboard>("/dev/input/event3", "Switch", std::nullopt));
    plug(std::make_shared<FakeKeyboard>("/dev/input/event4", "Tirva virtual keyboard", all));

    auto p = probe_permissions("KEY_RIGHTCTRL", std::nullopt, system(writable_uinput()));
    EXPECT_EQ(p.keyboards, 2u);
    EXPECT_TRUE(p.can_type);
    EXPECT_TRUE(p.ready);
    // The probe may open a keyboard to ask for its keys, but it must close it again and must not
    // take events from it.
    EXPECT_EQ(a->open_handles() + b->open_handles(), 0);
    EXPECT_EQ(a->reads() + b->reads(), 0);

    // Only event0 has KEY_A, so the count drops from two to one.
    EXPECT_EQ(probe_permissions("KEY_A", std::nullopt, system(writable_uinput())).keyboards, 1u);
    // A missing uinput takes away can_type and ready but leaves the keyboard count as it was.
    auto no_uinput = probe_permissions("KEY_RIGHTCTRL", std::nullopt, system(dir_.path() / "none"));
    EXPECT_EQ(no_uinput.keyboards, 2u);
    EXPECT_FALSE(no_uinput.can_type);
    EXPECT_FALSE(no_uinput.ready);
}

TEST_F(Probe, OwnVirtualKeyboardAloneCountsNothing) {
    KeyBitmap all;
    all.set();
    plug(std::make_shared<FakeKeyboard>("/dev/input/event0", "Tirva virtual keyboard", all));
    auto p = probe_permissions("KEY_RIGHTCTRL", std::nullopt, system(writable_uinput()));
    // The only device has the hotkey's bit set, so its keys cannot be the reason for the zero.
    EXPECT_EQ(p.keyboards, 0u);
    EXPECT_FALSE(p.ready);
}

TEST_F(Probe, UnknownHotkeyCountsNothingAndOpensNoDevice) {
    plug(FakeKeyboard::with_keys("/dev/input/event0", "Keyboard", {KEY_RIGHTCTRL}));
    auto p = probe_permissions("KEY_FOO", std::nullopt, system(writable_uinput()));
    EXPECT_EQ(p.keyboards, 0u);
    EXPECT_TRUE(p.can_type);
    EXPECT_FALSE(p.ready);
    // The name is turned down before the input folder is scanned, yet can_type is still worked out
    // from uinput.
    EXPECT_EQ(input_.scans(), 0);
    // The fields only other platforms fill.
    EXPECT_TRUE(p.supported);
    EXPECT_FALSE(p.accessibility);
    EXPECT_FALSE(p.input_monitoring);
    EXPECT_EQ(p.microphone, MicrophoneAccess::Granted);
    EXPECT_EQ(microphone_access_text(p.microphone), "granted");
}

TEST(SetupCommand, QuotesThePathForAPosixShell) {
    struct Case {
        std::string path;
        std::string command;
    };
    // A plain path stays bare; a blank, a shell character or a non-ASCII letter puts the whole
    // path in single quotes. A single quote inside closes the quoting, adds an escaped quote and
    // opens it again, so o'neil becomes o'\''neil. A byte that is not valid UTF-8 turns into
    // U+FFFD, and an empty path adds nothing after the blank.
    const Case cases[] = {
        {"/usr/share/tirva/linux/setup-input.sh",
         "sudo bash /usr/share/tirva/linux/setup-input.sh"},
        {"/opt/My Apps/setup-input.sh", "sudo bash '/opt/My Apps/setup-input.sh'"},
        {"/home/o'neil/setup.sh", R"(sudo bash '/home/o'\''neil/setup.sh')"},
        {"/home/j\u00FCrgen/setup.sh", "sudo bash '/home/j\u00FCrgen/setup.sh'"},
        {"/tmp/$(reboot);`id`\n.sh", "sudo bash '/tmp/$(reboot);`id`\n.sh'"},
        {"/tmp/bad\xFF.sh", "sudo bash '/tmp/bad\uFFFD.sh'"},
        {"", "sudo bash "},
    };
    for (const auto& [path, command] : cases) EXPECT_EQ(setup_command(path), command) << path;
}

TEST_F(Probe, SetupCommandAndPkexec) {
    TempDir bin;
    std::ofstream(bin.path() / "pkexec") << "#!/bin/sh\n";
    const std::filesystem::path script = "/usr/share/tirva/linux/setup-input.sh";
    {
        // The first entry does not exist, so the lookup has to go on to the second.
        ScopedEnv path("PATH", "/nonexistent:" + bin.path().string());
        ScopedEnv appimage("APPIMAGE", std::nullopt);
        auto p = probe_permissions("KEY_F9", script, system(writable_uinput()));
        EXPECT_EQ(p.setup_command, "sudo bash /usr/share/tirva/linux/setup-input.sh");
        EXPECT_TRUE(p.can_run_setup);

        // Running from an AppImage hides the terminal command, whatever the variable holds.
        ScopedEnv empty("APPIMAGE", "");
        p = probe_permissions("KEY_F9", script, system(writable_uinput()));
        EXPECT_FALSE(p.setup_command);
        EXPECT_TRUE(p.can_run_setup);
        // Three guards on APPIMAGE are alive at once here; they are destroyed in reverse order,
        // the latest first.
        ScopedEnv set("APPIMAGE", "/opt/Tirva.AppImage");
        p = probe_permissions("KEY_F9", script, system(writable_uinput()));
        EXPECT_FALSE(p.setup_command);
        EXPECT_TRUE(p.can_run_setup);

        // Without a script there is nothing to run, so pkexec on PATH is not enough.
        p = probe_permissions("KEY_F9", std::nullopt, system(writable_uinput()));
        EXPECT_FALSE(p.setup_command);
        EXPECT_FALSE(p.can_run_setup);
    }
    // The fixture's missing PATH applies again here, so pkexec is not found and only the terminal
    // command remains.
    ScopedEnv appimage("APPIMAGE", std::nullopt);
    auto p = probe_permissions("KEY_F9", script, system(writable_uinput()));
    EXPECT_TRUE(p.setup_command);
    EXPECT_FALSE(p.can_run_setup);
}

TEST(FindPkexec, SystemPathFirstThenPath) {
    TempDir dir;
    const auto real = dir.path() / "polkit-agent-helper";
    std::ofstream(real) << "#!/bin/sh\n";
    const auto link = dir.path() / "usr-bin-pkexec";
    std::filesystem::create_symlink(real, link);
    const auto dangling = dir.path() / "dangling";
    std::filesystem::create_symlink(dir.path() / "missing", dangling);
    TempDir bin;
    std::filesystem::create_directory(bin.path() / "pkexec");  // a folder never counts
    TempDir bin2;
    std::ofstream(bin2.path() / "pkexec");  // no execute permission: still found

    ScopedEnv path("PATH", bin.path().string() + ":" + bin2.path().string());
    // The link comes back as it was given, not resolved to its target.
    EXPECT_EQ(find_pkexec(link), link);
    // A dangling link does not count as present, so PATH is searched: the folder in bin is passed
    // over and the file in bin2 wins.
    EXPECT_EQ(find_pkexec(dangling), bin2.path() / "pkexec");
    EXPECT_EQ(find_pkexec(dir.path()), bin2.path() / "pkexec");
    {
        ScopedEnv no_path("PATH", std::nullopt);
        EXPECT_EQ(find_pkexec(dangling), std::nullopt);
    }
    {
        // An empty entry is the working folder.
        ScopedEnv relative("PATH", "/nonexistent::");
        std::error_code ec;
        const auto old = std::filesystem::current_path();
        std::filesystem::current_path(bin2.path());
        EXPECT_EQ(find_pkexec(dangling), std::filesystem::path("pkexec"));
        // The working folder belongs to the whole process, so it is put back before bin2 is
        // destroyed.
        std::filesystem::current_path(old, ec);
    }
}

TEST(EventDevices, EntriesThatAreNotInputDevicesAreSkipped) {
    TempDir dir;
    std::ofstream(dir.path() / "event0") << "not a device";
    std::ofstream(dir.path() / "mouse0");
    chmod((dir.path() / "event0").c_str(), 0644);
    // A regular file with an event name is no device, and a missing folder gives an empty list,
    // not an error.
    EXPECT_TRUE(enumerate_event_devices(dir.path()).empty());
    EXPECT_TRUE(enumerate_event_devices(dir.path() / "missing").empty());
    // This machine has no input devices: the real probe counts none and finds no uinput.
    struct stat st;
    if (stat("/dev/input", &st) == 0 || stat("/dev/uinput", &st) == 0) GTEST_SKIP();
    auto p = probe_permissions("KEY_RIGHTCTRL", std::nullopt);
    EXPECT_EQ(p.keyboards, 0u);
    EXPECT_FALSE(p.can_type);
}

}  // namespace
}  // namespace tirva
