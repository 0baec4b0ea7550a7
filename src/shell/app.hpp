// The window shell's public face: the builder that takes the configuration, the command handler,
// the facilities and the setup step; the application that runs the GTK main loop; the copyable
// application handle; web-view windows and the requests posted to them.
//
// Threads: the builder, `App` and `run` belong to the main thread (the one that calls `build`).
// `AppHandle`, `Window` and `Responder` may be used from any thread: what touches GTK or WebKit is
// posted to the main thread. Window requests do not wait; creating a window and the monitor query
// wait for the main thread unless the caller is the main thread, which is answered inline.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "common/json_text.hpp"
#include "config/context.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;

namespace tirva::shell {

inline constexpr std::string_view kShellLog = "tirva_lib::shell";
// The origin that serves the embedded page; pages of any other origin get no bridge.
inline constexpr std::string_view kScheme = "tirva";
inline constexpr std::string_view kOrigin = "tirva://localhost/";

namespace detail {
struct AppCore;
struct WindowCore;
}  // namespace detail

struct Monitor {
    std::int32_t x = 0;  // physical pixels
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale_factor = 1.0;
    bool operator==(const Monitor&) const = default;
};

struct WindowOptions {
    std::string label;
    std::string title;
    std::string url = "index.html";  // relative to the page origin
    double width = 800;              // inner size, logical pixels
    double height = 600;
    bool resizable = true;
    bool centered = false;
    bool visible = true;
    bool focused = true;    // takes the focus when shown
    bool focusable = true;  // may take the focus at all
    bool decorated = true;
    bool transparent = false;  // window and web view
    bool always_on_top = false;
    bool all_workspaces = false;
    bool skip_taskbar = false;
};

// A handle to one window; stays valid to hold after the window closes, when every request
// answers an error and does nothing.
class Window {
  public:
    const std::string& label() const { return label_; }
    bool is_open() const;

    std::expected<void, std::string> show() const;
    std::expected<void, std::string> hide() const;
    // The page has taken a new state: a transparent view draws it afresh, with nothing of the
    // frames before (post it after the event that changes the page). Nothing for other views.
    std::expected<void, std::string> refresh() const;
    std::expected<void, std::string> unminimize() const;
    std::expected<void, std::string> set_focus() const;
    std::expected<void, std::string> set_position(std::int32_t x,
                                                  std::int32_t y) const;  // physical
    std::expected<void, std::string> set_ignore_cursor_events(bool ignore) const;
    std::expected<void, std::string> close() const;

    // The primary monitor, or nothing when there is none.
    std::expected<std::optional<Monitor>, std::string> primary_monitor() const;

    // Main thread only: the GTK window and its web view, null once the window is gone.
    GtkWidget* native_window() const;
    WebKitWebView* native_view() const;

  private:
    friend class AppHandle;
    friend struct detail::AppCore;
    Window(std::weak_ptr<detail::WindowCore> core, std::string label)
        : core_(std::move(core)), label_(std::move(label)) {}
    std::expected<void, std::string> request(std::function<void(detail::WindowCore&)> change) const;

    std::weak_ptr<detail::WindowCore> core_;
    std::string label_;
};

// The means to answer one page call, once; copyable, usable from any thread. An answer after the
// first is ignored; a call left unanswered when the last copy goes is answered with an error.
class Responder {
  public:
    struct Slot;
    explicit Responder(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    void resolve(std::string json_text) const;  // the result as JSON text
    void resolve(const Json& value) const { resolve(json_text(value)); }
    void reject(std::string message) const;

  private:
    std::shared_ptr<Slot> slot_;
};

class AppHandle;

// One call of a command that is not built into the shell, handed to the command handler.
struct CommandCall {
    std::string name;
    Json args;  // always an object
    std::string window_label;
    Responder respond;
};

// Runs on the main thread; answers whether it knows the name (it answers the call through
// `respond`, possibly later and from another thread). The shell answers unknown names itself.
using CommandHandler = std::function<bool(const AppHandle&, const CommandCall&)>;

struct RunEvent {
    enum class Kind { ExitRequested, Exit };
    Kind kind = Kind::ExitRequested;
    std::optional<int>
        code;  // ExitRequested: the code asked for; nothing when the last window closed
    bool prevent_exit = false;  // ExitRequested: set to keep the loop running
};
using RunEventHandler = std::function<void(const AppHandle&, RunEvent&)>;

using SetupStep = std::function<std::expected<void, std::string>(const AppHandle&)>;
// Initialised by `build` in registration order; an error fails the build.
using Facility = std::function<std::expected<void, std::string>(const AppHandle&)>;

class AppHandle {
  public:
    const config::Context& context() const;

    // The open window with this label.
    std::optional<Window> get_window(std::string_view label) const;
    std::vector<std::string> window_labels() const;
    std::expected<Window, std::string> create_window(const WindowOptions& options) const;

    // Sends the event to every listening page; the payload is JSON text.
    std::expected<void, std::string> emit(std::string_view event, std::string payload_json) const;
    std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                             std::string payload_json) const;

    // Ends the main loop with this code unless the run-event handler prevents it.
    void exit(int code) const;

    // Managed state: one value per type, registered once.
    template <class T>
    bool manage(std::shared_ptr<T> value) const {
        return manage_erased(typeid(T), std::move(value));
    }
    template <class T>
    std::shared_ptr<T> try_state() const {
        return std::static_pointer_cast<T>(state_erased(typeid(T)));
    }

  private:
    friend class App;
    friend class WeakAppHandle;
    friend struct detail::AppCore;
    explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
    bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<void> state_erased(std::type_index type) const;

    std::shared_ptr<detail::AppCore> core_;
};

// A handle that does not keep the application alive: for closures that outlive their use.
class WeakAppHandle {
  public:
    explicit WeakAppHandle(const AppHandle& app) : core_(app.core_) {}
    std::optional<AppHandle> lock() const {
        if (auto core = core_.lock()) return AppHandle(std::move(core));
        return std::nullopt;
    }

  private:
    std::weak_ptr<detail::AppCore> core_;
};

class App {
  public:
    App(App&&) noexcept;
    App& operator=(App&&) noexcept;
    ~App();

    AppHandle handle() const { return AppHandle(core_); }
    // Runs the setup step, then the main loop until an exit goes through; gives the exit code,
    // or the setup step's error (no loop runs then).
    std::expected<int, std::string> run(RunEventHandler on_event = {});

  private:
    friend class Builder;
    App(std::shared_ptr<detail::AppCore> core, SetupStep setup);
    std::shared_ptr<detail::AppCore> core_;
    SetupStep setup_;
};

// Process-wide settings of the web engine, which it reads from the environment: call before the
// program starts any thread. A variable the user set is left as it is; the programs started
// for the user get none of ours.
void prepare_web_engine();

class Builder {
  public:
    Builder& facility(Facility init);
    Builder& command_handler(CommandHandler handler);
    Builder& setup(SetupStep step);
    // On the thread that is to be the main thread: initialises GTK, the page origin and the
    // facilities.
    std::expected<App, std::string> build(config::Context context);

  private:
    std::vector<Facility> facilities_;
    CommandHandler handler_;
    SetupStep setup_;
};

}  // namespace tirva::shell
