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
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <tuple>

#include <fmt/format.h>

#include "shell/fresh_store.hpp"
#include "support/embedded_page.hpp"
#include "support/private_x_server.hpp"
#include "support/screen_frames.hpp"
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

// The grey of paint_grey, as the screen has it.
constexpr Rgb kGrey{140, 153, 166};
// The pill's own colour.
constexpr Rgb kInk{0x17, 0x12, 0x0d};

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

    // The indicator as the setup step makes it, at its place over a grey window, with the pill's
    // entrance or without it (reduced motion); no status shown yet.
    struct Stage {
        shell::Window pill;
        windows::Position place;
        GtkWidget* background;
    };
    std::optional<Stage> stage(bool reduced_motion) {
        start(snapshot_json("null", kReady, R"({"state":"idle"})"), false);
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", !reduced_motion, nullptr);
        auto pill = windows::create_indicator(handle());
        if (!pill) return std::nullopt;
        auto place = windows::indicator_position(*pill->primary_monitor());
        if (!place) return std::nullopt;
        return Stage{*pill, *place, grey_window(place->x - 60, place->y - 50)};
    }

    // The state that the indicator's page shows, as JSON: null before it has its pill.
    std::string pill_state(const shell::Window& pill) {
        return js(pill, "return document.querySelector('.pill')?.dataset.state ?? null;");
    }

    // Shows the status as the program does until the page shows it too: the page subscribes
    // once it has started, so until then the status is sent again.
    bool send_until_shown(const shell::Window& pill, const Status& status) {
        return pump_until([&] {
            windows::update_indicator(handle(), status);
            pump_until([] { return false; }, std::chrono::milliseconds(50));
            return pill_state(pill) == json_string(state_name(status));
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
    // A frame read on a connection of its own.
    Screen(const ScreenFrame& frame, const ScreenArea& area)
        : shot(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, area.width, area.height)) {
        const auto row = std::size_t(area.width) * 3;
        for (int y = 0; y < area.height; ++y)
            std::memcpy(gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot),
                        frame.rgb.data() + row * std::size_t(y), row);
    }
    ~Screen() {
        if (shot) g_object_unref(shot);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
};

// How far compositing may round a pixel, per channel.
constexpr int kTolerance = 12;

int difference(Rgb a, Rgb b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// Where the screen differs from the page's clean rendering (its snapshot: the current state drawn
// afresh onto a clear surface) laid over the background, in the page's rows from `top` down.
// Nothing of an earlier state may remain beside the pill, and its shadow must be the one shadow of
// the style. Compositing rounds a little: a small tolerance, far below what a pixel of an earlier
// pill or a shadow drawn twice changes. The view may be a row taller than the window, the row
// above it unseen: the screen shows the snapshot's bottom rows. With `down`, the rendering is
// taken as moved down that many rows (up when negative), the background where it left.
std::string differences_from_clean(GdkPixbuf* screen, const Surface& clean, Rgb background,
                                   int top = 0, int down = 0) {
    int count = 0, worst = 0, wx = 0, wy = 0;
    const int width = cairo_image_surface_get_width(clean.surface);
    const int height = gdk_pixbuf_get_height(screen);
    const int clean_height = cairo_image_surface_get_height(clean.surface);
    const int above = std::max(0, clean_height - height);
    for (int y = std::max(0, top - above); y < height; ++y) {
        const int row = y + above - down;
        for (int x = 0; x < width; ++x) {
            const Rgb clean_pixel =
                row >= 0 && row < clean_height ? clean.over(x, row, background) : background;
            const int d = difference(pixel(screen, x, y), clean_pixel);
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
                    for (int x = 0; x < 480; ++x) inked += near(pixel(shot, x, y), kInk) ? 1 : 0;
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
        const std::string state = state_name(status);
        ASSERT_TRUE(send_until_shown(*pill, status)) << step;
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
    ASSERT_TRUE(send_until_shown(*pill, error));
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
    auto staged = stage(reduced_motion);
    ASSERT_TRUE(staged);
    const shell::Window& pill = staged->pill;
    const windows::Position& place = staged->place;
    ASSERT_TRUE(send_until_shown(pill, Status::listening()));
    EXPECT_EQ(js(pill, "return matchMedia('(prefers-reduced-motion: reduce)').matches;"),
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
                (void)pill.hide();  // as the error's timer does, the page still in error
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
        GtkWidget* window = pill.native_window();
        if (hidden) {
            EXPECT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(window); })) << steps;
            continue;
        }
        ASSERT_TRUE(pump_until([&] {
            return gtk_widget_get_mapped(window) &&
                   js(pill, "return document.querySelector('.pill').dataset.state;") ==
                       json_string(state);
        })) << steps;
        ASSERT_TRUE(drawn(pill, ".pill")) << steps;
        Surface clean;
        ASSERT_TRUE(view_snapshot(pill.native_view(), clean)) << steps;
        const Look look =
            look_until_clean(place, clean,
                             fmt::format("pill-quick-{}-{}-{}.png",
                                         reduced_motion ? "still" : "moving", burst, state));
        EXPECT_EQ(look.differences, "") << steps << " (see " << look.file << ")";
        wait(int(random() % 200));
    }
    gtk_widget_destroy(staged->background);
}

INSTANTIATE_TEST_SUITE_P(Motion, QuickShows, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Reduced" : "Full"; });

// Pixels of the screen, their ends included.
struct Box {
    int left, top, right, bottom;
    bool holds(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// Where a clean rendering has the pill's ink, in the rows of the screen (the view may be a row
// taller than the window, the row above it unseen).
std::optional<Box> ink_box(const Surface& clean, int height) {
    const int above = std::max(0, cairo_image_surface_get_height(clean.surface) - height);
    std::optional<Box> box;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < cairo_image_surface_get_width(clean.surface); ++x) {
            if (!near(clean.over(x, y + above, kGrey), kInk)) continue;
            if (!box) box = Box{x, y, x, y};
            box = Box{std::min(box->left, x), std::min(box->top, y), std::max(box->right, x),
                      std::max(box->bottom, y)};
        }
    }
    return box;
}

// How wide the ink spans on a row of the screen: which pill is there, at a glance.
int inked_width(GdkPixbuf* shot, int y) {
    int left = -1, right = -1;
    for (int x = 0; x < gdk_pixbuf_get_width(shot); ++x) {
        if (!near(pixel(shot, x, y), kInk)) continue;
        if (left < 0) left = x;
        right = x;
    }
    return left < 0 ? 0 : right - left + 1;
}

bool blank(GdkPixbuf* shot) {
    for (int y = 0; y < gdk_pixbuf_get_height(shot); ++y)
        for (int x = 0; x < gdk_pixbuf_get_width(shot); ++x)
            if (difference(pixel(shot, x, y), kGrey) > kTolerance) return false;
    return true;
}

// How far below its place the pill starts its entrance, and a margin of rounding about a pill.
constexpr int kRise = 4;
constexpr int kSlack = 2;

// What a frame read after the show of a new status has that it must not: nothing, when it is
// clear or shows the new pill. The new pill may come in rising from below and fading in, so
// `room` is where its ink may be; with `still` (reduced motion) nothing comes in, and a frame is
// either clear or the new pill as drawn afresh.
std::string frame_fault(GdkPixbuf* frame, const Surface& earlier, const Surface& now,
                        const Box& room, bool still) {
    if (blank(frame)) return "";
    for (int y = 0; y < gdk_pixbuf_get_height(frame); ++y)
        for (int x = 0; x < gdk_pixbuf_get_width(frame); ++x)
            if (near(pixel(frame, x, y), kInk) && !room.holds(x, y))
                return fmt::format("ink at ({}, {}), where the new pill has none", x, y);
    // The earlier pill as it was drawn, a row or two off (the view may stand a row higher than
    // the window) or on its way in.
    for (int down = -kSlack; down <= kRise + kSlack; ++down)
        if (differences_from_clean(frame, earlier, kGrey, 0, down).empty())
            return down == 0 ? "the earlier pill"
                             : fmt::format("the earlier pill, {} px lower", down);
    if (!still) return "";
    const std::string differences = differences_from_clean(frame, now, kGrey);
    return differences.empty() ? "" : "not the new pill: " + differences;
}

// An earlier status shown and hidden, then a new one shown: read from the screen from the moment
// of the show, not a frame of the earlier pill may come before the new one. The pairs differ in
// their clean renderings; the error's pill is wider than the new one, the listening and
// transcribing pills differ in their text.
struct ShowAfter {
    const char* name;
    Status earlier;
    bool timer_hides;  // as the error's timer hides it: the page still shows the error
    Status now;
};

void PrintTo(const ShowAfter& c, std::ostream* out) {
    *out << c.name;
}

const std::string kUnreachable = "Could not reach the server. Check your connection.";

const ShowAfter kShowsAfter[] = {
    {"AfterAnError", Status::error(kUnreachable), false, Status::listening()},
    {"AfterAnErrorItsTimerHid", Status::error(kUnreachable), true, Status::listening()},
    {"AfterListening", Status::listening(), false, Status::transcribing()},
    {"AfterTranscribing", Status::transcribing(), false, Status::listening()},
};

// How long after a show the screen is read: well past the entrance and the first frames.
constexpr auto kFirstFrames = std::chrono::milliseconds(400);

class FirstFramesOfAShow : public PageTest,
                           public ::testing::WithParamInterface<std::tuple<bool, ShowAfter>> {};

// Every frame the screen shows is checked once the pill has settled, against its clean rendering
// then; nothing here depends on how soon anything happens.
TEST_P(FirstFramesOfAShow, NeverShowTheEarlierPill) {
    const auto& [reduced_motion, c] = GetParam();
    ASSERT_TRUE(display_.ok());
    // A shown view waits a little for its page's new state, then draws without it: on a machine
    // loaded enough, an honest show could draw its earlier state then. Here it waits for the
    // word that the page has its new state alone, so that a show without that word fails too.
    struct OwnersWordOnly {
        OwnersWordOnly() { shell::detail::set_show_patience(std::nullopt); }
        ~OwnersWordOnly() { shell::detail::set_show_patience(std::chrono::milliseconds(100)); }
    } owners_word_only;
    auto staged = stage(reduced_motion);
    ASSERT_TRUE(staged);
    const shell::Window& pill = staged->pill;
    const windows::Position& place = staged->place;
    const int width = int(windows::kIndicator.width), height = int(windows::kIndicator.height);
    ScreenFrames screen({place.x, place.y, width, height});
    ASSERT_TRUE(screen.ok()) << screen.error();
    ASSERT_EQ(screen.area().width * screen.area().height, width * height);
    GtkWidget* window = pill.native_window();
    const std::string run = fmt::format("{}-{}", reduced_motion ? "still" : "moving", c.name);

    for (int show = 1; show <= 6; ++show) {
        // The earlier pill, clean on the screen, then hidden and gone from it.
        ASSERT_TRUE(send_until_shown(pill, c.earlier)) << show;
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); })) << show;
        ASSERT_TRUE(drawn(pill, ".pill")) << show;
        Surface earlier;
        ASSERT_TRUE(view_snapshot(pill.native_view(), earlier)) << show;
        const Look shown = look_until_clean(place, earlier,
                                            fmt::format("pill-first-{}-{}-earlier.png", run, show));
        ASSERT_EQ(shown.differences, "") << show << " (see " << shown.file << ")";
        if (c.timer_hides)
            (void)pill.hide();
        else
            windows::update_indicator(handle(), Status::idle());
        ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(window); })) << show;
        ASSERT_TRUE(pump_until([&] {
            const Screen now(place.x, place.y, width, height);
            return now.shot && blank(now.shot);
        })) << show;

        // The new pill, the screen read from just before its show.
        screen.start();
        const auto shown_at = std::chrono::steady_clock::now();
        windows::update_indicator(handle(), c.now);
        pump_until([&] { return std::chrono::steady_clock::now() - shown_at >= kFirstFrames; });
        screen.stop();
        ASSERT_FALSE(screen.frames().empty()) << show << ": the screen could not be read";

        // Settled, it is what the frames are checked against.
        ASSERT_TRUE(pump_until([&] { return pill_state(pill) == json_string(state_name(c.now)); }))
            << show;
        ASSERT_TRUE(drawn(pill, ".pill")) << show;
        Surface now;
        ASSERT_TRUE(view_snapshot(pill.native_view(), now)) << show;
        const Look settled =
            look_until_clean(place, now, fmt::format("pill-first-{}-{}-settled.png", run, show));
        ASSERT_EQ(settled.differences, "") << show << " (see " << settled.file << ")";
        const auto box = ink_box(now, height);
        ASSERT_TRUE(box) << show;
        const Box room{box->left - kSlack, box->top - kSlack, box->right + kSlack,
                       box->bottom + kRise + kSlack};
        const int middle = (box->top + box->bottom) / 2;

        std::string trace, faults;
        for (const ScreenFrame& f : screen.frames()) {
            const Screen frame(f, screen.area());
            const double ms = std::chrono::duration<double, std::milli>(f.at - shown_at).count();
            const int inked = inked_width(frame.shot, middle);
            trace += fmt::format(" {:.0f}ms:{}px", ms, inked);
            const std::string fault = frame_fault(frame.shot, earlier, now, room, reduced_motion);
            if (fault.empty()) continue;
            const auto file = artefact(fmt::format("pill-first-{}-{}-{:.0f}ms.png", run, show, ms));
            gdk_pixbuf_save(frame.shot, file.c_str(), "png", nullptr, nullptr);
            faults += fmt::format("\n  {:.0f}ms:{}px {} (see {})", ms, inked, fault, file.string());
        }
        EXPECT_EQ(faults, "") << fmt::format(
            "show {}; every frame, as time after the show and inked width on the pill's middle "
            "row (the screen read about every {:.1f} ms):{}",
            show, screen.read_interval_ms(), trace);
    }
    gtk_widget_destroy(staged->background);
}

INSTANTIATE_TEST_SUITE_P(Motion, FirstFramesOfAShow,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kShowsAfter)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Reduced" : "Full") +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace tirva::test
