#include "shell/fresh_store.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

namespace tirva::shell::detail {
namespace {

constexpr const char* kKey = "tirva-fresh-store";
// How long a shown view waits for its owner's renewal before it renews by itself.
constexpr guint kGateMs = 100;
// The quiet time after a burst of renewals before the one that makes sure of the last frame.
constexpr guint kSettleMs = 150;
// A fresh store that has not come in by then is asked for again.
constexpr guint kPatienceMs = 1000;

std::atomic<bool> enabled{true};

// A pixel of a cairo ARGB32 surface is a native-endian 32-bit word with its alpha on top.
unsigned alpha_of(std::uint32_t pixel) {
    return pixel >> 24;
}

const std::uint32_t* pixel_row(const unsigned char* data, int stride, int y) {
    return reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
}

struct Store {
    GtkWidget* view = nullptr;
    GtkAllocation base{};                // what the window gives the view
    int extra = 0;                       // rows of the view above the window: 0 or 1
    cairo_surface_t* shown = nullptr;    // the window's area as last drawn
    bool pending = false;                // a fresh store was asked for and is not in yet
    bool again = false;                  // and another after it: the page changed meanwhile
    bool settling = false;               // the one asked for is the one after a burst
    bool gated = false;                  // just shown: waiting for the page's new state
    bool confirming = false;             // the next whole draw is a settling store's frame
    cairo_surface_t* settled = nullptr;  // the frame of the settling store before it
    guint gate_timer = 0;
    guint settle_timer = 0;
    guint patience_timer = 0;
    guint confirm_source = 0;
    GdkFrameClock* clock = nullptr;
    gulong clock_handler = 0;

