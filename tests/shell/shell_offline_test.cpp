// The page stays local, in real web views: it opens no connection outside its own scheme (hints,
// link clicks in the same window or a new one), counted by real TCP listeners; and the web
// session leaves no web data on disk, seen in a home and XDG folders of the test's own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>

#include "common/log.hpp"
#include "support/scoped_env.hpp"
#include "support/shell_fixture.hpp"
#include "support/test_support.hpp"

namespace tirva::test {
namespace {

// A loopback TCP listener that counts the connections made to it; polled from the test's thread.
// It listens on an address of the loopback network that nothing else uses (all of 127.0.0.0/8
// is loopback), so a port that another program's test picked and dropped cannot bring strangers.
class CountingListener {
  public:
    CountingListener() {
        static std::atomic<unsigned> counter{0};
        const unsigned pid = static_cast<unsigned>(getpid());
        const std::string host = "127." + std::to_string((pid >> 8) % 256) + "." +
                                 std::to_string(pid % 256) + "." +
                                 std::to_string(2 + counter++ % 250);
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        socklen_t size = sizeof address;
        if (fd_ < 0 || inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
            bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 64) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("cannot listen on " + host);
        }
        origin_ = "http://" + host + ":" + std::to_string(ntohs(address.sin_port));
    }
    ~CountingListener() { close(fd_); }
    CountingListener(const CountingListener&) = delete;
    CountingListener& operator=(const CountingListener&) = delete;

    const std::string& origin() const { return origin_; }
    // Connections made so far: the kernel completes a loopback handshake when the peer connects,
    // so every connection begun before now is already waiting to be accepted.
    int accepted() {
        for (int peer; (peer = accept(fd_, nullptr, nullptr)) >= 0;) {
            close(peer);
            ++accepted_;
        }
        return accepted_;
    }

  private:
    int fd_ = -1;
    int accepted_ = 0;
    std::string origin_;
};

// The page may fetch from the control listener only: its connection shows that what the page
// began earlier has had its turn in the network process.
struct Listeners {
    CountingListener hinted;         // resource hints
    CountingListener clicked;        // a link in the same window
    CountingListener clicked_blank;  // a link to a new window
    CountingListener control;
};

class OfflineTest : private Listeners, public ShellTest {
  protected:
    OfflineTest()
        : ShellTest(test_page(), "default-src 'self'; connect-src 'self' " + control.origin()) {}
    using Listeners::clicked;
    using Listeners::clicked_blank;
    using Listeners::control;
    using Listeners::hinted;
};

TEST_F(OfflineTest, ThePageOpensNoConnectionOutsideItsScheme) {
    build();
    auto window = open("settings");
    log::Capture capture;
    js(window,
       "for (const rel of ['preconnect', 'dns-prefetch', 'prefetch']) {"
       "  const l = document.createElement('link'); l.rel = rel;"
       "  l.href = " +
           json_string(hinted.origin() + "/") +
           " + rel;"
           "  document.head.appendChild(l); }"
           "const click = (href, target) => { const a = document.createElement('a');"
           "  a.href = href; if (target) a.target = target;"
           "  document.body.appendChild(a); a.click(); };"
           "click(" +
           json_string(clicked.origin() + "/same") +
           ");"
           "click(" +
           json_string(clicked_blank.origin() + "/new") +
           ", '_blank');"
           "return true;");
    ASSERT_TRUE(pump_until([&] {
        return capture.contains("tirva_lib::shell", log::Level::Warn,
                                "blocked navigation to " + clicked.origin() + "/same") &&
               capture.contains("tirva_lib::shell", log::Level::Warn, "blocked a new window");
    }));
    js(window,
       "fetch(" + json_string(control.origin() + "/control") + ").catch(() => {}); return true;");
    ASSERT_TRUE(pump_until([&] { return control.accepted() > 0; }));
    // The network process resolves each connection's address on its own, so one begun before the
    // control's may still land after it: a moment more lets such a straggler show. (A wait for
    // nothing to happen; a passing run does not depend on its length.)
    pump_until([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(hinted.accepted(), 0);
    EXPECT_EQ(clicked.accepted(), 0);
    EXPECT_EQ(clicked_blank.accepted(), 0);
    // The page is where it was.
    EXPECT_STREQ(webkit_web_view_get_uri(window.native_view()), "tirva://localhost/index.html");
    EXPECT_EQ(handle().window_labels(), std::vector<std::string>{"settings"});
}

// Every file under `root`, relative to it, but for the caches of the graphics driver and the
// font library, which every program that draws shares.
std::vector<std::string> files_under(const std::filesystem::path& root) {
    std::vector<std::string> found;
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && (name == "mesa_shader_cache" || name == "fontconfig")) {
            it.disable_recursion_pending();
            continue;
        }
        found.push_back(std::filesystem::relative(it->path(), root).string());
    }
    std::ranges::sort(found);
    return found;
}

// Runs one test of this program in a new process; gives its exit status.
int run_alone(const std::string& test) {
    const std::string filter = "--gtest_filter=" + test;
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(WebSession, KeepsNoWebDataOnDisk) {
    TempDir folder;
    std::vector<std::unique_ptr<ScopedEnv>> env;
    const std::vector<std::pair<std::string, std::string>> homes = {{"HOME", "home"},
                                                                    {"XDG_DATA_HOME", "data"},
                                                                    {"XDG_CACHE_HOME", "cache"},
                                                                    {"XDG_CONFIG_HOME", "config"},
                                                                    {"XDG_STATE_HOME", "state"}};
    for (const auto& [name, sub] : homes) {
        std::filesystem::create_directory(folder.path() / sub);
        env.push_back(std::make_unique<ScopedEnv>(name, (folder.path() / sub).string()));
    }
    // GLib reads these once per process: when an earlier test of this process had them read,
    // the test runs again in a process of its own, which inherits them.
    if (g_get_user_data_dir() != folder.path() / "data") {
        EXPECT_EQ(run_alone("WebSession.KeepsNoWebDataOnDisk"), 0);
        return;
    }
    ASSERT_EQ(std::string(g_get_user_cache_dir()), (folder.path() / "cache").string());

    TestConfig config(test_page());
    {
        auto app = shell::Builder().build(config.context());
        ASSERT_TRUE(app) << app.error();
        std::vector<shell::Window> windows;
        for (const std::string label : {"settings", "indicator"}) {
            shell::WindowOptions options;
            options.label = label;
            auto window = app->handle().create_window(options);
            ASSERT_TRUE(window);
            ASSERT_TRUE(wait_for_page(*window));
            windows.push_back(*window);
        }
        // What a page would keep if the session let it.
        auto stored = run_js(windows[0].native_view(),
                             "localStorage.setItem('k', 'v');"
                             "await new Promise((done) => { const r = indexedDB.open('db', 1);"
                             "  r.onupgradeneeded = () => r.result.createObjectStore('s');"
                             "  r.onsuccess = r.onerror = () => done(); });"
                             "return localStorage.getItem('k');");
        ASSERT_TRUE(stored) << stored.error();
        EXPECT_EQ(*stored, R"("v")");
    }
    pump_pending();
    for (const auto& [_, sub] : homes) {
        EXPECT_EQ(files_under(folder.path() / sub), std::vector<std::string>{}) << sub;
    }
}

}  // namespace
}  // namespace tirva::test
