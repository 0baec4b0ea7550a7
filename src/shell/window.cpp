// Web-view windows: creation with the window options, the requests posted to them, their end, and
// the primary-monitor query. GTK work runs on the main thread; requests come from any thread and
// hold only weak references, so a request for a window that has gone does nothing.
#include <cmath>

#include "common/log.hpp"
#include "shell/core.hpp"
#include "shell/fresh_store.hpp"
#include "shell/main_thread.hpp"

namespace tirva::shell {
namespace detail {
namespace {

// What the "destroy" handler needs, held weakly so that a signal connection keeps neither the app
// nor the window alive. The connection owns the link, and free_link deletes it.
struct DestroyLink {
    std::weak_ptr<AppCore> app;
    std::weak_ptr<WindowCore> window;
};

// Runs when GTK destroys the window, through close() or otherwise. It clears the widget pointers
// first, so a request still queued for this core finds no widget and does nothing, then takes the
// window off the app's list and asks the app to exit if that was the last one.
void on_destroy(GtkWidget*, gpointer data) {
    auto* link = static_cast<DestroyLink*>(data);
    auto window = link->window.lock();
    auto app = link->app.lock();
    if (!window || !app) return;
    window->window = nullptr;
    window->view = nullptr;
    window->listeners.clear();
    bool none_left;
    {
        std::lock_guard lock(app->windows_mutex);
        auto it = app->windows.find(window->label);
        // The entry goes only if it still holds this very core, so a different window under the
        // same label stays listed. Emptiness is read under the same lock, so it matches the list
        // just after this removal.
        if (it != app->windows.end() && it->second == window) app->windows.erase(it);
        none_left = app->windows.empty();
    }
    // The map may have dropped its reference by now; the local shared pointer is what keeps the
    // label readable here.
    log::debug(kShellLog, "window {} closed", window->label);
    if (none_left) request_exit(*app, std::nullopt);
}

// GLib calls this when it finalises the signal's closure, so the link outlasts a running
// on_destroy.
void free_link(gpointer data, GClosure*) {
    delete static_cast<DestroyLink*>(data);
}

// Takes the default icon as raw RGBA rows, 32 pixels a side: 32 * 32 * 4 = 4096 bytes, with 128
// bytes to a row. Data of any other size, including none, leaves the window without this icon.
void set_icon(GtkWindow* window, const config::Context& context) {
    constexpr int kSide = 32;
    if (context.default_icon_rgba.size() != kSide * kSide * 4) return;
    // The bytes are copied here, and the pixbuf and then the window take references of their own,
    // so both local references are dropped after use.
    auto* bytes = g_bytes_new(context.default_icon_rgba.data(), context.default_icon_rgba.size());
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kSide, kSide, kSide * 4);
    g_bytes_unref(bytes);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
}

// Device pixels per logical pixel, never below 1 because set_position divides by it.
int window_scale(GtkWidget* widget) {
    return std::max(1, gtk_widget_get_scale_factor(widget));
}

}  // namespace

// Claims the label first and builds the widgets afterwards, so a duplicate label fails before GTK
// has made anything. The app's map then holds a strong reference to the core until on_destroy
// erases it, while the destroy link holds a weak one.
std::expected<Window, std::string> create_window_on_main(AppCore& app,
                                                         const WindowOptions& options) {
    if (options.label.empty()) return std::unexpected(std::string("a window needs a label"));
    auto window = std::make_shared<WindowCore>();
    window->label = options.label;
    {
        std::lock_guard lock(app.windows_mutex);
        // Test and insertion are one step under the lock: of two creations with the same label,
        // one gets the entry and the other the error. The lock is released before the GTK calls
        // below.
        if (!app.windows.try_emplace(options.label, window).second) {
            return std::unexpected(
                fmt::format("a window labelled {} already exists", json_string(options.label)));
        }
    }

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* gtk_window = GTK_WINDOW(widget);
    window->window = widget;
    gtk_window_set_title(gtk_window, options.title.c_str());
    set_icon(gtk_window, app.context);
    // Rounds to the nearest whole pixel: 800.6 becomes 801, where a plain cast would give 800.
    const int width = static_cast<int>(std::lround(options.width));
    const int height = static_cast<int>(std::lround(options.height));
    gtk_window_set_default_size(gtk_window, width, height);
    gtk_window_set_resizable(gtk_window, options.resizable);
    if (options.centered) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(gtk_window, options.decorated);
    gtk_window_set_keep_above(gtk_window, options.always_on_top);
    gtk_window_set_focus_on_map(gtk_window, options.focused && options.focusable);
    gtk_window_set_accept_focus(gtk_window, options.focusable);
    gtk_window_set_skip_taskbar_hint(gtk_window, options.skip_taskbar);
    gtk_window_set_skip_pager_hint(gtk_window, options.skip_taskbar);
    if (options.all_workspaces) gtk_window_stick(gtk_window);
    if (options.transparent) {
        // An RGBA visual lets the page's transparent pixels show what lies below the window.
        GdkScreen* screen = gtk_widget_get_screen(widget);
        // The visual has to be chosen before the window is realised below, since its native window
        // is created with it. A screen without an RGBA visual leaves the default one in place.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
            gtk_widget_set_visual(widget, visual);
        // Stops GTK from painting the theme's background, which would cover what the transparent
        // pixels should reveal.
        gtk_widget_set_app_paintable(widget, TRUE);
    }

    WebKitWebView* view = create_web_view(app, window, options);
    window->view = view;
    GtkWidget* view_widget = GTK_WIDGET(view);
    // A window that may not be resized takes its size from its content.
    if (!options.resizable) gtk_widget_set_size_request(view_widget, width, height);
    gtk_container_add(GTK_CONTAINER(widget), view_widget);
    if (options.transparent) keep_stores_fresh(widget, view);
    g_signal_connect_data(widget, "destroy", G_CALLBACK(on_destroy),
                          new DestroyLink{app.weak_from_this(), window}, free_link,
                          GConnectFlags{});
    // The view is shown before its window, so it is already part of the content when the window
    // appears.
    gtk_widget_show(view_widget);
    if (options.visible) {
        gtk_widget_show(widget);
        if (options.focused && options.focusable) gtk_window_present(gtk_window);
    } else {
        // Realising creates the native window without putting it on screen, so a window that
        // starts hidden already has one before its first show.
        gtk_widget_realize(widget);
    }
    log::debug(kShellLog, "window {} created", options.label);
    return AppCore::window_handle(window);
}

// GDK reports the geometry in logical pixels, while the result is in device pixels. At scale 2, an
// area of 1920x1080 at (1920, 0) becomes 3840x2160 at (3840, 0). The result is empty without a
// display or when the display names no primary monitor.
std::optional<Monitor> primary_monitor_on_main() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) return std::nullopt;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    return Monitor{area.x * scale, area.y * scale, static_cast<std::uint32_t>(area.width * scale),
                   static_cast<std::uint32_t>(area.height * scale), static_cast<double>(scale)};
}

}  // namespace detail

