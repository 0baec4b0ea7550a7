#include "support/shell_harness.hpp"

#include <fcntl.h>

#include <brotli/encode.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "support/child_process.hpp"
#include "support/test_support.hpp"

// GTK, fontconfig, JavaScriptCore and the accessibility bus's libdbus connection keep
// process-lifetime caches that the leak checker reports at exit; they are the libraries' own, not
// the program's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libgtk-3.so\n"
           "leak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libdbus-1.so\n";
}

// The same libraries are not built with the race detector, so it cannot see their own locking
// (GLib's allocator and worker threads, JavaScriptCore's threads): reports inside them are noise.
// Races in the program's own memory still show, with the program's frames on both sides.
// GLib's mutexes are futexes that the detector sees only half of; its mutex reports are noise.
extern "C" const char* __tsan_default_options() {
    return "report_mutex_bugs=0";
}

// Tests that also run the loopback server get its HTTP library's line here: the program has
// only one suppression list, and this one wins over the server's own.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgio-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "called_from_lib:libjavascriptcoregtk-4.1.so.0\n"
           "called_from_lib:libwebkit2gtk-4.1.so.0\n"
           "called_from_lib:libgtk-3.so.0\n"
           "called_from_lib:libgdk-3.so.0\n"
           "called_from_lib:libgdk_pixbuf-2.0.so.0\n"
           "called_from_lib:libsoup-3.0.so.0\n"
           "called_from_lib:libfontconfig.so.1\n"
           "called_from_lib:libpango-1.0.so.0\n"
           "called_from_lib:libcairo.so.2\n"
           "called_from_lib:libatk-bridge-2.0.so.0\n"
           "called_from_lib:libatspi.so.0\n"
           "called_from_lib:libdbus-1.so.3\n"
           "called_from_lib:libpangoft2-1.0.so.0\n"
           "called_from_lib:libX11.so.6\n"
           "called_from_lib:libGLX.so.0\n"
           "called_from_lib:libEGL.so.1\n"
           "deadlock:libX11.so.6\n"
           "deadlock:libGLX.so.0\n"
           "deadlock:libEGL.so.1\n"
           "race:libglib-2.0.so.0\n"
           "race:libgio-2.0.so.0\n"
           "race:libgobject-2.0.so.0\n"
           "race:libjavascriptcoregtk-4.1.so.0\n"
           "race:libwebkit2gtk-4.1.so.0\n"
           "race:libgtk-3.so.0\n"
           "race:libgdk-3.so.0\n"
           "race:libgdk_pixbuf-2.0.so.0\n"
           "mutex:libglib-2.0.so.0\n"
           "mutex:libgio-2.0.so.0\n"
           "mutex:libgobject-2.0.so.0\n"
           "mutex:libjavascriptcoregtk-4.1.so.0\n"
           "mutex:libwebkit2gtk-4.1.so.0\n"
           "mutex:libgtk-3.so.0\n"
           "mutex:libgdk-3.so.0\n"
           "mutex:libgdk_pixbuf-2.0.so.0\n"
           "deadlock:libglib-2.0.so.0\n"
           "deadlock:libgio-2.0.so.0\n"
           "deadlock:libgobject-2.0.so.0\n"
           "deadlock:libjavascriptcoregtk-4.1.so.0\n"
           "deadlock:libwebkit2gtk-4.1.so.0\n"
           "deadlock:libgtk-3.so.0\n"
           "deadlock:libgdk-3.so.0\n"
           "deadlock:libgdk_pixbuf-2.0.so.0\n"
           "thread:libglib-2.0.so.0\n"
           "thread:libgio-2.0.so.0\n"
           "thread:libgobject-2.0.so.0\n"
           "thread:libjavascriptcoregtk-4.1.so.0\n"
           "thread:libwebkit2gtk-4.1.so.0\n"
           "thread:libgtk-3.so.0\n"
           "thread:libgdk-3.so.0\n"
           "thread:libgdk_pixbuf-2.0.so.0\n"
           "signal:libglib-2.0.so.0\n"
           "signal:libgio-2.0.so.0\n"
           "signal:libgobject-2.0.so.0\n"
           "signal:libjavascriptcoregtk-4.1.so.0\n"
           "signal:libwebkit2gtk-4.1.so.0\n"
           "signal:libgtk-3.so.0\n"
           "signal:libgdk-3.so.0\n"
           "signal:libgdk_pixbuf-2.0.so.0\n";
}

