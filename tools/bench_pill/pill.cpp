// How soon the status pill shows after a press: from the status that the engine publishes on a
// press to the first frame that the indicator's page draws with the pill in that state, in the
// program's real indicator window and page:
//  - with the page loaded (the indicator was shown before, within its quiet time),
//  - the first press after a long idle, with no other window open (the indicator was let go, so
//    its view and a web process are made anew), and
//  - the same with the settings window open (the new view joins that window's web process).
// The page's frame time is its own clock (performance.timeOrigin + now(), the same wall clock):
// for a loaded page, the first animation frame after the status reached it; for a new page, its
// first contentful paint (an idle pill draws nothing).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/context.hpp"
#include "engine/engine.hpp"
#include "shell/app.hpp"
#include "support/shell_harness.hpp"
#include "windows/windows.hpp"

namespace {

using namespace tirva;
using namespace std::chrono_literals;

double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string summary(const std::vector<double>& v) {
    if (v.empty()) return "no figure";
    return fmt::format("median {:.1f} ms, min {:.1f}, max {:.1f} ({} presses)", median(v),
                       *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()),
                       v.size());
}

std::optional<double> number(const std::expected<std::string, std::string>& js) {
    if (!js || *js == "null") return std::nullopt;
    return std::strtod(js->c_str(), nullptr);
}

WebKitWebView* indicator_view(const shell::AppHandle& app) {
    auto window = app.get_window(windows::kIndicator.label);
    return window ? window->native_view() : nullptr;
}

// A press with the page loaded: the page's own handler has the status before the probe's, so
// the probe's next frame is the one that draws the new state.
std::optional<double> warm_press(const shell::AppHandle& app) {
    WebKitWebView* view = indicator_view(app);
    auto armed =
        test::run_js(view,
                     "window.benchFrame = null;"
                     "if (!window.benchListening) { window.benchListening = true;"
                     " await window.__TIRVA__.listen('status', (e) => {"
                     "  if (e.payload.state === 'listening') requestAnimationFrame(() =>"
                     "   { window.benchFrame = performance.timeOrigin + performance.now(); });"
                     " }); }"
                     "return true;");
    if (!armed) return std::nullopt;
    const double t0 = now_ms();
    windows::update_indicator(app, Status::listening());
    std::optional<double> frame;
    test::pump_until([&] {
        frame = number(test::run_js(view, "return window.benchFrame;"));
        return frame.has_value();
    });
    windows::update_indicator(app, Status::idle());
    if (!frame) return std::nullopt;
    return *frame - t0;
}

// A press with no indicator: it is made now, and its page loads and draws.
std::optional<double> cold_press(const shell::AppHandle& app) {
    const double t0 = now_ms();
    windows::update_indicator(app, Status::listening());
    WebKitWebView* view = indicator_view(app);
    if (!view) return std::nullopt;
    std::optional<double> paint;
    test::pump_until(
        [&] {
            paint = number(
                test::run_js(view,
                             "const p = performance.getEntriesByName('first-contentful-paint')[0];"
                             "return p ? performance.timeOrigin + p.startTime : null;"));
            return paint.has_value();
        },
        90s);
    windows::update_indicator(app, Status::idle());
    if (!paint) return std::nullopt;
    return *paint - t0;
}

bool wait_until_let_go(const shell::AppHandle& app) {
    return test::pump_until([&] { return !app.get_window(windows::kIndicator.label); }, 90s);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 10;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    shell::Builder builder;
    auto app = builder.build(config::generate_context());
    if (!app) {
        std::fprintf(stderr, "cannot start: %s\n", app.error().c_str());
        return 1;
    }
    const auto handle = app->handle();
    // A short quiet time, so that the idle rounds need not wait a minute each.
    windows::make_indicator_on_demand(handle, 300ms);

    std::vector<double> cold_alone, cold_beside, warm;
    for (int i = 0; i < rounds; ++i) {
        if (auto ms = cold_press(handle)) cold_alone.push_back(*ms);
        // Shown again within the quiet time: the page is loaded.
        test::pump_until([&] {
            auto view = indicator_view(handle);
            auto ready = view ? test::run_js(view, "return !!window.__TIRVA__;")
                              : std::expected<std::string, std::string>(std::unexpected(""));
            return ready && *ready == "true";
        });
        if (auto ms = warm_press(handle)) warm.push_back(*ms);
        wait_until_let_go(handle);
    }
    windows::show_window(handle, windows::kSettings.label, windows::kSettings.title,
                         windows::kSettings.width, windows::kSettings.height);
    for (int i = 0; i < rounds; ++i) {
        if (auto ms = cold_press(handle)) cold_beside.push_back(*ms);
        wait_until_let_go(handle);
    }
    fmt::print("press to the pill's first frame\n");
    fmt::print("  page loaded:                         {}\n", summary(warm));
    fmt::print("  after a long idle, no window open:   {}\n", summary(cold_alone));
    fmt::print("  after a long idle, settings open:    {}\n", summary(cold_beside));
    return 0;
}
