// How soon the status pill shows after a press: from the status that the engine publishes on a
// press to the first frame that the indicator's page draws with the pill in that state, in the
// program's real indicator window and page. Each round starts an application and makes the
// indicator as the setup step does (hidden, placed, its page loading at once), then times:
//  - the first press after start-up: the pill has never been shown, its page loaded hidden;
//  - the first press after a long idle: the pill stayed hidden for --idle seconds (default 60);
//  - a press right after another: the pill was shown a moment before.
// The frame time is the page's own clock (performance.timeOrigin + now(), the same wall clock):
// the first animation frame, after the status reached the page, whose pill is in that state.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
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

// Turns the main loop for this long, as the program's idle main loop would.
void idle_for(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    test::pump_until([&] { return std::chrono::steady_clock::now() >= until; }, time + 1s);
}

// The indicator's page has drawn its pill and has had time to listen for statuses.
bool page_ready(WebKitWebView* view) {
    const bool drawn = test::pump_until(
        [&] {
            auto pill = test::run_js(view, "return !!document.querySelector('.pill');");
            return pill && *pill == "true";
        },
        90s);
    idle_for(2s);
    return drawn;
}

// One press: the probe's handler runs after the page's own, so by its animation frames the page
// has taken the status; it notes the first frame whose pill shows "listening".
std::optional<double> press(const shell::AppHandle& app, WebKitWebView* view) {
    auto armed =
        test::run_js(view,
                     "window.benchFrame = null;"
                     "if (!window.benchListening) { window.benchListening = true;"
                     " await window.__TIRVA__.listen('status', (e) => {"
                     "  if (e.payload.state !== 'listening') return;"
                     "  const frame = () => {"
                     "   if (document.querySelector('.pill')?.dataset.state === 'listening')"
                     "    window.benchFrame = performance.timeOrigin + performance.now();"
                     "   else requestAnimationFrame(frame);"
                     "  };"
                     "  requestAnimationFrame(frame);"
                     " }); }"
                     "return true;");
    if (!armed) return std::nullopt;
    const double t0 = now_ms();
    windows::update_indicator(app, Status::listening());
    std::optional<double> frame;
    test::pump_until(
        [&] {
            frame = number(test::run_js(view, "return window.benchFrame;"));
            return frame.has_value();
        },
        90s);
    windows::update_indicator(app, Status::idle());
    if (!frame) return std::nullopt;
    return *frame - t0;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    int idle_seconds = 60;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        if (arg == "--idle") idle_seconds = std::max(0, std::atoi(argv[i + 1]));
    }
    std::vector<double> after_start, after_idle, next;
    for (int i = 0; i < rounds; ++i) {
        std::optional<shell::App> app;
        {
            shell::Builder builder;
            auto built = builder.build(config::generate_context());
            if (!built) {
                std::fprintf(stderr, "cannot start: %s\n", built.error().c_str());
                return 1;
            }
            app.emplace(std::move(*built));
        }
        const auto handle = app->handle();
        auto indicator = windows::create_indicator(handle);
        if (!indicator) {
            std::fprintf(stderr, "cannot make the indicator: %s\n", indicator.error().c_str());
            return 1;
        }
        windows::position_indicator(*indicator);
        WebKitWebView* view = indicator->native_view();
        if (!page_ready(view)) {
            std::fprintf(stderr, "the indicator's page did not load\n");
            return 1;
        }
        if (auto ms = press(handle, view)) after_start.push_back(*ms);
        idle_for(300ms);
        if (auto ms = press(handle, view)) next.push_back(*ms);
        idle_for(std::chrono::seconds(idle_seconds));
        if (auto ms = press(handle, view)) after_idle.push_back(*ms);
        app.reset();
        test::pump_pending();
    }
    fmt::print("press to the pill's first frame, the indicator made hidden at start-up\n");
    fmt::print("  first press after start-up (never shown):  {}\n", summary(after_start));
    fmt::print("  first press after {} s hidden (long idle): {}\n", idle_seconds,
               summary(after_idle));
    fmt::print("  next press, shown a moment before:         {}\n", summary(next));
    return 0;
}
