// Program start with the real `tirva` binary: a second launch forwards its arguments to the
// running instance (here an in-process shell with the program's own callbacks) and exits 0; a
// failed forward stops it, and one that an owner never answers stops it without starting the
// whole program; without a session bus it runs unprotected. The exit policy with the
// program's run-event callback.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "common/user_environment.hpp"
#include "config/context.hpp"
#include "lib/run.hpp"
#include "shell/instance_forward.hpp"
#include "shell/main_thread.hpp"
#include "shell/single_instance.hpp"
#include "support/private_x_server.hpp"
#include "support/program.hpp"
#include "support/scoped_env.hpp"
#include "support/shell_fixture.hpp"
#include "support/silent_bus.hpp"
#include "support/test_support.hpp"
#include "windows/windows.hpp"

namespace tirva::test {
namespace {

TEST(ProgramStart, ASecondLaunchForwardsToTheRunningInstanceAndExits0) {
    PrivateBus bus;
    TempDir folder;
    TestConfig config(test_page(), std::string(config::kIdentifier));
    std::vector<std::string> got_argv;
    std::string got_cwd;
    shell::Builder builder;
    builder.facility(shell::single_instance(
        [&](const shell::AppHandle& app, std::vector<std::string> argv, std::string cwd) {
            got_argv = argv;
            got_cwd = cwd;
            on_second_instance(app, std::move(argv), std::move(cwd));
        }));
    auto app = builder.build(config.context());
    ASSERT_TRUE(app) << app.error();
    EXPECT_FALSE(windows::get_window(app->handle(), "settings"));

    Program second({{"TIRVA_LOG", "debug"}}, folder.path().string());
    EXPECT_EQ(second.wait_exit(), 0) << second.stderr_text();
    // The second process built nothing.
    EXPECT_EQ(second.stderr_text().find("window"), std::string::npos) << second.stderr_text();
    auto settings = windows::get_window(app->handle(), "settings");
    ASSERT_TRUE(settings);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(settings->native_window())), "Tirva Settings");
    ASSERT_EQ(got_argv.size(), 2u);
    EXPECT_EQ(got_argv[0], std::string(TIRVA_BINARY_DIR) + "/tirva");
    EXPECT_EQ(got_argv[1], "--from-test");
    EXPECT_EQ(got_cwd, std::filesystem::canonical(folder.path()).string());
}

