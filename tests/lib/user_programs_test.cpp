// The programs started for the user (the browser of the opener, the typing program, pkexec) get
// the environment the user started the program with, after the process gave up a session bus
// that never answered and set a variable of the web engine for itself. Stand-ins on PATH, and a
// stand-in browser registered as the default handler of https addresses in private data
// folders, record the environment they were started with. GLib reads those folders once per
// process, so this program holds this one test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>

#include "config/context.hpp"
#include "setup/one_time_setup.hpp"
#include "shell/app.hpp"
#include "shell/opener.hpp"
#include "shell/single_instance.hpp"
#include "support/scoped_env.hpp"
#include "support/silent_bus.hpp"
#include "support/test_support.hpp"
#include "typing/linux/programs.hpp"

namespace tirva::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kBus = "DBUS_SESSION_BUS_ADDRESS";
constexpr const char* kMonitor = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";

// A program that writes the environment it was given to its own path followed by ".env", whole
// once it is there.
void write_recorder(const std::filesystem::path& path) {
    std::ofstream(path) << "#!/bin/sh\nenv -0 > \"$0.tmp\" && mv \"$0.tmp\" \"$0.env\"\n";
    chmod(path.c_str(), 0755);
}

TEST(UserPrograms, GetTheUsersEnvironmentAfterTheProcessGaveUpASilentBus) {
    TempDir folder;
    const auto bin = folder.path() / "bin", data = folder.path() / "data",
               runtime = folder.path() / "runtime", install = folder.path() / "install";
    for (const auto& dir : {bin, data / "applications", runtime, install})
        std::filesystem::create_directories(dir);
    for (const char* name : {"browser", "xdotool", "pkexec"}) write_recorder(bin / name);
    std::ofstream(data / "applications" / "tirva-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Browser\nExec=" << (bin / "browser").string()
        << " %u\nMimeType=x-scheme-handler/https;\n";
    std::ofstream(data / "applications" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=tirva-test-browser.desktop\n";
    std::ofstream(install / "setup-input.sh") << "#!/bin/bash\n";
    std::ofstream(install / "70-tirva-input.rules") << "# rules\n";
    ScopedEnv data_home("XDG_DATA_HOME", data.string()),
        config_home("XDG_CONFIG_HOME", (folder.path() / "config").string()),
        data_dirs("XDG_DATA_DIRS", (folder.path() / "none").string()),
        path("PATH", bin.string() + ":/usr/bin:/bin"),
        runtime_dir("XDG_RUNTIME_DIR", runtime.string()), monitor(kMonitor, std::nullopt);
    // A bus found at the runtime folder's "bus" when the user names none.
    SilentBus bus(runtime / "bus");
    shell::prepare_web_engine();
    ASSERT_STREQ(std::getenv(kMonitor), "1");

    struct Start {
        std::string program;
        std::function<void()> start;
    };
    const Start starts[] = {
        {"browser",
         [] {
             auto opened = shell::Opener().open_url("https://example.com/signup");
             EXPECT_TRUE(opened) << opened.error();
         }},
        {"xdotool",
         [] {
             auto typed = run_and_wait({"xdotool", "type", "--clearmodifiers", "--", "é"});
             EXPECT_TRUE(typed) << typed.error().reason;
         }},
        {"pkexec",
         [&] {
             auto failed =
                 permission_setup_task(install / "setup-input.sh", folder.path() / "no-pkexec");
             EXPECT_FALSE(failed) << *failed;
         }},
    };
    for (const std::optional<std::string>& user_bus :
         {std::optional<std::string>(bus.address()), std::optional<std::string>()}) {
        const std::string label = user_bus.value_or("no address");
        ScopedEnv address(kBus, user_bus);
        auto claim =
            shell::claim_single_instance(config::kIdentifier, nullptr, {"tirva"}, "/", 200ms);
        ASSERT_TRUE(claim) << claim.error();
        EXPECT_EQ(claim->role(), shell::InstanceRole::Unprotected) << label;
        // The process itself stays off that bus.
        EXPECT_STREQ(std::getenv(kBus), "disabled:") << label;
        for (const Start& s : starts) {
            std::filesystem::remove(bin / (s.program + ".env"));
            s.start();
            ASSERT_TRUE(eventually([&] {
                return std::filesystem::exists(bin / (s.program + ".env"));
            })) << s.program
                << ", " << label;
            const auto got = recorded_environment(bin / (s.program + ".env"));
            EXPECT_EQ(variable(got, kBus), user_bus) << s.program;
            EXPECT_EQ(variable(got, kMonitor), std::nullopt) << s.program << ", " << label;
            // The rest of the environment is this process's own.
            EXPECT_EQ(variable(got, "XDG_RUNTIME_DIR"), runtime.string()) << s.program;
        }
    }
}

}  // namespace
}  // namespace tirva::test
