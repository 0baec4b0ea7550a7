// The indicator window draws nothing of its own: over a red window, only the page's pill shows;
// everywhere else the red shows through. Then the real embedded page in the program's windows:
// the pill in its four states, and the settings and onboarding views in the light and dark
// schemes. Runs on an X server of its own with a compositing manager, as a desktop has: one test
// per process (ctest runs them so). The screenshots are kept as test artefacts
// (<build>/artefacts/*.png).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

#include <fmt/format.h>

#include "support/embedded_page.hpp"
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
    const bool ok = pump_until(looks_right);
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

std::filesystem::path artefact(const std::string& name) {
    auto dir = std::filesystem::path(TIRVA_BINARY_DIR) / "artefacts";
    std::filesystem::create_directories(dir);
    return dir / name;
}

// The program's windows over the embedded page, with commands that answer from a fixed snapshot.
class PageTest : public ShellTest {
  protected:
    PageTest() : ShellTest(embedded_page()) {}

    void start(std::string snapshot, bool dark) {
        snapshot_ = std::move(snapshot);
        build([this](const shell::AppHandle&, const shell::CommandCall& call) {
            call.respond.resolve(call.name == "get_state" ? snapshot_ : std::string("null"));
            return true;
        });
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark,
                     nullptr);
    }

    // Waits until the view has drawn `selector`, its fonts are in and its entrance has ended.
    bool drawn(const shell::Window& window, const std::string& selector) {
        return pump_until([&] {
            auto done = run_js(
                window.native_view(),
                "if (!document.querySelector(" + json_string(selector) +
                    ")) return false;"
                    "await document.fonts.ready;"
                    "await new Promise((r) => requestAnimationFrame(() => "
                    "requestAnimationFrame(r)));"
                    "return document.getAnimations().every((a) => a.playState === 'finished' ||"
                    " a.effect.getComputedTiming().endTime === Infinity);");
            return done && *done == "true";
        });
    }

    CompositedDisplay display_;
    std::string snapshot_;
};

// The visible part of a web view, as drawn.
struct Surface {
    cairo_surface_t* surface = nullptr;
    ~Surface() {
        if (surface) cairo_surface_destroy(surface);
    }
    std::uint32_t argb(int x, int y) const {
        const auto* row =
            cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
        std::uint32_t value;
        std::memcpy(&value, row + 4 * x, 4);
        return value;
    }
    Rgb at(int x, int y) const {
        const std::uint32_t value = argb(x, y);
        return {int(value >> 16 & 0xff), int(value >> 8 & 0xff), int(value & 0xff)};
    }
    int alpha(int x, int y) const { return int(argb(x, y) >> 24); }
    // The pixel as it looks over an opaque background (the surface is premultiplied).
    Rgb over(int x, int y, Rgb background) const {
        const Rgb c = at(x, y);
        const int a = alpha(x, y);
        auto mix = [a](int top, int below) { return top + (255 - a) * below / 255; };
        return {mix(c.r, background.r), mix(c.g, background.g), mix(c.b, background.b)};
    }
};

bool view_snapshot(WebKitWebView* view, Surface& out) {
    struct Pending {
        bool done = false;
        cairo_surface_t* surface = nullptr;
    } pending;
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            p->surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            p->done = true;
        },
        &pending);
    pump_until([&] { return pending.done; });
    out.surface = pending.surface;
    return out.surface && cairo_image_surface_get_data(out.surface);
}

// The screen where the indicator window is.
struct Screen {
    GdkPixbuf* shot = nullptr;
    Screen(int x, int y, int width, int height)
        : shot(gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height)) {}
    ~Screen() {
        if (shot) g_object_unref(shot);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
};

int difference(Rgb a, Rgb b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// Where the screen differs from the page's clean rendering (its snapshot: the current state drawn
// afresh onto a clear surface) laid over the background, in the page's rows from `top` down.
// Nothing of an earlier state may remain beside the pill, and its shadow must be the one shadow of
// the style. Compositing rounds a little: a small tolerance, far below what a pixel of an earlier
// pill or a shadow drawn twice changes. The view may be a row taller than the window, the row
// above it unseen: the screen shows the snapshot's bottom rows.
std::string differences_from_clean(GdkPixbuf* screen, const Surface& clean, Rgb background,
                                   int top = 0) {
    constexpr int kTolerance = 12;
    int count = 0, worst = 0, wx = 0, wy = 0;
    const int width = cairo_image_surface_get_width(clean.surface);
    const int height = gdk_pixbuf_get_height(screen);
    const int above = std::max(0, cairo_image_surface_get_height(clean.surface) - height);
    for (int y = std::max(0, top - above); y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int d = difference(pixel(screen, x, y), clean.over(x, y + above, background));
            if (d > kTolerance) ++count;
            if (d > worst) worst = d, wx = x, wy = y;
        }
    }
    if (count == 0) return "";
    return fmt::format("{} pixels differ from the clean rendering, the most by {} at ({}, {})",
                       count, worst, wx, wy);
}