TEST(ProgramStart, ASecondLaunchWhoseForwardFailsStops) {
    PrivateBus bus;
    // The name is owned, but nothing answers "ExecuteCallback" at the object path.
    GError* error = nullptr;
    GDBusConnection* owner = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_TRUE(owner);
    GVariant* reply = g_dbus_connection_call_sync(
        owner, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "app.tirva.desktop.SingleInstance", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_TRUE(reply);
    g_variant_unref(reply);

    Program second({});
    EXPECT_EQ(second.wait_exit(), 101);
    EXPECT_NE(second.stderr_text().find("error while building Tirva: failed to forward arguments "
                                        "to the running instance: "),
              std::string::npos)
        << second.stderr_text();
    g_object_unref(owner);
}

// A stand-in owner of the program's bus name that takes every "ExecuteCallback" and answers none;
// with `leave` set it leaves the bus at the first call, without answering it either.
class SilentOwner {
  public:
    explicit SilentOwner(bool leave) : leave_(leave) {
        GError* error = nullptr;
        char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        EXPECT_TRUE(address);
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        EXPECT_TRUE(connection_);
        const std::string bus_name = shell::single_instance_bus_name(config::kIdentifier);
        node_ =
            g_dbus_node_info_new_for_xml(shell::single_instance_introspection().c_str(), nullptr);
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(
            connection_, shell::single_instance_object_path(bus_name).c_str(), node_->interfaces[0],
            &vtable, this, nullptr, &error);
        EXPECT_NE(registration_, 0u);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", bus_name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        EXPECT_TRUE(reply);
        guint32 result = 0;
        if (reply) g_variant_get(reply, "(u)", &result);
        EXPECT_EQ(result, 1u);  // the primary owner
        if (reply) g_variant_unref(reply);
    }

    ~SilentOwner() {
        for (auto* call : calls_) {
            g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed",
                                                       "the test is over");
        }
        g_dbus_connection_unregister_object(connection_, registration_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        g_dbus_node_info_unref(node_);
    }

    std::size_t calls() const { return calls_.size(); }

  private:
    static void on_call(GDBusConnection* connection, const gchar*, const gchar*, const gchar*,
                        const gchar*, GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<SilentOwner*>(data);
        self->calls_.push_back(invocation);
        if (self->leave_) g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
    }

    bool leave_;
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    guint registration_ = 0;
    std::vector<GDBusMethodInvocation*> calls_;
};

// A launch whose call an owner took and never answered stops with the forwarding error at once:
// it does not start the whole program, which would only call again and wait as long once more.
TEST(ProgramStart, ALaunchThatTheOwnerLeavesUnansweredStopsWithoutStartingTheProgram) {
    struct Case {
        bool leave;
        std::string error;
    };
    for (const Case& c : {Case{false, "Timeout was reached"},
                          Case{true,
                               "GDBus.Error:org.freedesktop.DBus.Error.NoReply: Message "
                               "recipient disconnected from message bus without replying"}}) {
        PrivateBus bus;
        TempDir home;
        SilentOwner owner(c.leave);
        // The dynamic loader names every library it loads: the whole program loads GTK.
        Program second({{"LD_DEBUG", "libs"},
                        {"HOME", home.path().string()},
                        {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                        {"NO_AT_BRIDGE", "1"}});
        // A D-Bus call waits 25 s for an answer that never comes.
        EXPECT_EQ(second.wait_exit(kPatience), 101) << c.error;
        const std::string& log = second.stderr_text();
        EXPECT_NE(log.find("error while building Tirva: failed to forward arguments to the "
                           "running instance: " +
                           c.error),
                  std::string::npos)
            << log;
        EXPECT_EQ(owner.calls(), 1u) << c.error;
        EXPECT_EQ(log.find("libgtk-3.so"), std::string::npos) << c.error;
    }
}

// Neither the forward nor the claim waits for such a bus for ever: each gives up once its
// patience has run out (here a short one; a launch waits 25 s, as D-Bus does for any answer).
// The forward reports the silence; the claim leaves the program unprotected.
TEST(ProgramStart, ASessionBusThatNeverAnswersIsGivenUp) {
    using namespace std::chrono_literals;
    SilentBus bus;
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    const std::string bus_name = shell::single_instance_bus_name(config::kIdentifier);
    auto sent =
        shell::forward_to_instance(bus_name, {"tirva"}, "/", shell::AutoStart::NotAllowed, 200ms);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, shell::ForwardError::Kind::Silent);
    EXPECT_EQ(sent.error().text, shell::kSilentBus);
    auto claim = shell::claim_single_instance(config::kIdentifier, nullptr, {"tirva"}, "/", 200ms);
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_EQ(claim->role(), shell::InstanceRole::Unprotected);
}

// Both the `tirva` command and the whole program start unprotected after one wait of 25 s, and
// say nothing about it: the command's program does not wait for the bus a second time.
TEST(ProgramStart, ALaunchOnASessionBusThatNeverAnswersStartsUnprotectedAfterOneWait) {
    SilentBus bus;
    TempDir launcher_home, program_home;
    auto env = [&](const TempDir& home) {
        return std::vector<std::pair<std::string, std::string>>{
            {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
            {"TIRVA_LOG", "tirva_lib::shell=debug"},
            {"HOME", home.path().string()},
            {"XDG_CONFIG_HOME", (home.path() / "config").string()},
            {"NO_AT_BRIDGE", "1"}};
    };
    const auto started = std::chrono::steady_clock::now();
    Program launcher(env(launcher_home), "/", "tirva"),
        program(env(program_home), "/", "tirva-app");
    for (auto* launch : {&launcher, &program}) {
        // A first launch opens the onboarding window.
        ASSERT_TRUE(launch->wait_for_output("window onboarding created", kPatience))
            << launch->stderr_text();
        // Two waits would take at least twice as long.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2 * shell::kBusPatience);
        // The libraries of the tray may say that they found no bus; the program says nothing.
        std::istringstream lines(launch->stderr_text());
        for (std::string line; std::getline(lines, line);) {
            if (line.find("tirva_lib") == std::string::npos) continue;
            EXPECT_EQ(line.find("bus"), std::string::npos) << line;
            EXPECT_EQ(line.find("error"), std::string::npos) << line;
        }
        EXPECT_EQ(launch->stderr_text().find("error while building"), std::string::npos);
    }
    EXPECT_TRUE(launcher.running());
    EXPECT_TRUE(program.running());
}

// The processes whose parent is `parent`, by their command names.
std::vector<std::pair<pid_t, std::string>> children_of(pid_t parent) {
    std::vector<std::pair<pid_t, std::string>> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent)
            children.emplace_back(std::stoi(line.substr(0, open)),
                                  line.substr(open + 1, close - open - 1));
    }
    return children;
}

