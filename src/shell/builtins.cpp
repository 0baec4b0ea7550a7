// The built-in commands that the shell carries out itself, after the access check: the event
// group, the read-only queries of the calling window and the monitors, and the application
// information. Other built-in names that the tables know answer that they are not available.
// Main thread.
#include <functional>
#include <unordered_map>

#include "common/log.hpp"
#include "shell/core.hpp"

namespace tirva::shell::detail {
namespace {

// Holds references into the frame of run_builtin, so a body must finish its work before it returns
// and may not keep the Call for later.
struct Call {
    AppCore& app;
    WindowCore& caller;
    const Json& args;
};

using Answer = std::expected<Json, std::string>;
using Body = std::function<Answer(Call&)>;

// A missing key and a value of another type give the same error. An empty string passes; a caller
// that minds must check for it.
std::expected<std::string, std::string> string_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) {
        return std::unexpected(fmt::format("missing or invalid argument {}", key));
    }
    return it->get<std::string>();
}

// Takes only whole numbers from zero up: 7 passes, while -1, 1.5 and "7" are refused. The page's
// ids count up from 1.
std::expected<std::uint64_t, std::string> id_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_unsigned()) {
        return std::unexpected(fmt::format("missing or invalid argument {}", key));
    }
    return it->get<std::uint64_t>();
}

// The name is checked only when there is one, so a missing argument keeps its own error.
std::expected<std::string, std::string> event_arg(const Json& args) {
    auto event = string_arg(args, "event");
    if (event && !valid_event_name(*event)) {
        return std::unexpected(fmt::format("invalid event name {}", json_string(*event)));
    }
    return event;
}

// The page leaves undefined members out of what it sends, so an absent payload is normal and reads
// the same as an explicit null.
std::string payload_arg(const Json& args) {
    auto it = args.find("payload");
    return it == args.end() ? std::string("null") : json_text(*it);
}

// Both arguments are checked before the listener table is touched, so a refused call leaves no
// entry behind. The id is the one the page chose in its own listen, and the answer repeats it.
Answer listen(Call& c) {
    auto event = event_arg(c.args);
    if (!event) return std::unexpected(event.error());
    auto id = id_arg(c.args, "handler");
    if (!id) return std::unexpected(id.error());
    c.caller.listeners[*event].insert(*id);
    return Json(*id);
}

// Succeeds for an event or id that is not registered, so a repeated call does no harm. The id
// comes as eventId here, but as handler in listen.
Answer unlisten(Call& c) {
    auto event = event_arg(c.args);
    if (!event) return std::unexpected(event.error());
    auto id = id_arg(c.args, "eventId");
    if (!id) return std::unexpected(id.error());
    // Looks the event up with find, as operator[] would add an entry for a name nobody listens to.
    if (auto it = c.caller.listeners.find(*event); it != c.caller.listeners.end()) {
        it->second.erase(*id);
    }
    return Json(nullptr);
}

Answer emit(Call& c, bool to_target) {
    auto event = event_arg(c.args);
    if (!event) return std::unexpected(event.error());
    // Stays empty for event.emit, the same value AppHandle::emit passes on to reach every
    // listening page.
    std::string target;
    if (to_target) {
        auto label = string_arg(c.args, "target");
        if (!label) return std::unexpected(label.error());
        target = *label;
    }
    // Delivers directly rather than through a post, since commands already run on the main thread;
    // the page's call is answered afterwards.
    deliver_event(c.app, target, *event, payload_arg(c.args));
    return Json(nullptr);
}

// The lower bound of 1 keeps the multiplications below from turning a size or position into zero.
int scale_of(GtkWidget* widget) {
    return std::max(1, gtk_widget_get_scale_factor(widget));
}

// GTK counts in logical pixels and the page gets physical ones: 800 by 600 at scale 2 becomes 1600
// by 1200.
Json size_json(int width, int height, int scale) {
    return Json{{"width", width * scale}, {"height", height * scale}};
}

Json position_json(int x, int y, int scale) {
    return Json{{"x", x * scale}, {"y", y * scale}};
}

// Monitor already holds physical pixels, so nothing is multiplied by the scale here. No monitor
// becomes null, not an error.
Json monitor_json(const std::optional<Monitor>& m) {
    if (!m) return Json(nullptr);
    return Json{{"position", {{"x", m->x}, {"y", m->y}}},
                {"size", {{"width", m->width}, {"height", m->height}}},
                {"scaleFactor", m->scale_factor}};
}

// Window queries answer for the calling window.
using WindowQuery = std::function<Json(GtkWidget*, GtkWindow*)>;

// The caller's record can outlast its GTK window, so the pointer is checked here once and the
// queries may use theirs unchecked. Even the monitor query, which ignores the window, is refused
// when it is gone.
Answer window_query(Call& c, const WindowQuery& query) {
    if (!c.caller.window) return std::unexpected(std::string("the window is closing"));
    return query(c.caller.window, GTK_WINDOW(c.caller.window));
}