struct ViewCase {
    const char* label;
    const char* title;
    double width, height;
    const char* ready_selector;
    bool dark;
};

void PrintTo(const ViewCase& c, std::ostream* out) {
    *out << c.label << (c.dark ? " dark" : " light");
}

class WindowViews : public PageTest, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(WindowViews, DrawTheirViewInTheScheme) {
    const ViewCase& c = GetParam();
    ASSERT_TRUE(display_.ok());
    const std::string email =
        std::string_view(c.label) == "settings" ? R"("ada@example.com")" : "null";
    const std::string_view permissions =
        std::string_view(c.label) == "settings" ? kReady : kNeedsAccess;
    start(snapshot_json(email, permissions, R"({"state":"idle"})"), c.dark);
    windows::show_window(handle(), c.label, c.title, c.width, c.height);
    auto window = windows::get_window(handle(), c.label);
    ASSERT_TRUE(window);
    ASSERT_TRUE(drawn(*window, c.ready_selector));

    Surface shot;
    ASSERT_TRUE(view_snapshot(window->native_view(), shot));
    const std::string name = std::string("page-") + c.label + (c.dark ? "-dark.png" : "-light.png");
    cairo_surface_write_to_png(shot.surface, artefact(name).c_str());
    EXPECT_EQ(cairo_image_surface_get_width(shot.surface), int(c.width));
    // The window's background is the scheme's: sky mist in light, night in dark.
    const Rgb background = shot.at(4, 4);
    const Rgb expected = c.dark ? Rgb{0x10, 0x18, 0x1c} : Rgb{0xea, 0xf4, 0xf7};
    EXPECT_TRUE(std::abs(background.r - expected.r) < 6 &&
                std::abs(background.g - expected.g) < 6 && std::abs(background.b - expected.b) < 6)
        << background.r << "," << background.g << "," << background.b << " (see " << artefact(name)
        << ")";
    // Both fonts came from the embedded files.
    EXPECT_EQ(js(*window,
                 "await document.fonts.ready;"
                 "return [...document.fonts].map((f) => f.family + ' ' + f.status).sort();"),
              R"(["Caprasimo loaded","Figtree loaded"])");
    // The lockup follows the scheme too.
    EXPECT_NE(
        js(*window, "return getComputedStyle(document.querySelector('.lockup')).backgroundImage;")
            .find(c.dark ? "on-dark" : "on-light"),
        std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Page, WindowViews,
    ::testing::Values(ViewCase{"settings", "Tirva Settings", 460, 590, ".window-footer", false},
                      ViewCase{"settings", "Tirva Settings", 460, 590, ".window-footer", true},
                      ViewCase{"onboarding", "Welcome to Tirva", 520, 490, ".access-row", false},
                      ViewCase{"onboarding", "Welcome to Tirva", 520, 490, ".access-row", true}),
    [](const auto& info) {
        return std::string(info.param.label) + (info.param.dark ? "Dark" : "Light");
    });

// The grey of paint_grey, as the screen has it.
constexpr Rgb kGrey{140, 153, 166};

gboolean paint_grey(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_set_source_rgb(cr, 140 / 255.0, 153 / 255.0, 166 / 255.0);
    cairo_paint(cr);
    return TRUE;
}

// An undecorated grey window of 600 x 200 at (x, y), shown.
GtkWidget* grey_window(int x, int y) {
    GtkWidget* background = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(background), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(background), 600, 200);
    gtk_window_move(GTK_WINDOW(background), x, y);
    GtkWidget* area = gtk_drawing_area_new();
    g_signal_connect(area, "draw", G_CALLBACK(paint_grey), nullptr);
    gtk_container_add(GTK_CONTAINER(background), area);
    gtk_widget_show_all(background);
    return background;
}

// What the screen shows where the pill is, compared with its clean rendering until they match or
// the time is up; the last look is saved as the artefact `name`.
struct Look {
    std::unique_ptr<Screen> screen;
    std::string differences;  // none when the screen matched
    std::filesystem::path file;
};