// What the whole program takes from the launcher at its start: the user's bus counts only when
// the launcher pointed it at no bus; the variable never stays for the programs it starts.
TEST(ProgramStart, TheUsersBusHandedOverCountsOnlyForAProgramOffTheBus) {
    struct Case {
        std::string bus;     // what the launcher left in DBUS_SESSION_BUS_ADDRESS
        std::string handed;  // the hand-over variable
        std::optional<std::optional<std::string>> user;  // the user's bus, when it is put back
    };
    auto put_back = [](std::optional<std::string> user) { return std::make_optional(user); };
    const Case cases[] = {
        {"disabled:", "set:unix:path=/run/user/1000/bus", put_back("unix:path=/run/user/1000/bus")},
        {"disabled:", "set:", put_back("")},
        {"disabled:", "unset", put_back(std::nullopt)},
        // Left over from elsewhere: the program is on a bus of its own.
        {"unix:path=/tmp/other-bus", "set:unix:path=/run/user/1000/bus", std::nullopt},
        {"disabled:", "unix:path=/run/user/1000/bus", std::nullopt},
    };
    // The user's bus as the programs started for the user get it, when it differs from ours.
    auto user_bus = [] {
        std::optional<std::optional<std::string>> bus;
        for (const UserVariable& v : user_variables()) {
            if (v.name == "DBUS_SESSION_BUS_ADDRESS") bus = v.value;
        }
        return bus;
    };
    for (const Case& c : cases) {
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", c.bus),
            handed("TIRVA_USER_SESSION_BUS", c.handed);
        const auto before = user_bus();
        shell::take_user_session_bus();
        EXPECT_EQ(std::getenv("TIRVA_USER_SESSION_BUS"), nullptr) << c.handed;
        EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), c.bus.c_str());
        // Nothing changes unless the hand-over counts.
        EXPECT_EQ(user_bus(), c.user ? c.user : before) << c.bus << " " << c.handed;
        // The environment a program started for the user gets holds no hand-over.
        const UserEnvironment environment;
        for (char* const* entry = environment.envp(); *entry; ++entry) {
            EXPECT_FALSE(std::string_view(*entry).starts_with("TIRVA_USER_SESSION_BUS="));
        }
    }
}

