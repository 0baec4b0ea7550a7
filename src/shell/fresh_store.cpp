#include "shell/fresh_store.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

namespace tirva::shell::detail {
namespace {

constexpr const char* kKey = "tirva-fresh-store";
// The script world of the page's answers, apart from the page's own scripts.
constexpr const char* kWorld = "tirva-fresh-store";
// How long a shown view waits for its owner's word before it renews by itself.
constexpr int kGateMs = 100;
// A fresh store whose answer has not come by then is asked for again.
constexpr guint kPatienceMs = 1000;

std::atomic<bool> enabled{true};
std::atomic<int> gate_ms{kGateMs};  // negative: no time limit

// The page's height, once it has drawn a frame after the size change that comes before this
// script and the web process has sent that frame: the answer goes out from a task after it. By
// then the web process has also repainted what the size change moved.
constexpr const char* kReport =
    "await new Promise((done) => requestAnimationFrame(() => setTimeout(done)));"
    "return innerHeight;";

// A pixel of a cairo ARGB32 surface is a native-endian 32-bit word with its alpha on top.
unsigned alpha_of(std::uint32_t pixel) {
    return pixel >> 24;
}

const std::uint32_t* pixel_row(cairo_surface_t* surface, int y) {
    return reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface) +
                                                  static_cast<std::ptrdiff_t>(y) *
                                                      cairo_image_surface_get_stride(surface));
}

struct Store {
    GtkWidget* view = nullptr;
    GtkAllocation base{};  // what the window gives the view
    int extra = 0;         // rows of the view above the window
    int store_extra = 0;   // the same for the last store known to be WebKit's
    // The window's area, in device pixels:
    cairo_surface_t* mirror = nullptr;    // WebKit's store, read after each of its updates
    cairo_surface_t* incoming = nullptr;  // the store after an update, before it is judged
    cairo_surface_t* shown = nullptr;     // what the window shows
    cairo_surface_t* whole = nullptr;     // the fresh store's own frame
    bool known = false;                   // `mirror` holds a clean frame, in step with the store
    bool gated = false;                   // just shown: waiting for the page's new state
    bool pending = false;                 // a fresh store was asked for and its answer has not come
    bool whole_seen = false;              // its own frame is in
    bool reported = false;                // the page has answered at the new height
    bool spoiled = false;  // an update after that frame was not drawn right, or the page
                           // changed meanwhile: another renewal follows
    bool own = false;      // the invalidations now are ours, not WebKit's
    bool moved = false;    // the size change may still repaint what it moved
    std::uint64_t renewal = 0;
    guint gate_timer = 0;
    guint patience_timer = 0;
    guint renew_source = 0;
    GCancellable* cancellable = g_cancellable_new();

    ~Store() {
        g_cancellable_cancel(cancellable);
        g_object_unref(cancellable);
        for (cairo_surface_t* surface : {mirror, incoming, shown, whole})
            if (surface) cairo_surface_destroy(surface);
        if (gate_timer) g_source_remove(gate_timer);
        if (patience_timer) g_source_remove(patience_timer);
        if (renew_source) g_source_remove(renew_source);
    }
};

Store* store_of(GtkWidget* view) {
    return static_cast<Store*>(g_object_get_data(G_OBJECT(view), kKey));
}

// The window's area in the view's coordinates.
cairo_rectangle_int_t visible(const Store& s) {
    return {0, s.extra, s.base.width, s.base.height};
}

void paint(cairo_surface_t* target, cairo_surface_t* source, const cairo_region_t* clip) {
    cairo_t* cr = cairo_create(target);
    if (clip) {
        gdk_cairo_region(cr, clip);
        cairo_clip(cr);
    }
    cairo_set_operator(cr, source ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_CLEAR);
    if (source) cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
}

// Surfaces of the window's area at the view's scale; made anew, and so unknown, when that changes.
bool fit_surfaces(Store& s) {
    const int scale = gtk_widget_get_scale_factor(s.view);
    const int width = s.base.width * scale, height = s.base.height * scale;
    if (s.shown && cairo_image_surface_get_width(s.shown) == width &&
        cairo_image_surface_get_height(s.shown) == height)
        return false;
    for (cairo_surface_t** surface : {&s.mirror, &s.incoming, &s.shown, &s.whole}) {
        if (*surface) cairo_surface_destroy(*surface);
        *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 1),
                                              std::max(height, 1));
        cairo_surface_set_device_scale(*surface, scale, scale);
    }
    s.known = false;
    return true;
}