Look look_until_clean(const windows::Position& place, const Surface& clean, const std::string& name,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const int width = int(windows::kIndicator.width), height = int(windows::kIndicator.height);
    Look look;
    pump_until(
        [&] {
            look.screen = std::make_unique<Screen>(place.x, place.y, width, height);
            if (!look.screen->shot) return false;
            look.differences = differences_from_clean(look.screen->shot, clean, kGrey);
            return look.differences.empty();
        },
        timeout);
    look.file = artefact(name);
    if (look.screen && look.screen->shot)
        gdk_pixbuf_save(look.screen->shot, look.file.c_str(), "png", nullptr, nullptr);
    else
        look.differences = "no screenshot";
    return look;
}

TEST_F(PageTest, IndicatorDrawsThePillInEachState) {
    ASSERT_TRUE(display_.ok());
    start(snapshot_json("null", kReady, R"({"state":"idle"})"), false);
    GtkWidget* background = grey_window(20, 20);

    auto pill = windows::create_indicator(handle());
    ASSERT_TRUE(pill);
    windows::show_indicator(*pill);
    (void)pill->set_position(80, 60);
    ASSERT_TRUE(drawn(*pill, ".pill"));

    const Rgb ink{0x17, 0x12, 0x0d};
    const std::pair<const char*, const char*> states[] = {
        {"idle", R"({"state":"idle"})"},
        {"listening", R"({"state":"listening"})"},
        {"transcribing", R"({"state":"transcribing"})"},
        {"error",
         R"({"state":"error","message":"Could not reach the server. Check your connection."})"},
    };
    for (const auto& [state, status] : states) {
        // The page subscribes once it has started; send until the pill shows the state.
        ASSERT_TRUE(pump_until([&] {
            (void)handle().emit("status", status);
            pump_until([] { return false; }, std::chrono::milliseconds(50));
            return js(*pill, "return document.querySelector('.pill').dataset.state;") ==
                   json_string(state);
        })) << state;
        ASSERT_TRUE(drawn(*pill, ".pill"));
        const bool shown = std::string_view(state) != "idle";
        // The shadow below the pill, as the page draws it afresh for this state.
        Surface clean;
        int below = 0;
        if (shown) {
            ASSERT_TRUE(view_snapshot(pill->native_view(), clean));
            below = std::atoi(
                js(*pill,
                   "return Math.ceil(document.querySelector('.pill').getBoundingClientRect()"
                   ".bottom);")
                    .c_str());
        }
        GdkPixbuf* shot = nullptr;
        int inked = 0;
        std::string shadow;
        // Idle draws nothing; every other state draws the ink pill with its one shadow (retry
        // until composited).
        const bool ok = pump_until(
            [&] {
                if (shot) g_object_unref(shot);
                shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 80, 60, 480, 96);
                if (!shot) return false;
                inked = 0;
                for (int y = 0; y < 96; ++y)
                    for (int x = 0; x < 480; ++x) inked += near(pixel(shot, x, y), ink) ? 1 : 0;
                if (!shown) return inked == 0;
                shadow = differences_from_clean(shot, clean, kGrey, below);
                return inked > 2000 && shadow.empty();
            },
            std::chrono::seconds(20));
        ASSERT_TRUE(shot);
        const auto file = artefact(std::string("page-indicator-") + state + ".png");
        gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
        EXPECT_TRUE(ok) << state << ": " << inked << " ink pixels; below the pill: " << shadow
                        << " (see " << file << ")";
    }
    gtk_widget_destroy(background);
}

