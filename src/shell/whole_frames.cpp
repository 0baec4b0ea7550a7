#include "shell/whole_frames.hpp"

#include <cstring>
#include <utility>

namespace tirva::shell::detail {
namespace {

constexpr const char* kKey = "tirva-whole-frames";

struct Frames {
    cairo_surface_t* shown = nullptr;  // the frame on screen; none right after a hide
    bool asking = false;               // a frame is being rendered
    bool ask_again = false;            // WebKit drew again meanwhile: that frame may be old
    unsigned hides = 0;                // a frame asked for before the last hide is dropped

    ~Frames() {
        if (shown) cairo_surface_destroy(shown);
    }
};

Frames& frames_of(GtkWidget* view) {
    return *static_cast<Frames*>(g_object_get_data(G_OBJECT(view), kKey));
}

bool same_pixels(cairo_surface_t* a, cairo_surface_t* b) {
    if (!a || !b) return a == b;
    cairo_surface_flush(a);
    cairo_surface_flush(b);
    const int height = cairo_image_surface_get_height(a);
    const int stride = cairo_image_surface_get_stride(a);
    if (cairo_image_surface_get_width(a) != cairo_image_surface_get_width(b) ||
        height != cairo_image_surface_get_height(b) ||
        stride != cairo_image_surface_get_stride(b) ||
        cairo_image_surface_get_format(a) != cairo_image_surface_get_format(b)) {
        return false;
    }
    const unsigned char* pa = cairo_image_surface_get_data(a);
    const unsigned char* pb = cairo_image_surface_get_data(b);
    return pa && pb && std::memcmp(pa, pb, static_cast<std::size_t>(height) * stride) == 0;
}

// A frame comes in device pixels; on a scaled screen it must cover the view's logical size.
void fit_to_widget(cairo_surface_t* frame, GtkWidget* widget) {
    double x_scale = 1, y_scale = 1;
    cairo_surface_get_device_scale(frame, &x_scale, &y_scale);
    const int width = gtk_widget_get_allocated_width(widget);
    const int pixels = cairo_image_surface_get_width(frame);
    if (x_scale == 1 && width > 0 && pixels > width) {
        const double scale = static_cast<double>(pixels) / width;
        cairo_surface_set_device_scale(frame, scale, scale);
    }
}

void ask(WebKitWebView* view);

struct Asked {
    WebKitWebView* view;  // a reference of its own while the frame is rendered
    unsigned hides;
};

void on_frame(GObject* source, GAsyncResult* result, gpointer data) {
    auto* asked = static_cast<Asked*>(data);
    auto* view = WEBKIT_WEB_VIEW(source);
    cairo_surface_t* frame = webkit_web_view_get_snapshot_finish(view, result, nullptr);
    Frames& frames = frames_of(GTK_WIDGET(view));
    frames.asking = false;
    const bool current = asked->hides == frames.hides && gtk_widget_get_mapped(GTK_WIDGET(view));
    if (frame && current && cairo_surface_get_type(frame) == CAIRO_SURFACE_TYPE_IMAGE) {
        fit_to_widget(frame, GTK_WIDGET(view));
        // Every draw asks for a frame, so only a frame that differs from the one shown is drawn:
        // otherwise drawing it would ask for the next, forever.
        if (!same_pixels(frame, frames.shown)) {
            if (frames.shown) cairo_surface_destroy(frames.shown);
            frames.shown = cairo_surface_reference(frame);
            gtk_widget_queue_draw(GTK_WIDGET(view));
        }
    }
    if (frame) cairo_surface_destroy(frame);
    if (std::exchange(frames.ask_again, false) && current) ask(view);
    g_object_unref(view);
    delete asked;
}

void ask(WebKitWebView* view) {
    Frames& frames = frames_of(GTK_WIDGET(view));
    if (frames.asking) {
        frames.ask_again = true;
        return;
    }
    frames.asking = true;
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr, on_frame,
                                 new Asked{WEBKIT_WEB_VIEW(g_object_ref(view)), frames.hides});
}

// Runs instead of WebKit's own drawing, which would show its store.
gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer) {
    Frames& frames = frames_of(widget);
    ask(WEBKIT_WEB_VIEW(widget));
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (frames.shown) {
        cairo_set_source_surface(cr, frames.shown, 0, 0);
    } else {
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
    }
    cairo_paint(cr);
    cairo_restore(cr);
    return TRUE;
}

// A hidden view's last frame must not greet the next show: the page may have changed meanwhile.
void on_unmap(GtkWidget* widget, gpointer) {
    Frames& frames = frames_of(widget);
    ++frames.hides;
    frames.ask_again = false;
    if (frames.shown) cairo_surface_destroy(std::exchange(frames.shown, nullptr));
}

}  // namespace

void draw_whole_frames(WebKitWebView* view) {
    g_object_set_data_full(G_OBJECT(view), kKey, new Frames,
                           [](gpointer data) { delete static_cast<Frames*>(data); });
    g_signal_connect(view, "draw", G_CALLBACK(on_draw), nullptr);
    g_signal_connect(view, "unmap", G_CALLBACK(on_unmap), nullptr);
}

}  // namespace tirva::shell::detail