    ~Store() {
        if (shown) cairo_surface_destroy(shown);
        if (settled) cairo_surface_destroy(settled);
        if (confirm_source) g_source_remove(confirm_source);
        if (gate_timer) g_source_remove(gate_timer);
        if (settle_timer) g_source_remove(settle_timer);
        if (patience_timer) g_source_remove(patience_timer);
        if (clock && clock_handler && g_signal_handler_is_connected(clock, clock_handler))
            g_signal_handler_disconnect(clock, clock_handler);
        if (clock) g_object_unref(clock);
    }
};

Store* store_of(GtkWidget* view) {
    return static_cast<Store*>(g_object_get_data(G_OBJECT(view), kKey));
}

void allocate(Store& s) {
    GtkAllocation a = s.base;
    a.y -= s.extra;
    a.height += s.extra;
    gtk_widget_size_allocate(s.view, &a);
}

// Takes away what is waiting to be drawn in the view; null when nothing is.
cairo_region_t* take_damage(Store& s) {
    GdkWindow* window = gtk_widget_get_window(s.view);
    return window ? gdk_window_get_update_area(window) : nullptr;
}

void renew(Store& s, bool settling = false);

// A busy web process may take longer, and a size change asked for meanwhile may have been folded
// into the one awaited: ask again rather than draw a store that may hold old pixels.
gboolean on_patience_lost(gpointer data) {
    Store& s = *static_cast<Store*>(data);
    s.patience_timer = 0;
    s.pending = s.again = false;
    renew(s, s.settling);
    return G_SOURCE_REMOVE;
}

void arrived(Store& s) {
    s.pending = false;
    if (s.patience_timer) g_source_remove(std::exchange(s.patience_timer, 0));
}

void renew(Store& s, bool settling) {
    if (s.pending) {
        // One size change at a time, so that the next whole frame is the one asked for.
        s.again = true;
        return;
    }
    if (s.base.width <= 0 || s.base.height <= 0 || !gtk_widget_get_mapped(s.view)) return;
    s.extra ^= 1;
    allocate(s);
    if (cairo_region_t* moved = take_damage(s)) cairo_region_destroy(moved);  // not the page's
    s.pending = true;
    s.settling = settling;
    s.patience_timer = g_timeout_add(kPatienceMs, on_patience_lost, &s);
}

gboolean on_settle(gpointer data) {
    Store& s = *static_cast<Store*>(data);
    s.settle_timer = 0;
    renew(s, true);
    return G_SOURCE_REMOVE;
}

void forget_settled(Store& s) {
    s.confirming = false;
    if (s.confirm_source) g_source_remove(std::exchange(s.confirm_source, 0));
    if (s.settled) cairo_surface_destroy(std::exchange(s.settled, nullptr));
}

// The renewal after a burst: it waits until the page has been quiet for a while.
void settle_soon(Store& s) {
    forget_settled(s);
    if (s.settle_timer) g_source_remove(s.settle_timer);
    s.settle_timer = g_timeout_add(kSettleMs, on_settle, &s);
}

void clear(cairo_surface_t* surface) {
    cairo_t* cr = cairo_create(surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_destroy(cr);
}

// What an update blended over the frame last drawn does to the pixels of a region (view
// coordinates): over an opaque pixel that stays opaque, and over a clear one, blending gives what
// the page drew; over a half-transparent one, it gives something else.
enum class Blend { Right, RightOverClear, Wrong };

Blend blend_over(const Store& s, const cairo_region_t* region) {
    if (!s.shown) return Blend::Wrong;
    cairo_surface_flush(s.shown);
    const int width = cairo_image_surface_get_width(s.shown);
    const int height = cairo_image_surface_get_height(s.shown);
    const int stride = cairo_image_surface_get_stride(s.shown);
    const unsigned char* data = cairo_image_surface_get_data(s.shown);
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(s.shown, &sx, &sy);
    bool clear_seen = false;
    for (int i = 0; i < cairo_region_num_rectangles(region); ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(region, i, &r);
        r.y -= s.extra;
        const int x0 = std::max(0, int(r.x * sx)), y0 = std::max(0, int(r.y * sy));
        const int x1 = std::min(width, int((r.x + r.width) * sx));
        const int y1 = std::min(height, int((r.y + r.height) * sy));
        for (int y = y0; y < y1; ++y) {
            const std::uint32_t* row = pixel_row(data, stride, y);
            for (int x = x0; x < x1; ++x) {
                const unsigned alpha = alpha_of(row[x]);
                if (alpha == 0) {
                    clear_seen = true;
                } else if (alpha != 0xff) {
                    return Blend::Wrong;
                }
            }
        }
    }
    return clear_seen ? Blend::RightOverClear : Blend::Right;
}

// Before each frame is drawn, with WebKit's updates since the last one already in its store.
void on_before_paint(GdkFrameClock*, gpointer data) {
    Store& s = *static_cast<Store*>(data);
    if (!gtk_widget_get_mapped(s.view)) return;
    cairo_region_t* damage = take_damage(s);
    if (!damage) return;
    GdkWindow* window = gtk_widget_get_window(s.view);
    const cairo_rectangle_int_t visible{0, s.extra, s.base.width, s.base.height};
    if (s.pending) {
        // The fresh store's whole frame repaints the whole view; anything less went into the
        // store that is being replaced.
        if (cairo_region_contains_rectangle(damage, &visible) == CAIRO_REGION_OVERLAP_IN) {
            arrived(s);
            if (std::exchange(s.again, false)) {
                renew(s);
            } else if (!s.gated) {
                gdk_window_invalidate_region(window, damage, TRUE);
                if (s.settling) {
                    s.confirming = true;
                } else {
                    settle_soon(s);
                }
            }
        }
    } else if (!s.gated) {
        switch (blend_over(s, damage)) {
            case Blend::RightOverClear:
                // Right unless a second update blended over the first before this frame: one
                // fresh store once the page has been quiet makes sure.
                settle_soon(s);
                [[fallthrough]];
            case Blend::Right:
                gdk_window_invalidate_region(window, damage, TRUE);
                break;
            case Blend::Wrong:
                renew(s);
                break;
        }
    }
    cairo_region_destroy(damage);
}

// Whether two frames of the same size agree wherever either is not opaque: the pixels that a
// blended update would have spoiled.
bool same_where_not_opaque(cairo_surface_t* a, cairo_surface_t* b) {
    cairo_surface_flush(a);
    cairo_surface_flush(b);
    const int width = cairo_image_surface_get_width(a);
    const int height = cairo_image_surface_get_height(a);
    if (width != cairo_image_surface_get_width(b) || height != cairo_image_surface_get_height(b))
        return false;
    const int stride = cairo_image_surface_get_stride(a);
    const unsigned char* da = cairo_image_surface_get_data(a);
    const unsigned char* db = cairo_image_surface_get_data(b);
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* ra = pixel_row(da, stride, y);
        const std::uint32_t* rb = pixel_row(db, stride, y);
        for (int x = 0; x < width; ++x) {
            if (ra[x] == rb[x]) continue;
            if (alpha_of(ra[x]) != 0xff || alpha_of(rb[x]) != 0xff) return false;
        }
    }
    return true;
}

gboolean on_confirm(gpointer data) {
    Store& s = *static_cast<Store*>(data);
    s.confirm_source = 0;
    renew(s, true);
    return G_SOURCE_REMOVE;
}

// A fresh store's whole frame cannot be told from an expose of the old store, nor from that frame
// with a later update already blended over it: both come as damage over the whole view. So the
// renewal after a burst is repeated until two of its frames agree where blending shows; the
// page is quiet by then, and an animation inside opaque pixels does not count.
void confirm(Store& s) {
    s.confirming = false;
    if (s.settled && same_where_not_opaque(s.settled, s.shown)) {
        cairo_surface_destroy(std::exchange(s.settled, nullptr));
        return;
    }
    if (!s.settled) {
        s.settled =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(s.shown),
                                       cairo_image_surface_get_height(s.shown));
    }
    cairo_t* cr = cairo_create(s.settled);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, s.shown, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Not from inside a draw: a renewal allocates the view anew.
    if (!s.confirm_source) s.confirm_source = g_idle_add(on_confirm, &s);
}

// Runs instead of WebKit's own drawing: WebKit draws into the frame kept here, which then goes
// to the screen; while a fresh store is awaited, the kept frame goes unchanged.
gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer) {
    Store& s = *store_of(widget);
    const int scale = gtk_widget_get_scale_factor(widget);
    const int width = s.base.width * scale, height = s.base.height * scale;
    if (width <= 0 || height <= 0) return TRUE;
    if (!s.shown || cairo_image_surface_get_width(s.shown) != width ||
        cairo_image_surface_get_height(s.shown) != height) {
        if (s.shown) cairo_surface_destroy(s.shown);
        s.shown = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_surface_set_device_scale(s.shown, scale, scale);
    }
    GdkRectangle clip;
    if (!s.gated && !s.pending && gdk_cairo_get_clip_rectangle(cr, &clip)) {
        cairo_t* own = cairo_create(s.shown);
        cairo_translate(own, 0, -s.extra);
        cairo_rectangle(own, clip.x, clip.y, clip.width, clip.height);
        cairo_clip(own);
        cairo_set_operator(own, CAIRO_OPERATOR_CLEAR);
        cairo_paint(own);
        cairo_set_operator(own, CAIRO_OPERATOR_OVER);
        GTK_WIDGET_GET_CLASS(widget)->draw(widget, own);
        cairo_destroy(own);
        const bool whole = clip.x <= 0 && clip.y <= s.extra &&
                           clip.x + clip.width >= s.base.width &&
                           clip.y + clip.height >= s.extra + s.base.height;
        if (s.confirming && whole) confirm(s);
    }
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
// and WebKit's store may still hold it.
void on_map(GtkWidget* widget, gpointer) {
    Store& s = *store_of(widget);
    if (s.shown) clear(s.shown);
    forget_settled(s);
    s.gated = true;
    if (s.gate_timer) g_source_remove(s.gate_timer);
    s.gate_timer = g_timeout_add(kGateMs, on_gate_timeout, &s);
    if (!s.clock) {
        if (GdkFrameClock* clock = gtk_widget_get_frame_clock(widget)) {
            s.clock = GDK_FRAME_CLOCK(g_object_ref(clock));
            s.clock_handler =
                g_signal_connect(clock, "before-paint", G_CALLBACK(on_before_paint), &s);
        }
    }
}

// After the window has given the view its place, the view takes the extra row if it has it.
void on_window_allocated(GtkWidget*, GdkRectangle*, gpointer view) {
    Store& s = *store_of(GTK_WIDGET(view));
    gtk_widget_get_allocation(s.view, &s.base);
    if (s.extra) allocate(s);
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

}  // namespace tirva::shell::detail
