// The one-time setup through `invoke_handler`: a fake installation folder, a stand-in "pkexec"
// on PATH that records the private folder it was handed and then runs the copy as pkexec would,
// and a runtime folder that must be empty again after every run.
#include <regex>

#include "commands_fixture.hpp"
#include "setup/one_time_setup.hpp"

namespace tirva::test {
namespace {

// The paths and environment values are members, so they are set while the fixture is built, before
// SetUp runs. PATH and XDG_RUNTIME_DIR therefore already name the test's own folders when the base
// class sets itself up; SetUp then creates those folders and fills them.
class PermissionSetupTest : public CommandsTest {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp at once, so neither the base set-up nor the folders are
        // made and the test body does not run.
        if (std::filesystem::exists("/usr/bin/pkexec")) {
            GTEST_SKIP() << "a real pkexec is installed; the stand-in would not be the one found";
        }
        CommandsTest::SetUp();
        std::filesystem::create_directories(install_);
        std::filesystem::create_directories(bin_);
        std::filesystem::create_directories(runtime_);
        std::ofstream(bin_ / "pkexec")
            << "#!/bin/sh\n"
               "dir=$(dirname \"$2\")\n"
               "{ echo \"$1 $2\"; stat -c '%a %n' \"$dir\" \"$dir\"/*; } > "
            << record_.string()
            << "\n"
               "case $TIRVA_TEST_PKEXEC in exit*) exit \"${TIRVA_TEST_PKEXEC#exit}\" ;; esac\n"
               // pkexec runs the program from the target user's home, not from here.
               "cd / && exec \"$@\"\n";
        std::filesystem::permissions(bin_ / "pkexec", std::filesystem::perms(0755));
        std::ofstream(install_ / "70-tirva-input.rules") << "# rules\n";
    }

    // Opening the stream truncates the file, so a test may call this again for each case. The mode
    // 0750 set here is the one expected on the private copy.
    void script(const std::string& body) {
        std::ofstream(install_ / "setup-input.sh") << "#!/bin/bash\n" << body << "\n";
        std::filesystem::permissions(install_ / "setup-input.sh", std::filesystem::perms(0750));
    }