// Reads WebKit's store over `region` (window coordinates) into `incoming`.
void read_store(Store& s, const cairo_region_t* region) {
    cairo_t* cr = cairo_create(s.incoming);
    gdk_cairo_region(cr, region);
    cairo_clip(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);  // where the store has no pixels
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_translate(cr, 0, -s.extra);
    GTK_WIDGET_GET_CLASS(s.view)->draw(s.view, cr);
    cairo_destroy(cr);
}

// Whether the update now in `incoming` was blended over `mirror` into what the page drew, over
// each rectangle of `region` (window coordinates). After a size change, the web process may
// repaint the whole view once more, pixel for pixel as the fresh store has it: before the page's
// answer, the first update after the fresh store's, over the whole view and changing nothing, is
// taken as that.
bool drawn_right(Store& s, const cairo_region_t* region, bool whole) {
    const bool after_size_change = std::exchange(s.moved, false) && s.pending;
    cairo_surface_flush(s.mirror);
    cairo_surface_flush(s.incoming);
    const int width = cairo_image_surface_get_width(s.mirror);
    const int height = cairo_image_surface_get_height(s.mirror);
    double scale = 1, unused = 1;
    cairo_surface_get_device_scale(s.mirror, &scale, &unused);
    bool same = true;
    bool ambiguous = false;
    for (int i = 0; i < cairo_region_num_rectangles(region); ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(region, i, &r);
        const int x0 = std::max(0, int(r.x * scale)), y0 = std::max(0, int(r.y * scale));
        const int x1 = std::min(width, int((r.x + r.width) * scale));
        const int y1 = std::min(height, int((r.y + r.height) * scale));
        bool opaque = false, changed = false;
        for (int y = y0; y < y1; ++y) {
            const std::uint32_t* before = pixel_row(s.mirror, y);
            const std::uint32_t* after = pixel_row(s.incoming, y);
            for (int x = x0; x < x1; ++x) {
                const unsigned alpha = alpha_of(before[x]);
                if (alpha == 0) continue;
                if (alpha != 0xff) return false;
                opaque = true;
                changed = changed || after[x] != before[x];
            }
        }
        ambiguous = ambiguous || (opaque && !changed);
        if (same) {
            for (int y = y0; y < y1 && same; ++y)
                same = std::equal(pixel_row(s.mirror, y) + x0, pixel_row(s.mirror, y) + x1,
                                  pixel_row(s.incoming, y) + x0);
        }
    }
    return !ambiguous || (after_size_change && whole && same);
}

// Redraws the window's area from `shown`.
void redraw(Store& s) {
    GdkWindow* window = gtk_widget_get_window(s.view);
    if (!window) return;
    const cairo_rectangle_int_t area = visible(s);
    s.own = true;
    gdk_window_invalidate_rect(window, &area, TRUE);
    s.own = false;
}

void renew(Store& s);

gboolean on_patience_lost(gpointer data) {
    Store& s = *static_cast<Store*>(data);
    s.patience_timer = 0;
    // A busy or restarted web process: a new size, never the old store.
    s.pending = false;
    renew(s);
    return G_SOURCE_REMOVE;
}

void ask_for_report(Store& s);

gboolean on_renew(gpointer data) {
    Store& s = *static_cast<Store*>(data);
    s.renew_source = 0;
    renew(s);
    return G_SOURCE_REMOVE;
}

// From inside WebKit's handling of an update: a size change now would make WebKit skip telling
// the web process that its update was taken, and the page would draw no more frames.
void renew_soon(Store& s) {
    if (!s.renew_source) s.renew_source = g_idle_add_full(G_PRIORITY_HIGH, on_renew, &s, nullptr);
}

