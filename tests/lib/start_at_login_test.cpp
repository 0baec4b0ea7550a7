// The start-at-login entry: its exact bytes, where it lies, what it launches, and the
// operations on it, with real files under a temporary home folder.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "lib/start_at_login.hpp"
#include "support/test_support.hpp"

namespace tirva {
namespace {

// Reads in binary, so the comparisons see the exact bytes, line ends included. A file that cannot
// be opened gives an empty string, which makes a comparison fail instead of throwing.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Sets a variable for a scope and puts the earlier state back at its end, including having been
// unset. A null value unsets the variable, which is a different case from setting it to "". The
// name is kept as a bare pointer, so it must outlive the object; string literals do.
class EnvVar {
  public:
    EnvVar(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string before the change, because setenv and unsetenv may
        // invalidate the pointer that getenv returned.
        if (const char* old = getenv(name)) previous_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvVar() {
        if (previous_) {
            setenv(name_, previous_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> previous_;
};

class StartAtLoginTest : public ::testing::Test {
  protected:
    test::TempDir home_;
    // Declared after home_, since it needs that path, and therefore destroyed before it: HOME is
    // restored before the temporary folder goes.
    EnvVar home_var_{"HOME", home_.path().c_str()};
    std::filesystem::path entry_ = home_.path() / ".config" / "autostart" / "Tirva.desktop";
};

// Two details are easy to lose when editing the expected text: the Exec line keeps a blank after
// the path even with no arguments, and the last line has no newline.
TEST_F(StartAtLoginTest, EnableWritesTheEightLinesExactly) {
    StartAtLogin facility("Tirva", "/opt/tirva/bin/tirva", {});
    ASSERT_TRUE(facility.enable());
    const std::string expected =
        "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Tirva\n"
        "Comment=Tirva startup script\nExec=/opt/tirva/bin/tirva \nStartupNotify=false\n"
        "Terminal=false";
    EXPECT_EQ(read_file(entry_), expected);
    // Twice: the same bytes again.
    ASSERT_TRUE(facility.enable());
    EXPECT_EQ(read_file(entry_), expected);
    EXPECT_EQ(facility.is_enabled(), true);
}

TEST_F(StartAtLoginTest, DisableRemovesAndSucceedsWithoutAnEntry) {
    StartAtLogin facility("Tirva", "/usr/bin/tirva", {});
    EXPECT_EQ(facility.is_enabled(), false);
    EXPECT_TRUE(facility.disable());
    ASSERT_TRUE(facility.enable());
    EXPECT_TRUE(facility.disable());
    EXPECT_FALSE(std::filesystem::exists(entry_));
    EXPECT_EQ(facility.is_enabled(), false);
    // Any file at the path counts, whatever it holds.
    std::ofstream(entry_) << "not a desktop entry";
    EXPECT_EQ(facility.is_enabled(), true);
}

TEST_F(StartAtLoginTest, AnEmptyHomeFallsBackToTheUserDatabase) {
    // Both an empty and an unset HOME are tried. The test asks for the path and writes nothing,
    // because the path lies in the real home folder of the user running it.
    for (const char* value : {"", static_cast<const char*>(nullptr)}) {
        EnvVar home("HOME", value);
        passwd* user = getpwuid(getuid());
        ASSERT_TRUE(user);
        auto path = StartAtLogin("Tirva", "/usr/bin/tirva", {}).entry_path();
        ASSERT_TRUE(path);
        EXPECT_EQ(*path, std::filesystem::path(user->pw_dir) / ".config/autostart/Tirva.desktop");
    }
}

TEST_F(StartAtLoginTest, ExecNamesTheAppImageWhenSetOtherwiseThisProgram) {
    {
        EnvVar image("APPIMAGE", "/opt/Tirva.AppImage");
        auto facility = StartAtLogin::for_this_process("Tirva");
        ASSERT_TRUE(facility);
        ASSERT_TRUE(facility->enable());
        EXPECT_NE(read_file(entry_).find("\nExec=/opt/Tirva.AppImage \n"), std::string::npos);
    }
    // Unset, empty (an entry with it would start nothing) or not UTF-8: this program.
    for (const char* value : {static_cast<const char*>(nullptr), "", "/opt/\xff.AppImage"}) {
        EnvVar image("APPIMAGE", value);
        auto facility = StartAtLogin::for_this_process("Tirva");
        ASSERT_TRUE(facility);
        EXPECT_EQ(facility->app_path(), std::filesystem::read_symlink("/proc/self/exe").string());
    }
}

// The expected values carry two layers of escaping, one for the quoted argument and one for the
// desktop file's string value. A backslash is thus written as four, and a double quote gets two
// backslashes before it. A percent sign is doubled because Exec uses it for field codes, and a
// newline becomes a backslash and the letter n.
TEST(ExecArgument, QuotesOnlyPathsWithReservedCharacters) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/tirva", "/usr/bin/tirva"},
        {"/opt/Tirva-0.1.0_x86.AppImage", "/opt/Tirva-0.1.0_x86.AppImage"},
        {"/home/a b/tirva", "\"/home/a b/tirva\""},
        {"/home/x/it's", "\"/home/x/it's\""},
        {"/a/$HOME/t", "\"/a/\\\\$HOME/t\""},
        {"/a/\"q\"", "\"/a/\\\\\"q\\\\\"\""},
        {"/a\\b", "\"/a\\\\\\\\b\""},
        {"/100%/t", "\"/100%%/t\""},
        {"/a;b&c|d", "\"/a;b&c|d\""},
        {"/a\nb", "\"/a\\nb\""},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(exec_argument(path), expected) << path;
}

TEST_F(StartAtLoginTest, APathWithABlankIsWrittenQuoted) {
    StartAtLogin facility("Tirva", "/home/a b/Tirva.AppImage", {});
    ASSERT_TRUE(facility.enable());
    EXPECT_NE(read_file(entry_).find("\nExec=\"/home/a b/Tirva.AppImage\" \n"), std::string::npos);
}

}  // namespace
}  // namespace tirva
