// The indicator window draws nothing of its own: over a red window, only the page's pill shows;
// everywhere else the red shows through. Runs on an X server of its own with a compositing
// manager, as a desktop has: one test per process (ctest runs them so). The screenshot is kept as a
// test artefact
// (<build>/artefacts/indicator.png).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/private_x_server.hpp"
#include "support/shell_fixture.hpp"
#include "windows/windows.hpp"

namespace tirva::test {
namespace {

std::vector<TestAsset> pill_page() {
    auto assets = test_page();
    assets.push_back({"/assets/pill.css", "text/css",
                      "html, body { margin: 0; height: 100%; background: transparent; }\n"
                      "#pill { position: absolute; left: 140px; top: 28px; width: 200px;"
                      " height: 40px; border-radius: 20px; background: rgb(0, 0, 255); }\n"});
    assets.push_back({"/pill.html", "text/html",
                      "<!doctype html><html><head><meta charset=\"UTF-8\">"
                      "<script type=\"module\" src=\"/assets/test.js\"></script>"
                      "<link rel=\"stylesheet\" href=\"/assets/pill.css\"></head>"
                      "<body><div id=\"pill\"></div></body></html>"});
    return assets;
}

struct Rgb {
    int r, g, b;
};

Rgb pixel(GdkPixbuf* shot, int x, int y) {
    const guchar* p = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) +
                      x * gdk_pixbuf_get_n_channels(shot);
    return {p[0], p[1], p[2]};
}

bool near(Rgb a, Rgb b) {
    return std::abs(a.r - b.r) < 40 && std::abs(a.g - b.g) < 40 && std::abs(a.b - b.b) < 40;
}

gboolean paint_red(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    return TRUE;
}

// A private X server with a compositing manager; DISPLAY points at it while it lives.
class CompositedDisplay {
  public:
    CompositedDisplay() {
        if (server_.running()) compositor_ = spawn_child({"xcompmgr", "-d", server_.display()});
    }
    ~CompositedDisplay() { end_child(compositor_); }
    bool ok() const { return server_.running() && compositor_ > 0; }

  private:
    PrivateXServer server_;
    pid_t compositor_ = -1;
};

class ScreenshotTest : public ShellTest {
  protected:
    ScreenshotTest() : ShellTest(pill_page()) {}
    CompositedDisplay display_;
};

TEST_F(ScreenshotTest, OnlyThePageDrawsInTheIndicatorWindow) {
    ASSERT_TRUE(display_.ok());
    build();
    // A red background window at a known place.
    GtkWidget* background = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(background), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(background), 600, 200);
    gtk_window_move(GTK_WINDOW(background), 20, 20);
    GtkWidget* area = gtk_drawing_area_new();
    g_signal_connect(area, "draw", G_CALLBACK(paint_red), nullptr);
    gtk_container_add(GTK_CONTAINER(background), area);
    gtk_widget_show_all(background);

    // The real indicator window, showing a test page that draws only the pill.
    shell::WindowOptions options = windows::indicator_window_options();
    options.url = "pill.html";
    auto pill = handle().create_window(options);
    ASSERT_TRUE(pill);
    ASSERT_TRUE(wait_for_page(*pill));
    (void)pill->set_position(80, 60);
    windows::show_indicator(*pill);  // re-placed at the bottom; move it back over the red
    (void)pill->set_position(80, 60);
    js(*pill,
       "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
       "return true;");

    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = nullptr;
    const Rgb red{255, 0, 0}, blue{0, 0, 255};
    // Inside the indicator (80..560 x 60..156): pill centre, then corners outside the pill.
    auto looks_right = [&] {
        if (shot) g_object_unref(shot);
        shot = gdk_pixbuf_get_from_window(root, 0, 0, 640, 240);
        return shot && near(pixel(shot, 80 + 240, 60 + 48), blue) &&
               near(pixel(shot, 85, 65), red) && near(pixel(shot, 555, 150), red) &&
               near(pixel(shot, 80 + 100, 60 + 10), red);
    };
    const bool ok = pump_until(looks_right, std::chrono::seconds(20));
    ASSERT_TRUE(shot);
    std::filesystem::create_directories(std::filesystem::path(TIRVA_BINARY_DIR) / "artefacts");
    const std::string file = std::string(TIRVA_BINARY_DIR) + "/artefacts/indicator.png";
    gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
    auto centre = pixel(shot, 320, 108), corner = pixel(shot, 85, 65);
    EXPECT_TRUE(ok) << "centre " << centre.r << "," << centre.g << "," << centre.b << " corner "
                    << corner.r << "," << corner.g << "," << corner.b << " (see " << file << ")";
    g_object_unref(shot);
    gtk_widget_destroy(background);
}

// The top-level window that the X server finds under the pointer at (x, y).
GdkWindow* window_under_pointer(int x, int y) {
    GdkDevice* pointer =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    gdk_device_warp(pointer, gdk_screen_get_default(), x, y);
    GdkWindow* found = gdk_device_get_window_at_position(pointer, nullptr, nullptr);
    return found ? gdk_window_get_toplevel(found) : nullptr;
}

TEST_F(ScreenshotTest, PointerInputPassesThroughTheShownIndicator) {
    ASSERT_TRUE(display_.ok());
    build();
    GtkWidget* background = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(background), 600, 200);
    gtk_window_move(GTK_WINDOW(background), 20, 20);
    gtk_widget_show_all(background);
    auto pill = windows::create_indicator(handle());
    ASSERT_TRUE(pill);
    (void)pill->show();
    (void)pill->set_position(80, 60);
    ASSERT_TRUE(pump_until([&] {
        GdkWindow* gdk = gtk_widget_get_window(pill->native_window());
        return gdk && gdk_window_is_viewable(gdk) && gtk_widget_get_mapped(background);
    }));
    GdkWindow* pill_window = gtk_widget_get_window(pill->native_window());
    GdkWindow* background_window = gtk_widget_get_window(background);
    // Before: the pill takes the pointer. After show_indicator: the window below does.
    ASSERT_TRUE(pump_until([&] { return window_under_pointer(320, 108) == pill_window; }));
    windows::show_indicator(*pill);
    (void)pill->set_position(80, 60);
    EXPECT_TRUE(pump_until([&] { return window_under_pointer(320, 108) == background_window; }));
    gtk_widget_destroy(background);
}

}  // namespace
}  // namespace tirva::test
