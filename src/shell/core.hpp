// The shell's inner records, shared by its modules and by nothing else. `AppCore` is shared by
// every handle; `WindowCore` by the registry and the weak references of window handles. Fields
// marked "main thread" are touched only there; the registries sit behind their own mutexes.
// Neither destructor touches GTK: GTK and WebKit objects are released by `App` and by the
// window's own destroy handler, both on the main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "shell/app.hpp"

namespace tirva::shell::detail {

struct WindowCore {
    std::string label;
    // Main thread only.
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners;  // event -> handler ids
    std::string page_uri;  // the page last committed, loaded again when the web process ends
    unsigned reloads_unanswered = 0;  // reloads since the web process ended, without a call since
};

struct AppCore : std::enable_shared_from_this<AppCore> {
    AppCore(config::Context c, std::string key) : context(c), invoke_key(std::move(key)) {}

    AppHandle handle() { return AppHandle(shared_from_this()); }
    static Window window_handle(const std::shared_ptr<WindowCore>& window) {
        return Window(window, window->label);
    }

    const config::Context context;
    const std::string invoke_key;  // per launch; every page call must carry it

    std::mutex windows_mutex;
    std::map<std::string, std::shared_ptr<WindowCore>, std::less<>> windows;

    std::mutex state_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> managed;

    CommandHandler handler;  // set by the builder, read on the main thread

    // Main thread only.
    WebKitWebContext* web_context = nullptr;
    GMainLoop* loop = nullptr;
    RunEventHandler on_run_event;
    int exit_code = 0;
};

// Creates a web-view window on the main thread and registers it.
std::expected<Window, std::string> create_window_on_main(AppCore& app,
                                                         const WindowOptions& options);

// Sets up the web context of the app: the page origin's scheme and its security settings.
void init_web_context(AppCore& app);
// Builds the web view of a window: bridge, navigation policy, transparency; loads the page.
WebKitWebView* create_web_view(AppCore& app, const std::shared_ptr<WindowCore>& window,
                               const WindowOptions& options);

// The exit path: raises the exit request and quits the loop unless it was prevented.
void request_exit(AppCore& app, std::optional<int> code);

// Delivers an event to the pages that listen for it; main thread.
void deliver_event(AppCore& app, const std::string& target_label, const std::string& event,
                   const std::string& payload_json);
bool valid_event_name(std::string_view event);

// Runs a built-in command for the calling window; main thread.
void run_builtin(AppCore& app, WindowCore& caller, const std::string& command, const Json& args,
                 const Responder& respond);

// The primary monitor in physical pixels; main thread.
std::optional<Monitor> primary_monitor_on_main();

}  // namespace tirva::shell::detail