// The answer can be out of date as soon as it is given, because the main thread may close the
// window meanwhile. That is why request() checks again when its change runs.
bool Window::is_open() const {
    return !core_.expired();
}

// Hands a change to the main thread and returns without waiting: success means that it was posted,
// not that it was carried out. The posted closure keeps just a weak reference, so a waiting
// request does not prolong the window's life.
std::expected<void, std::string> Window::request(
    std::function<void(detail::WindowCore&)> change) const {
    if (core_.expired()) return std::unexpected(fmt::format("the window {} is closed", label_));
    post([weak = core_, change = std::move(change)] {
        auto window = weak.lock();
        // The core can outlive its widget, so both are tested. The strong reference taken above
        // also matters to close(): destroying the widget makes on_destroy drop the map's reference
        // while the change still uses the core.
        if (window && window->window) change(*window);
    });
    return {};
}

std::expected<void, std::string> Window::show() const {
    return request([](detail::WindowCore& w) { gtk_widget_show(w.window); });
}

std::expected<void, std::string> Window::hide() const {
    return request([](detail::WindowCore& w) { gtk_widget_hide(w.window); });
}

std::expected<void, std::string> Window::refresh() const {
    return request([](detail::WindowCore& w) { detail::renew_store(w.view); });
}

std::expected<void, std::string> Window::unminimize() const {
    return request([](detail::WindowCore& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
}

// Presenting a window also shows it if it is hidden and restores it if it is minimised.
std::expected<void, std::string> Window::set_focus() const {
    return request([](detail::WindowCore& w) { gtk_window_present(GTK_WINDOW(w.window)); });
}

// Takes device pixels, the unit primary_monitor() reports, and converts them to GTK's logical
// ones. The division drops the fraction towards zero: at scale 2, 101 becomes 50 and -101 becomes
// -50.
std::expected<void, std::string> Window::set_position(std::int32_t x, std::int32_t y) const {
    return request([x, y](detail::WindowCore& w) {
        const int scale = detail::window_scale(w.window);
        gtk_window_move(GTK_WINDOW(w.window), x / scale, y / scale);
    });
}

std::expected<void, std::string> Window::set_ignore_cursor_events(bool ignore) const {
    return request([ignore](detail::WindowCore& w) {
        if (ignore) {
            // An empty input shape: the pointer passes through to whatever lies below.
            cairo_region_t* empty = cairo_region_create();
            gtk_widget_input_shape_combine_region(w.window, empty);
            cairo_region_destroy(empty);
        } else {
            // A null region removes the shape, so the whole window takes the pointer again.
            gtk_widget_input_shape_combine_region(w.window, nullptr);
        }
    });
}

// Destroys the widget directly, with no delete-event that a handler could refuse; on_destroy then
// does the bookkeeping.
std::expected<void, std::string> Window::close() const {
    return request([](detail::WindowCore& w) { gtk_widget_destroy(w.window); });
}

// Has two levels of result: an error if the window is closed or the main loop gives no answer, and
// an empty value if there is no primary monitor. The window serves only for the first check; the
// query itself concerns the display.
std::expected<std::optional<Monitor>, std::string> Window::primary_monitor() const {
    if (core_.expired()) return std::unexpected(fmt::format("the window {} is closed", label_));
    auto answer = invoke([] { return detail::primary_monitor_on_main(); });
    if (!answer) return std::unexpected(std::string("the main loop is not running"));
    return *answer;
}

// Lends the widget without a reference, and gives null once on_destroy has cleared it. The main
// thread may destroy the widget at any time, so the pointer should be used there.
GtkWidget* Window::native_window() const {
    auto core = core_.lock();
    return core ? core->window : nullptr;
}

WebKitWebView* Window::native_view() const {
    auto core = core_.lock();
    return core ? core->view : nullptr;
}

}  // namespace tirva::shell
