// A transparent window's view as the window draws it, after the page changes an opaque part of
// itself: what the page cleared is clear in the window too, not left from the frame before.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "support/shell_fixture.hpp"

namespace tirva::test {
namespace {

// A page with an opaque box in the hole of an opaque frame, every edge on whole pixels and no
// shadow: nothing on it is half-transparent, and what the box leaves of the hole is bordered by
// opaque pixels only. Placed from the bottom, as the view may stand a row or two taller than the
// window.
std::vector<TestAsset> page_with_a_box() {
    auto assets = test_page();
    for (auto& asset : assets) {
        if (asset.key == "/assets/test.css") {
            asset.body =
                "html, body { margin: 0; background: transparent; }\n"
                "#frame { position: absolute; left: 92px; bottom: 52px; width: 76px;"
                " height: 56px; box-sizing: border-box; border: 8px solid #102030; }\n"
                "#box { position: absolute; left: 100px; bottom: 60px; width: 60px; height: 40px;"
                " background: #102030; }\n";
        } else if (asset.key == "/index.html") {
            asset.body.replace(asset.body.find("<div id=\"root\"></div>"), 21,
                               "<div id=\"frame\"></div><div id=\"box\"></div>");
        }
    }
    return assets;
}

struct Rect {
    int x, y, width, height;
    bool holds(int px, int py) const {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
};

// What the window draws, as the screen gets it.
class Drawn {
  public:
    explicit Drawn(GtkWidget* window)
        : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32,
                                              gtk_widget_get_allocated_width(window),
                                              gtk_widget_get_allocated_height(window))) {
        cairo_t* cr = cairo_create(surface_);
        gtk_widget_draw(window, cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface_);
    }
    ~Drawn() { cairo_surface_destroy(surface_); }
    Drawn(const Drawn&) = delete;
    Drawn& operator=(const Drawn&) = delete;

    std::uint32_t at(int x, int y) const {
        std::uint32_t value;
        std::memcpy(&value,
                    cairo_image_surface_get_data(surface_) +
                        y * cairo_image_surface_get_stride(surface_) + 4 * x,
                    4);
        return value;
    }

    // The first pixel that is not as the page draws its frame and the box at `box`, or "".
    std::string unlike(const Rect& box) const {
        const Rect frame{92, 12, 76, 56}, hole{100, 20, 60, 40};
        for (int y = 0; y < 80; ++y) {
            for (int x = 0; x < 220; ++x) {
                const bool ink = (frame.holds(x, y) && !hole.holds(x, y)) || box.holds(x, y);
                const std::uint32_t want = ink ? 0xff102030u : 0u;
                if (at(x, y) != want) return fmt::format("({}, {}) is {:08x}", x, y, at(x, y));
            }
        }
        return "";
    }

  private:
    cairo_surface_t* surface_;
};

class TransparentView : public ShellTest {
  protected:
    TransparentView() : ShellTest(page_with_a_box()) {}
};

struct BoxChange {
    const char* what;
    const char* script;
    Rect after;  // an empty box when it is gone
};

// Each change clears opaque pixels and touches no pixel that is not opaque: blended over the old
// frame, it would leave the box as it was.
TEST_F(TransparentView, WhatThePageClearsOfAnOpaqueBoxIsClearInTheWindow) {
    build();
    const BoxChange changes[] = {
        {"narrowed", "box.style.width = '30px';", {100, 20, 30, 40}},
        {"shortened", "box.style.height = '20px';", {100, 40, 30, 20}},
        {"removed", "box.remove();", {0, 0, 0, 0}},
    };
    shell::WindowOptions options;
    options.label = "see-through";
    options.width = 300;
    options.height = 120;
    options.decorated = false;
    options.transparent = true;
    auto window = handle().create_window(options);
    ASSERT_TRUE(window);
    ASSERT_TRUE(wait_for_page(*window));
    GtkWidget* widget = window->native_window();
    Rect box{100, 20, 60, 40};
    std::string last;
    ASSERT_TRUE(pump_until([&] { return (last = Drawn(widget).unlike(box)).empty(); }))
        << "the box never came: " << last;
    for (const BoxChange& change : changes) {
        // The page quiet: nothing else of its own on its way to the window.
        pump_until([] { return false; }, std::chrono::milliseconds(300));
        js(*window, std::string("const box = document.getElementById('box');") + change.script);
        box = change.after;
        EXPECT_TRUE(pump_until([&] { return (last = Drawn(widget).unlike(box)).empty(); }))
            << change.what << ": " << last;
    }
}

}  // namespace
}  // namespace tirva::test