    // What the stand-in saw: its two arguments, then the folder and its files with their modes.
    std::vector<std::string> record() {
        // A record that was never written gives an empty list, not an error, so the size check in
        // the caller is what notices it.
        std::vector<std::string> lines;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    void expect_ran_from_private_copy(const std::filesystem::path& base) {
        // Four lines: the arguments, the folder, then its two files in the shell's sorted order,
        // where "70-" comes before "setup". A third file in the folder would fail the count.
        auto lines = record();
        ASSERT_EQ(lines.size(), 4u);
        std::smatch m;
        // Group 1 is the folder alone, such as <base>/tirva-setup-0123456789abcdef; the other
        // three lines are checked against it. The match holds iterators into lines[0], so `lines`
        // has to outlive it.
        const std::regex first("/bin/bash (" + base.string() +
                               "/tirva-setup-[0-9a-f]{16})/setup-input.sh");
        ASSERT_TRUE(std::regex_match(lines[0], m, first)) << lines[0];
        const std::string dir = m[1];
        EXPECT_EQ(lines[1], "700 " + dir);
        EXPECT_EQ(lines[2], "644 " + dir + "/70-tirva-input.rules");
        EXPECT_EQ(lines[3], "750 " + dir + "/setup-input.sh");
        // The record proves that the folder existed while pkexec ran, so its absence now means the
        // command removed it.
        EXPECT_FALSE(std::filesystem::exists(dir));
    }

    bool empty(const std::filesystem::path& dir) { return std::filesystem::is_empty(dir); }

    std::filesystem::path install_ = dir_.path() / "share" / "tirva" / "linux";
    std::filesystem::path bin_ = dir_.path() / "bin";
    std::filesystem::path runtime_ = dir_.path() / "runtime";
    std::filesystem::path record_ = dir_.path() / "pkexec-record.txt";
    ScopedEnv path_{"PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin"};
    ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", (dir_.path() / "runtime").string()};
    ScopedEnv mode_{"TIRVA_TEST_PKEXEC", std::nullopt};
};

TEST_F(PermissionSetupTest, SuccessTellsThePagesAndAnswersAFreshSnapshot) {
    register_state(install_ / "setup-input.sh");
    // The listener is attached before the call, since the last check wants exactly one event from
    // it.
    auto page = listener();
    script("exit 0");
    auto answer = call("run_permission_setup");
    ASSERT_TRUE(answer) << answer.error();
    auto permissions = Json::parse(*answer)["permissions"];
    // The command shown to the user names the installed script, not the private copy, which is
    // gone once the run ends.
    EXPECT_EQ(permissions["setup_command"], "sudo bash " + (install_ / "setup-input.sh").string());
    EXPECT_EQ(permissions["can_run_setup"], true);
    expect_ran_from_private_copy(runtime_);
    EXPECT_TRUE(empty(runtime_));
    EXPECT_EQ(events(page), Json::array({"state-changed:null"}));
}

TEST_F(PermissionSetupTest, EveryOutcomeHasItsTextAndLeavesNoFolder) {
    register_state(install_ / "setup-input.sh");
    auto page = listener();
    struct Case {
        std::string pkexec;  // how the stand-in answers; empty: it runs the script
        std::string script;
        std::string text;
    };
    const Case cases[] = {
        {"exit126", "exit 0", "Setup was cancelled."},
        {"exit127", "exit 0", "Setup was cancelled."},
        {"", "exit 3", "Setup failed (exit status: 3)."},
        {"", "kill -KILL $$", "Setup failed (signal: 9 (SIGKILL))."},
    };
    for (const auto& c : cases) {
        // Hides the fixture's unset value for one pass only.
        ScopedEnv mode("TIRVA_TEST_PKEXEC",
                       c.pkexec.empty() ? std::nullopt : std::optional<std::string>(c.pkexec));
        script(c.script);
        // Without this, the record of the pass before could satisfy the checks of this one.
        std::filesystem::remove(record_);
        EXPECT_EQ(call("run_permission_setup"), std::unexpected(c.text)) << c.script;
        expect_ran_from_private_copy(runtime_);
        EXPECT_TRUE(empty(runtime_));
    }
    // None of the four failures may tell the pages that the state changed.
    EXPECT_EQ(events(page), Json::array());
}

TEST_F(PermissionSetupTest, AMissingRulesFileStopsBeforePkexec) {
    register_state(install_ / "setup-input.sh");
    script("exit 0");
    // SetUp wrote this file and the script is in place, so the missing rules file is the only
    // thing that can stop the preparation.
    std::filesystem::remove(install_ / "70-tirva-input.rules");
    EXPECT_EQ(
        call("run_permission_setup"),
        std::unexpected(std::string("Could not prepare the setup: No such file or directory")));
    EXPECT_FALSE(std::filesystem::exists(record_));
    EXPECT_TRUE(empty(runtime_));
}

TEST_F(PermissionSetupTest, WithoutPkexecNoFolderIsMade) {
    register_state(install_ / "setup-input.sh");
    script("exit 0");
    // This folder is never created and the system folders are left out, so the search for pkexec
    // finds nothing.
    ScopedEnv path("PATH", (dir_.path() / "nothing").string());
    EXPECT_EQ(call("run_permission_setup"),
              std::unexpected(
                  std::string("pkexec is not installed; run the command in a terminal instead")));
    EXPECT_TRUE(empty(runtime_));
}

TEST_F(PermissionSetupTest, WithoutTheScriptNothingRuns) {
    register_state(std::nullopt);
    auto answer = call("run_permission_setup");
    EXPECT_EQ(answer,
              std::unexpected(std::string("The setup script is missing from this installation.")));
    EXPECT_FALSE(std::filesystem::exists(record_));
    EXPECT_EQ(Json::parse(state_json())["permissions"]["can_run_setup"], false);
}

TEST_F(PermissionSetupTest, AnEmptyOrRelativeRuntimeFolderMeansTheTemporaryFolder) {
    register_state(install_ / "setup-input.sh");
    script("exit 0");
    const auto temporary = dir_.path() / "tmp";
    std::filesystem::create_directories(temporary);
    // An absolute TMPDIR inside the test's folder makes the fallback visible: the private folder
    // must appear there and nowhere else.
    ScopedEnv tmpdir("TMPDIR", temporary.string());
    // A relative one would name a folder of this process's working folder, which is not where
    // pkexec runs the script from.
    for (const char* value : {"", "runtime", "./tirva-runtime"}) {
        ScopedEnv runtime("XDG_RUNTIME_DIR", value);
        std::filesystem::remove(record_);
        EXPECT_TRUE(call("run_permission_setup")) << value;
        expect_ran_from_private_copy(temporary);
        EXPECT_TRUE(empty(temporary));
    }
}

// A relative temporary folder counts as unset as well: the folder would be named relative to this
// process's working folder, and pkexec runs the script from another one.
TEST_F(PermissionSetupTest, ARelativeTemporaryFolderMeansTmp) {
    register_state(install_ / "setup-input.sh");
    script("exit 0");
    const auto work = dir_.path() / "work";
    // Both relative names used below exist under the working folder, so a wrongly accepted one
    // would produce a folder there instead of failing.
    std::filesystem::create_directories(work / "tmp");
    std::filesystem::create_directories(work / "runtime");
    // Remembers the working folder when `restore` is built, which has to be before the change
    // below, and goes back however the test ends. The working folder belongs to the whole process,
    // so later tests would otherwise inherit it.
    struct WorkingFolder {
        std::filesystem::path before = std::filesystem::current_path();
        ~WorkingFolder() { std::filesystem::current_path(before); }
    } restore;
    std::filesystem::current_path(work);
    ScopedEnv tmpdir("TMPDIR", "tmp");
    // Unset, empty and relative must all be passed over; TMPDIR is relative too, which leaves
    // /tmp.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("runtime")}) {
        ScopedEnv runtime("XDG_RUNTIME_DIR", value);
        std::filesystem::remove(record_);
        auto answer = call("run_permission_setup");
        EXPECT_TRUE(answer) << value.value_or("(unset)") << ": " << answer.error();
        expect_ran_from_private_copy("/tmp");
    }
    EXPECT_TRUE(empty(work / "tmp"));
    EXPECT_TRUE(empty(work / "runtime"));
}

}  // namespace
}  // namespace tirva::test