void arrived(Store& s, bool inside_update) {
    s.pending = false;
    s.moved = false;
    if (s.patience_timer) g_source_remove(std::exchange(s.patience_timer, 0));
    s.store_extra = s.extra;
    s.known = !s.spoiled;
    paint(s.shown, s.spoiled ? s.whole : s.mirror, nullptr);
    redraw(s);
    if (!s.spoiled) return;
    if (inside_update) {
        renew_soon(s);
    } else {
        renew(s);
    }
}

// The page's answer after a renewal: the height it has.
void on_report(GObject* source, GAsyncResult* result, gpointer data) {
    const auto renewal = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error) g_error_free(error);
    const int height = value && jsc_value_is_number(value) ? jsc_value_to_int32(value) : -1;
    if (value) g_object_unref(value);
    if (cancelled) return;  // the view is going
    Store* store = store_of(GTK_WIDGET(source));
    if (!store || !store->pending || store->renewal != renewal) return;
    Store& s = *store;
    if (height != s.base.height + s.extra) {
        // The size change has not reached the page yet (WebKit sends one at a time), or the page
        // is loading: ask again; the patience timer renews if the answer never comes.
        if (height >= 0) ask_for_report(s);
        return;
    }
    // The store's new frame is in, unless the page could not paint when the size changed (a
    // view just shown): then it is the next update over the whole view.
    s.reported = true;
    if (s.whole_seen) arrived(s, false);
}

void ask_for_report(Store& s) {
    webkit_web_view_call_async_javascript_function(
        WEBKIT_WEB_VIEW(s.view), kReport, -1, nullptr, kWorld, nullptr, s.cancellable, on_report,
        reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(s.renewal)));
}

void allocate(Store& s) {
    GtkAllocation a = s.base;
    a.y -= s.extra;
    a.height += s.extra;
    s.own = true;
    gtk_widget_size_allocate(s.view, &a);
    s.own = false;
}

void renew(Store& s) {
    if (s.pending) {
        // One size change at a time, so that its answer is about the store it made.
        s.spoiled = true;
        return;
    }
    if (s.gated || s.base.width <= 0 || s.base.height <= 0 || !gtk_widget_get_mapped(s.view))
        return;
    // One to three rows: neither the view's height now nor the last store's, nor the window's own
    // height, which the view passes through whenever the window allocates it anew.
    int next = 1;
    while (next == s.extra || next == s.store_extra) ++next;
    s.extra = next;
    allocate(s);
    s.pending = true;
    s.whole_seen = false;
    s.reported = false;
    s.spoiled = false;
    ++s.renewal;
    if (s.patience_timer) g_source_remove(s.patience_timer);
    s.patience_timer = g_timeout_add(kPatienceMs, on_patience_lost, &s);
    ask_for_report(s);
}

// Every invalidation of the view's window, WebKit's after an update among them, with the store
// already changed: `region` is in the view's coordinates.
void on_invalidate(GdkWindow* window, cairo_region_t* region) {
    gpointer widget = nullptr;
    gdk_window_get_user_data(window, &widget);
    Store* store = widget ? store_of(GTK_WIDGET(widget)) : nullptr;
    if (!store || store->own || store->gated || !store->shown) return;
    Store& s = *store;
    const cairo_rectangle_int_t area = visible(s);
    const bool whole = cairo_region_contains_rectangle(region, &area) == CAIRO_REGION_OVERLAP_IN;
    // The fresh store's frame covers the view at the height asked for, which no store of another
    // height can; until it comes, what comes is replaced by it.
    const cairo_rectangle_int_t asked{0, 0, s.base.width, s.base.height + s.extra};
    const bool fresh = s.pending && !s.whole_seen &&
                       cairo_region_contains_rectangle(region, &asked) == CAIRO_REGION_OVERLAP_IN;
    if (s.pending && !s.whole_seen && !fresh) return;
    cairo_region_t* seen = cairo_region_copy(region);
    cairo_region_intersect_rectangle(seen, &area);
    cairo_region_translate(seen, 0, -s.extra);
    if (!cairo_region_is_empty(seen)) {
        read_store(s, seen);
        if (s.pending && !s.whole_seen) {
            // The first update over the whole view since the size change: the fresh store's
            // own frame (anything else that invalidates the view leaves the store as it was).
            s.whole_seen = true;
            s.known = true;
            s.moved = true;
            paint(s.mirror, s.incoming, nullptr);
            paint(s.whole, s.incoming, nullptr);
            if (s.reported) arrived(s, true);
        } else {
            const bool right = s.known && drawn_right(s, seen, whole);
            paint(s.mirror, s.incoming, seen);
            if (!right) s.known = false;
            if (s.pending) {
                s.spoiled = s.spoiled || !right;
            } else if (right) {
                paint(s.shown, s.incoming, seen);
            } else {
                renew_soon(s);
            }
        }
    }
    cairo_region_destroy(seen);
}