// The widget has no GdkWindow until it is realized; every state then reads as false.
bool has_state(GtkWidget* w, GdkWindowState flag) {
    GdkWindow* gdk = gtk_widget_get_window(w);
    return gdk && (gdk_window_get_state(gdk) & flag) != 0;
}

// Built at the first call and kept for the rest of the process. The keys are views, so they must
// point at text that lives as long, as the literals do.
const std::unordered_map<std::string_view, WindowQuery>& window_queries() {
    static const std::unordered_map<std::string_view, WindowQuery> queries = {
        {"window.scale_factor", [](GtkWidget* w, GtkWindow*) { return Json(scale_of(w)); }},
        {"window.inner_size",
         [](GtkWidget* w, GtkWindow*) {
             return size_json(gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w),
                              scale_of(w));
         }},
        {"window.outer_size",
         [](GtkWidget* w, GtkWindow* win) {
             int width = 0, height = 0;
             gtk_window_get_size(win, &width, &height);
             return size_json(width, height, scale_of(w));
         }},
        {"window.inner_position",
         [](GtkWidget* w, GtkWindow*) {
             // Without a GdkWindow the origin stays at 0, 0 and the query still succeeds.
             int x = 0, y = 0;
             if (GdkWindow* gdk = gtk_widget_get_window(w)) gdk_window_get_origin(gdk, &x, &y);
             return position_json(x, y, scale_of(w));
         }},
        {"window.outer_position",
         [](GtkWidget* w, GtkWindow* win) {
             int x = 0, y = 0;
             gtk_window_get_position(win, &x, &y);
             return position_json(x, y, scale_of(w));
         }},
        {"window.title",
         [](GtkWidget*, GtkWindow* win) {
             // The title may be null, which must not reach the Json constructor as a string.
             const char* title = gtk_window_get_title(win);
             return Json(title ? title : "");
         }},
        {"window.is_visible",
         [](GtkWidget* w, GtkWindow*) { return Json(gtk_widget_get_visible(w) != 0); }},
        {"window.is_focused",
         [](GtkWidget*, GtkWindow* win) { return Json(gtk_window_is_active(win) != 0); }},
        {"window.is_decorated",
         [](GtkWidget*, GtkWindow* win) { return Json(gtk_window_get_decorated(win) != 0); }},
        {"window.is_resizable",
         [](GtkWidget*, GtkWindow* win) { return Json(gtk_window_get_resizable(win) != 0); }},
        {"window.is_maximized",
         [](GtkWidget*, GtkWindow* win) { return Json(gtk_window_is_maximized(win) != 0); }},
        {"window.is_minimized",
         [](GtkWidget* w, GtkWindow*) { return Json(has_state(w, GDK_WINDOW_STATE_ICONIFIED)); }},
        {"window.is_fullscreen",
         [](GtkWidget* w, GtkWindow*) { return Json(has_state(w, GDK_WINDOW_STATE_FULLSCREEN)); }},
        {"window.is_always_on_top",
         [](GtkWidget* w, GtkWindow*) { return Json(has_state(w, GDK_WINDOW_STATE_ABOVE)); }},
        {"window.is_on_all_workspaces",
         [](GtkWidget* w, GtkWindow*) { return Json(has_state(w, GDK_WINDOW_STATE_STICKY)); }},
        {"window.is_in_taskbar",
         [](GtkWidget*, GtkWindow* win) {
             // The hint says the opposite of the query: a window that skips the taskbar answers
             // false.
             return Json(gtk_window_get_skip_taskbar_hint(win) == 0);
         }},
        {"window.primary_monitor",
         [](GtkWidget*, GtkWindow*) { return monitor_json(primary_monitor_on_main()); }},
    };
    return queries;
}

// The error is empty because it only means that the name is not one of these; run_builtin drops it
// and keeps its own message.
Answer app_info(Call& c, std::string_view name) {
    if (name == "app.name") return Json(c.app.context.product_name);
    if (name == "app.version") return Json(c.app.context.version);
    if (name == "app.identifier") return Json(c.app.context.identifier);
    return std::unexpected(std::string());
}

}  // namespace

// Tries the event commands, then the window table, then the application information, and answers
// through respond exactly once before it returns.
void run_builtin(AppCore& app, WindowCore& caller, const std::string& command, const Json& args,
                 const Responder& respond) {
    Call call{app, caller, args};
    // Set up front as the answer for a name that no branch below takes. A branch that does take it
    // overwrites this with its own result or error.
    Answer answer = std::unexpected(fmt::format("{} is not available in this program", command));
    if (command == "event.listen") {
        answer = listen(call);
    } else if (command == "event.unlisten") {
        answer = unlisten(call);
    } else if (command == "event.emit") {
        answer = emit(call, false);
    } else if (command == "event.emit_to") {
        answer = emit(call, true);
    } else if (auto q = window_queries().find(command); q != window_queries().end()) {
        answer = window_query(call, q->second);
    } else if (auto info = app_info(call, command); info) {
        answer = std::move(info);
    }
    if (answer) {
        respond.resolve(*answer);
    } else {
        respond.reject(answer.error());
    }
}

}  // namespace tirva::shell::detail