namespace tirva::test {

namespace {

// GTK and WebKit keep caches and website data under the user's folders, and GTK reaches the
// desktop's settings and accessibility services over the session bus. Tests of the same program
// run side by side in processes of their own, and beside the developer's own programs: each test
// process gets user folders of its own, removed at its end, and GTK keeps its settings in memory
// and loads no accessibility bridge. Set before main(), so before GTK or WebKit read them.
class PrivateUserFolders {
  public:
    PrivateUserFolders() {
        for (const auto& [variable, folder] : {std::pair{"XDG_CONFIG_HOME", "config"},
                                               {"XDG_DATA_HOME", "data"},
                                               {"XDG_CACHE_HOME", "cache"},
                                               {"XDG_STATE_HOME", "state"}}) {
            const auto path = root_.path() / folder;
            std::filesystem::create_directories(path);
            setenv(variable, path.c_str(), 1);
        }
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
    }

  private:
    TempDir root_;
};

const PrivateUserFolders private_user_folders;

}  // namespace

std::vector<TestAsset> test_page() {
    return {
        {"/index.html", "text/html",
         "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Test</title>"
         "<script type=\"module\" crossorigin src=\"/assets/test.js\"></script>"
         "<link rel=\"stylesheet\" href=\"/assets/test.css\"></head>"
         "<body><div id=\"root\"></div></body></html>"},
        {"/assets/test.js", "text/javascript",
         "window.testGot = [];\ndocument.documentElement.dataset.ready = 'yes';\n"},
        {"/assets/test.css", "text/css", "html, body { margin: 0; }\n"},
    };
}

TestConfig::TestConfig(std::vector<TestAsset> assets, std::string identifier, std::string policy)
    : policy_(std::move(policy)) {
    static std::atomic<int> counter{0};
    identifier_ = identifier.empty() ? "app.tirva.test" + std::to_string(getpid()) + "n" +
                                           std::to_string(++counter)
                                     : std::move(identifier);
    std::ranges::sort(assets, {}, &TestAsset::key);
    for (auto& asset : assets) {
        std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(asset.body.size()) + 64);
        std::size_t size = out.size();
        if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                   BROTLI_MODE_GENERIC, asset.body.size(),
                                   reinterpret_cast<const std::uint8_t*>(asset.body.data()), &size,
                                   out.data())) {
            throw std::runtime_error("brotli failed");
        }
        out.resize(size);
        keys_.push_back(asset.key);
        mimes_.push_back(asset.mime);
        compressed_.push_back(std::move(out));
    }
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        table_.push_back(config::Asset{keys_[i], mimes_[i], compressed_[i]});
    }
}

config::Context TestConfig::context() const {
    config::Context context = config::generate_context();
    context.identifier = identifier_;
    context.assets = table_;
    if (!policy_.empty()) context.content_security_policy = policy_;
    return context;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return done();
        if (!g_main_context_iteration(nullptr, FALSE)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return true;
}

void pump_pending() {
    for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i) {
        g_main_context_iteration(nullptr, FALSE);
    }
}

namespace {
struct JsResult {
    bool done = false;
    std::expected<std::string, std::string> value = std::unexpected(std::string("no answer"));
};

void on_js_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* out = static_cast<JsResult*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (!value) {
        out->value = std::unexpected(std::string(error ? error->message : "script failed"));
        if (error) g_error_free(error);
    } else {
        char* text = jsc_value_to_string(value);
        out->value = std::string(text ? text : "");
        g_free(text);
        g_object_unref(value);
    }
    out->done = true;
}
}  // namespace

std::expected<std::string, std::string> run_js(WebKitWebView* view, const std::string& body) {
    if (!view) return std::unexpected(std::string("no view"));
    JsResult result;
    const std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
    webkit_web_view_call_async_javascript_function(view, wrapped.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, on_js_done, &result);
    if (!pump_until([&] { return result.done; })) {
        // The callback still points at `result`; keep pumping until it lands.
        pump_until([&] { return result.done; }, std::chrono::minutes(5));
        return std::unexpected(std::string("script timed out"));
    }
    return result.value;
}

bool wait_for_page(const shell::Window& window) {
    return pump_until(
        [&] {
            WebKitWebView* view = window.native_view();
            if (!view || webkit_web_view_is_loading(view)) return false;
            auto ready = run_js(
                view,
                "return document.documentElement.dataset.ready === 'yes' && !!window.__TIRVA__;");
            return ready && *ready == "true";
        },
        std::chrono::seconds(90));  // a first web process can take long to start on a busy machine
}

PrivateBus::PrivateBus() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int write_end = fcntl(out[1], F_DUPFD, 3);
    close(out[1]);
    pid_ = spawn_child({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, write_end);
    close(write_end);
    char buffer[512];
    std::string line;
    while (line.find('\n') == std::string::npos) {
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    address_ = line.substr(0, line.find('\n'));
    if (address_.empty()) {
        end_child(pid_);
        throw std::runtime_error("dbus-daemon did not start");
    }
    env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address_);
}

PrivateBus::~PrivateBus() {
    env_.reset();
    end_child(pid_);
}

}  // namespace tirva::test