// The pill as the program shows and hides it, at its own place: every show draws exactly the
// current state on an otherwise clear window, whatever was shown before. An error's long pill,
// then hidden, then the short listening pill: nothing of the error beside it; and the shadow of
// a later listening pill is the shadow of the first.
TEST_F(PageTest, EveryShowOfThePillDrawsOnlyItsState) {
    ASSERT_TRUE(display_.ok());
    start(snapshot_json("null", kReady, R"({"state":"idle"})"), false);
    auto pill = windows::create_indicator(handle());
    ASSERT_TRUE(pill);
    auto place = windows::indicator_position(*pill->primary_monitor());
    ASSERT_TRUE(place);
    GtkWidget* background = grey_window(place->x - 60, place->y - 50);
    const int width = int(windows::kIndicator.width), height = int(windows::kIndicator.height);

    const std::string error = "Could not reach the server. Check your connection.";
    const Status steps[] = {Status::listening(), Status::error(error), Status::idle(),
                            Status::listening(), Status::idle(),       Status::listening(),
                            Status::idle(),      Status::listening()};
    std::unique_ptr<Screen> first_listening;
    int step = 0;
    for (const Status& status : steps) {
        ++step;
        const std::string state = status.kind == Status::Kind::Idle        ? "idle"
                                  : status.kind == Status::Kind::Listening ? "listening"
                                                                           : "error";
        // The page subscribes once it has started; until then, send again.
        ASSERT_TRUE(pump_until([&] {
            windows::update_indicator(handle(), status);
            pump_until([] { return false; }, std::chrono::milliseconds(50));
            return js(*pill, "return document.querySelector('.pill')?.dataset.state ?? null;") ==
                   json_string(state);
        })) << step;
        GtkWidget* window = pill->native_window();
        if (status.kind == Status::Kind::Idle) {
            ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(window); })) << step;
            continue;
        }
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); })) << step;
        ASSERT_TRUE(drawn(*pill, ".pill")) << step;
        Surface clean;
        ASSERT_TRUE(view_snapshot(pill->native_view(), clean)) << step;
        Look look =
            look_until_clean(*place, clean, fmt::format("pill-show-{}-{}.png", step, state));
        ASSERT_TRUE(look.screen && look.screen->shot);
        EXPECT_EQ(look.differences, "")
            << "step " << step << ", " << state << " (see " << look.file << ")";
        std::unique_ptr<Screen> screen = std::move(look.screen);
        const auto& file = look.file;
        if (status.kind != Status::Kind::Listening) continue;
        if (!first_listening) {
            first_listening = std::move(screen);
            continue;
        }
        // The same pill, shadow and all, as on its first show.
        int worst = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                worst = std::max(worst, difference(pixel(screen->shot, x, y),
                                                   pixel(first_listening->shot, x, y)));
        EXPECT_LE(worst, 12) << "step " << step << " differs from the first listening pill (see "
                             << file << ")";
    }
    gtk_widget_destroy(background);
}

// An error hidden by its timer just as the pill draws a frame, and the same error shown again at
// once: the page does not change, and under reduced motion nothing moves on it, so only the show
// itself can bring the pill back. It comes back, each of several times.
TEST_F(PageTest, TheSameErrorShownAgainWhileAFrameIsOnItsWay) {
    ASSERT_TRUE(display_.ok());
    start(snapshot_json("null", kReady, R"({"state":"idle"})"), false);
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    auto pill = windows::create_indicator(handle());
    ASSERT_TRUE(pill);
    auto place = windows::indicator_position(*pill->primary_monitor());
    ASSERT_TRUE(place);
    GtkWidget* background = grey_window(place->x - 60, place->y - 50);
    const Status error = Status::error("Could not reach the server.");
    ASSERT_TRUE(pump_until([&] {
        windows::update_indicator(handle(), error);
        pump_until([] { return false; }, std::chrono::milliseconds(50));
        return js(*pill, "return document.querySelector('.pill')?.dataset.state ?? null;") ==
               R"("error")";
    }));
    ASSERT_TRUE(drawn(*pill, ".pill"));
    Surface clean;
    ASSERT_TRUE(view_snapshot(pill->native_view(), clean));
    GtkWidget* view = GTK_WIDGET(pill->native_view());
    GdkFrameClock* clock = gtk_widget_get_frame_clock(pill->native_window());
    ASSERT_TRUE(clock);
    // Right after a frame is drawn, with whatever it set off still on its way.
    const shell::AppHandle app = handle();
    struct Again {
        const shell::AppHandle* app;
        const shell::Window* pill;
        const Status* error;
        bool armed = false;
        bool done = false;
    } again{&app, &*pill, &error};
    const gulong counter =
        g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](Again* a) {
                                     if (!std::exchange(a->armed, false)) return;
                                     (void)a->pill->hide();  // as the error's timer does
                                     windows::update_indicator(*a->app, *a->error);
                                     a->done = true;
                                 }),
                                 &again);
    for (int round = 1; round <= 5; ++round) {
        again.armed = true;
        again.done = false;
        gtk_widget_queue_draw(view);
        ASSERT_TRUE(pump_until([&] { return again.done; })) << round;
        const Look look = look_until_clean(*place, clean, fmt::format("pill-again-{}.png", round));
        EXPECT_EQ(look.differences, "") << "round " << round << " (see " << look.file << ")";
    }
    g_signal_handler_disconnect(clock, counter);
    gtk_widget_destroy(background);
}