// After the launcher's one wait for a silent bus, the whole program runs off the bus, and so do
// its web engine's own processes; a program it starts for the user (here pkexec, reached from
// the onboarding window's first button) gets the user's bus, and nothing of the hand-over.
TEST(ProgramStart, AfterASilentBusTheProgramsStartedForTheUserGetTheUsersBus) {
    if (std::filesystem::exists("/usr/bin/pkexec"))
        GTEST_SKIP() << "a real pkexec is installed; the stand-in would not be the one found";
    PrivateXServer x;
    ASSERT_TRUE(x.running());
    SilentBus bus;
    TempDir home;
    const auto bin = home.path() / "bin";
    std::filesystem::create_directories(bin);
    const auto record = bin / "pkexec.env";
    std::ofstream(bin / "pkexec") << "#!/bin/sh\ncat /proc/$$/environ > \"$0.tmp\" && mv "
                                     "\"$0.tmp\" \"$0.env\"\n";
    std::filesystem::permissions(bin / "pkexec", std::filesystem::perms(0755));
    Program launcher({{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                      {"TIRVA_LOG", "tirva_lib::shell=debug"},
                      {"PATH", bin.string() + ":/usr/bin:/bin"},
                      {"HOME", home.path().string()},
                      {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                      {"XDG_RUNTIME_DIR", ""},
                      {"NO_AT_BRIDGE", "1"}},
                     "/", "tirva");
    ASSERT_TRUE(launcher.wait_for_output("window onboarding created", kPatience))
        << launcher.stderr_text();
    // "Grant access" is the page's first control once it has its state: until then a Tab finds
    // nothing to focus, and the keys are pressed again.
    ASSERT_TRUE(eventually([&] {
        // Keys through the X server's test extension, as a keyboard types them: one sent to a
        // window would be marked as sent, and the web view takes no such key.
        const std::string keys =
            "w=$(xdotool search --onlyvisible --name '^Welcome to Tirva$' | head -n 1) && "
            "[ -n \"$w\" ] && xdotool windowfocus --sync \"$w\" && xdotool key Tab Return";
        if (std::system(keys.c_str()) != 0) return false;
        return eventually([&] { return std::filesystem::exists(record); },
                          std::chrono::seconds(10));
    })) << launcher.stderr_text();
    const auto user = recorded_environment(record);
    EXPECT_EQ(variable(user, "DBUS_SESSION_BUS_ADDRESS"), bus.address());
    EXPECT_EQ(variable(user, "TIRVA_USER_SESSION_BUS"), std::nullopt);

    const auto own = recorded_environment("/proc/" + std::to_string(launcher.pid()) + "/environ");
    EXPECT_EQ(variable(own, "DBUS_SESSION_BUS_ADDRESS"), "disabled:");
    std::size_t helpers = 0;
    for (const auto& [pid, name] : children_of(launcher.pid())) {
        if (!name.starts_with("WebKit")) continue;
        ++helpers;
        const auto helper = recorded_environment("/proc/" + std::to_string(pid) + "/environ");
        EXPECT_EQ(variable(helper, "DBUS_SESSION_BUS_ADDRESS"), "disabled:") << name;
        EXPECT_EQ(variable(helper, "TIRVA_USER_SESSION_BUS"), std::nullopt) << name;
    }
    EXPECT_GE(helpers, 2u);  // the web process and the network process
    EXPECT_TRUE(launcher.running());
}

TEST(ProgramStart, WithoutASessionBusTwoLaunchesRunSideBySide) {
    TempDir first_home, second_home;
    auto env = [](const TempDir& home) {
        return std::vector<std::pair<std::string, std::string>>{
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tirva-test-bus"},
            {"TIRVA_LOG", "tirva_lib::shell=debug"},
            {"NO_AT_BRIDGE", "1"},
            {"HOME", home.path().string()},
            {"XDG_CONFIG_HOME", (home.path() / "config").string()}};
    };
    Program first(env(first_home)), second(env(second_home));
    for (auto* program : {&first, &second}) {
        // A first launch: each opens the onboarding window.
        ASSERT_TRUE(program->wait_for_output("window onboarding created"))
            << program->stderr_text();
    }
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(second.running());
}

TEST(ProgramStart, ClosingEveryWindowKeepsItRunningUntilAnExitWithACode) {
    TestConfig config(test_page());
    shell::Builder builder;
    bool still_running = false;
    builder.setup([&](const shell::AppHandle& app) -> std::expected<void, std::string> {
        windows::show_window(app, "settings", "Tirva Settings", 460, 590);
        (void)windows::get_window(app, "settings")->close();
        // Runs after the close and its refused exit request.
        shell::post([&, app] {
            still_running = app.window_labels().empty();
            app.exit(0);
        });
        return {};
    });
    auto app = builder.build(config.context());
    ASSERT_TRUE(app);
    auto code = app->run(app_run_event_closure);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(still_running);
}

TEST(ProgramStart, TheRunEventCallbackRefusesOnlyExitsWithoutACode) {
    TestConfig config(test_page());
    auto app = shell::Builder().build(config.context());
    ASSERT_TRUE(app);
    for (auto [code, prevented] : {std::pair{std::optional<int>(), true},
                                   {std::optional<int>(0), false},
                                   {std::optional<int>(2), false}}) {
        shell::RunEvent event{shell::RunEvent::Kind::ExitRequested, code, false};
        app_run_event_closure(app->handle(), event);
        EXPECT_EQ(event.prevent_exit, prevented);
    }
    shell::RunEvent exit{shell::RunEvent::Kind::Exit, 0, false};
    app_run_event_closure(app->handle(), exit);
    EXPECT_FALSE(exit.prevent_exit);
}

}  // namespace
}  // namespace tirva::test