// Runs instead of WebKit's own drawing: the window shows the frame kept here.
gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer) {
    Store& s = *store_of(widget);
    fit_surfaces(s);
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, s.shown, 0, s.extra);
    cairo_paint(cr);
    cairo_restore(cr);
    return TRUE;
}

void open_gate(Store& s) {
    if (s.gate_timer) g_source_remove(std::exchange(s.gate_timer, 0));
    if (!std::exchange(s.gated, false)) return;
    renew(s);
}

gboolean on_gate_timeout(gpointer data) {
    Store& s = *static_cast<Store*>(data);
    s.gate_timer = 0;
    open_gate(s);
    return G_SOURCE_REMOVE;
}

// What the view showed before it was hidden is not shown again: the page may have changed since,
// and WebKit's store may still hold it. Whatever was on its way is forgotten.
void on_map(GtkWidget* widget, gpointer) {
    Store& s = *store_of(widget);
    fit_surfaces(s);
    paint(s.shown, nullptr, nullptr);
    s.known = false;
    s.pending = false;
    ++s.renewal;
    if (s.patience_timer) g_source_remove(std::exchange(s.patience_timer, 0));
    s.gated = true;
    if (s.gate_timer) g_source_remove(std::exchange(s.gate_timer, 0));
    if (const int ms = gate_ms.load(); ms >= 0)
        s.gate_timer = g_timeout_add(guint(ms), on_gate_timeout, &s);
}

void on_realize(GtkWidget* widget, gpointer) {
    if (GdkWindow* window = gtk_widget_get_window(widget))
        gdk_window_set_invalidate_handler(window, on_invalidate);
}

// After the window has given the view its place, the view takes its extra rows.
void on_window_allocated(GtkWidget*, GdkRectangle*, gpointer view) {
    Store& s = *store_of(GTK_WIDGET(view));
    gtk_widget_get_allocation(s.view, &s.base);
    const bool anew = fit_surfaces(s);
    if (s.extra) allocate(s);
    if (anew) renew(s);  // a new size or scale: the frame kept is gone
}

}  // namespace

void keep_stores_fresh(GtkWidget* window, WebKitWebView* view) {
    if (!enabled.load()) return;
    auto* store = new Store;
    store->view = GTK_WIDGET(view);
    g_object_set_data_full(G_OBJECT(view), kKey, store,
                           [](gpointer data) { delete static_cast<Store*>(data); });
    g_signal_connect(view, "draw", G_CALLBACK(on_draw), nullptr);
    g_signal_connect(view, "map", G_CALLBACK(on_map), nullptr);
    g_signal_connect_after(view, "realize", G_CALLBACK(on_realize), nullptr);
    if (gtk_widget_get_realized(GTK_WIDGET(view))) on_realize(GTK_WIDGET(view), nullptr);
    g_signal_connect_object(window, "size-allocate", G_CALLBACK(on_window_allocated), view,
                            G_CONNECT_AFTER);
}

void renew_store(WebKitWebView* view) {
    Store* s = view ? store_of(GTK_WIDGET(view)) : nullptr;
    if (!s) return;
    if (s->gated) {
        open_gate(*s);
    } else {
        renew(*s);
    }
}

void set_fresh_stores(bool on) {
    enabled.store(on);
}

bool fresh_stores() {
    return enabled.load();
}

void set_show_patience(std::optional<std::chrono::milliseconds> patience) {
    gate_ms.store(patience ? int(patience->count()) : -1);
}

}  // namespace tirva::shell::detail