// The pill hidden and shown in quick succession, in many orders (a change now and then while the
// last one is still being drawn, hidden and shown again at once, an error hidden by its timer
// while the page still shows it), with
// the entrance and without it (reduced motion): after each burst, the pill of the last status comes
// on the screen, exactly as the page draws it afresh, never left empty or showing an earlier one.
class QuickShows : public PageTest, public ::testing::WithParamInterface<bool> {};

TEST_P(QuickShows, SoonShowTheLastStatusAndNothingElse) {
    const bool reduced_motion = GetParam();
    ASSERT_TRUE(display_.ok());
    start(snapshot_json("null", kReady, R"({"state":"idle"})"), false);
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", !reduced_motion, nullptr);
    auto pill = windows::create_indicator(handle());
    ASSERT_TRUE(pill);
    auto place = windows::indicator_position(*pill->primary_monitor());
    ASSERT_TRUE(place);
    GtkWidget* background = grey_window(place->x - 60, place->y - 50);
    ASSERT_TRUE(pump_until([&] {
        windows::update_indicator(handle(), Status::listening());
        pump_until([] { return false; }, std::chrono::milliseconds(50));
        return js(*pill, "return document.querySelector('.pill')?.dataset.state ?? null;") ==
               R"("listening")";
    }));
    EXPECT_EQ(js(*pill, "return matchMedia('(prefers-reduced-motion: reduce)').matches;"),
              reduced_motion ? "true" : "false");

    const Status statuses[] = {Status::listening(), Status::transcribing(),
                               Status::error("Could not reach the server."),
                               Status::error("The microphone is in use by another program. "
                                             "Close it and try again."),
                               Status::idle()};
    std::mt19937 random(26);
    auto wait = [](int ms) { pump_until([] { return false; }, std::chrono::milliseconds(ms)); };
    std::string state = "listening";
    bool hidden = false;
    for (int burst = 1; burst <= 16; ++burst) {
        std::string steps;
        for (int change = 0, changes = 1 + int(random() % 4); change < changes; ++change) {
            if (random() % 3 == 0) {
                // Hidden and shown again at once, while the last frame may still be on its way.
                const Status& status = statuses[random() % (std::size(statuses) - 1)];
                windows::update_indicator(handle(), Status::idle());
                windows::update_indicator(handle(), status);
                state = status.kind == Status::Kind::Listening      ? "listening"
                        : status.kind == Status::Kind::Transcribing ? "transcribing"
                                                                    : "error";
                hidden = false;
                steps += "idle+" + state + " ";
            } else if (state == "error" && random() % 3 == 0) {
                (void)pill->hide();  // as the error's timer does, the page still in error
                hidden = true;
                steps += "timer-hide ";
            } else {
                const Status& status = statuses[random() % std::size(statuses)];
                windows::update_indicator(handle(), status);
                state = status.kind == Status::Kind::Idle           ? "idle"
                        : status.kind == Status::Kind::Listening    ? "listening"
                        : status.kind == Status::Kind::Transcribing ? "transcribing"
                                                                    : "error";
                hidden = status.kind == Status::Kind::Idle;
                steps += state + " ";
            }
            wait(int(random() % 30));  // the next change while this one is drawn, or not
        }
        GtkWidget* window = pill->native_window();
        if (hidden) {
            EXPECT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(window); })) << steps;
            continue;
        }
        ASSERT_TRUE(pump_until([&] {
            return gtk_widget_get_mapped(window) &&
                   js(*pill, "return document.querySelector('.pill').dataset.state;") ==
                       json_string(state);
        })) << steps;
        ASSERT_TRUE(drawn(*pill, ".pill")) << steps;
        Surface clean;
        ASSERT_TRUE(view_snapshot(pill->native_view(), clean)) << steps;
        const Look look =
            look_until_clean(*place, clean,
                             fmt::format("pill-quick-{}-{}-{}.png",
                                         reduced_motion ? "still" : "moving", burst, state));
        EXPECT_EQ(look.differences, "") << steps << " (see " << look.file << ")";
        wait(int(random() % 200));
    }
    gtk_widget_destroy(background);
}

INSTANTIATE_TEST_SUITE_P(Motion, QuickShows, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Reduced" : "Full"; });

}  // namespace
}  // namespace tirva::test
