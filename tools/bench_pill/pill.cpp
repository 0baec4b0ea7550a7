// How soon the status pill shows after a press, and what the pill costs while it animates, in the
// program's real indicator window and page. Each round starts an application and makes the
// indicator as the setup step does (hidden, placed, its page loading at once), then times:
//  - the first press after start-up: the pill has never been shown, its page loaded hidden;
//  - the first press after a long idle: the pill stayed hidden for --idle seconds (default 60)
//    after it showed an error;
//  - a press right after another: the pill showed an error a moment before.
// Each timed press shows "Listening…"; the error before it is a pill of another width, so that
// what the screen shows of the earlier show is told from the new one.
// Each press gives two times from the status that the engine publishes on a press:
//  - to the first frame that the indicator's page draws with the pill in that state, on the
//    page's own clock (performance.timeOrigin + now(), the same wall clock): the first animation
//    frame, after the status reached the page, whose pill is in that state;
//  - to the first moment the new pill is on the screen: the first frame of the indicator's area
//    in the X server's root window, read with XGetImage (colour planes only) over a connection
//    and thread of their own from just before the press, that is unlike what the area showed
//    before the press and unlike every frame it showed for the error before: a frame of an
//    earlier show brought back is not the pill on the screen. The root window holds what the
//    server shows: with no compositing manager, the server itself composites the indicator's
//    transparent window over it. So this time includes whatever the shell does before it paints,
//    such as waiting for a whole frame of the page rendered afresh; the first frame is the pill's
//    first faint pixels as it fades in. WebKit's own drawing keeps the error's pill under the new
//    one: its first new frame is the first that changes that picture.
// Then, with the pill showing "Listening…" and a voice level arriving every 33 ms as the
// microphone sends them through the program's own callback, it reads the CPU time that this
// process (the program's shell and main loop; the screen is not sampled then) and its web process
// spend over 5 s (utime + stime from /proc/PID/stat), and prints it per second.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/context.hpp"
#include "engine/engine.hpp"
#include "lib/callbacks.hpp"
#include "shell/app.hpp"
#include "shell/fresh_store.hpp"
#include "support/screen_frames.hpp"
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

// Runs the main loop for this long, blocking while it has nothing to do as the program's does,
// so that the CPU time read meanwhile is the program's own and not the benchmark's polling.
void idle_for(std::chrono::milliseconds time) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(
        static_cast<guint>(time.count()),
        +[](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
}

// Where the indicator sits on the screen, as the program places it.
std::optional<test::ScreenArea> indicator_area(const shell::Window& indicator) {
    auto monitor = indicator.primary_monitor();
    if (!monitor || !*monitor) return std::nullopt;
    auto position = windows::indicator_position(*monitor);
    if (!position) return std::nullopt;
    const double scale = (*monitor)->scale_factor;
    return test::ScreenArea{position->x, position->y,
                            static_cast<int>(std::lround(windows::kIndicator.width * scale)),
                            static_cast<int>(std::lround(windows::kIndicator.height * scale))};
}

// How far compositing may round a pixel, per channel.
constexpr int kTolerance = 12;

// Whether two frames of the same area show the same picture, the second maybe a row off (a view
// may stand a row above its window).
bool alike(const test::ScreenFrame& a, const test::ScreenFrame& b, int width) {
    const auto row = static_cast<std::size_t>(width) * 3;
    const auto rows = static_cast<int>(a.rgb.size() / row);
    for (int off = -1; off <= 1; ++off) {
        bool same = true;
        for (int y = std::max(0, -off); same && y < rows - std::max(0, off); ++y) {
            const std::uint8_t* p = a.rgb.data() + row * static_cast<std::size_t>(y);
            const std::uint8_t* q = b.rgb.data() + row * static_cast<std::size_t>(y + off);
            for (std::size_t i = 0; same && i < row; ++i)
                same = std::abs(p[i] - q[i]) <= kTolerance;
        }
        if (same) return true;
    }
    return false;
}

// Tells the first frame of a new status, as the watch reads the frames: unlike the first, what
// the area showed before the press, and unlike every frame of the show before.
struct NewStatus {
    std::vector<test::ScreenFrame> seen;
    int width;
    bool before_read = false;

    bool operator()(const test::ScreenFrame& frame) {
        if (!std::exchange(before_read, true)) {
            seen.push_back(frame);
            return false;
        }
        return std::none_of(seen.begin(), seen.end(),
                            [&](const test::ScreenFrame& s) { return alike(s, frame, width); });
    }
};

// The fields of /proc/PID/stat, numbered as proc(5) numbers them: [1] is the pid, [3] the state.
std::vector<std::string> stat_fields(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name may hold spaces and parentheses; the fields after it do not.
    const auto name_end = text.rfind(')');
    if (name_end == std::string::npos) return {};
    std::vector<std::string> fields{"", "", ""};  // [0] unused, the pid and the name skipped
    std::istringstream rest(text.substr(name_end + 1));
    for (std::string value; rest >> value;) fields.push_back(value);
    return fields;
}

// Seconds of CPU (user and system) that a process has used.
std::optional<double> cpu_seconds(pid_t pid) {
    const auto fields = stat_fields(pid);
    if (fields.size() <= 15) return std::nullopt;
    const double ticks = std::strtod(fields[14].c_str(), nullptr) +  // utime
                         std::strtod(fields[15].c_str(), nullptr);   // stime
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::optional<pid_t> parent_of(pid_t pid) {
    const auto fields = stat_fields(pid);
    if (fields.size() <= 4) return std::nullopt;
    return static_cast<pid_t>(std::atol(fields[4].c_str()));
}

// This process's web processes, however deep below it (a sandbox may stand between).
std::vector<pid_t> web_processes() {
    std::vector<pid_t> found;
    const pid_t self = getpid();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<pid_t>(std::atol(name.c_str()));
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string program;
        std::getline(cmdline, program, '\0');
        if (std::filesystem::path(program).filename() != "WebKitWebProcess") continue;
        for (auto up = parent_of(pid); up && *up > 1; up = parent_of(*up)) {
            if (*up == self) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

struct Cost {
    double program;  // ms of CPU per second
    double web;
};

constexpr auto kCostWindow = 5s;

// CPU per second while the pill shows "Listening…" and a voice level arrives every 33 ms.
std::optional<Cost> listening_cost(const shell::AppHandle& app) {
    windows::update_indicator(app, Status::listening());
    idle_for(1s);  // the pill has come in
    struct Levels {
        const shell::AppHandle* app;
        int tick = 0;
    } levels{&app};
    // Levels that keep the beak moving, as a voice does.
    const guint source = g_timeout_add(
        static_cast<guint>(kLevelInterval.count()),
        +[](gpointer data) -> gboolean {
            auto* levels = static_cast<Levels*>(data);
            const double level = 0.5 + 0.45 * std::sin(0.7 * levels->tick++);
            emit_voice_level(*levels->app, static_cast<float>(level));
            return G_SOURCE_CONTINUE;
        },
        &levels);
    idle_for(500ms);
    const std::vector<pid_t> web = web_processes();
    auto used = [&] {
        Cost total{cpu_seconds(getpid()).value_or(0), 0};
        for (pid_t pid : web) total.web += cpu_seconds(pid).value_or(0);
        return total;
    };
    const Cost before = used();
    const auto begun = std::chrono::steady_clock::now();
    idle_for(kCostWindow);
    const Cost after = used();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    g_source_remove(source);
    windows::update_indicator(app, Status::idle());
    idle_for(300ms);
    if (web.empty()) return std::nullopt;
    return Cost{(after.program - before.program) * 1000 / seconds,
                (after.web - before.web) * 1000 / seconds};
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

struct Shown {
    std::optional<double> frame;   // ms from the status to the page's first frame
    std::optional<double> screen;  // ms from the status to the new pill's first frame on the screen
};

// A press that ends in an error, the pill wider than "Listening…", shown until it is still, then
// hidden; gives every frame the screen showed for it.
std::vector<test::ScreenFrame> show_error(const shell::AppHandle& app, WebKitWebView* view,
                                          test::ScreenFrames& screen) {
    screen.start();
    windows::update_indicator(app, Status::error("Could not reach the server. Check your "
                                                 "connection."));
    test::pump_until(
        [&] {
            auto state =
                test::run_js(view, "return document.querySelector('.pill')?.dataset.state;");
            return state && *state == "\"error\"";
        },
        90s);
    idle_for(700ms);  // its entrance is over
    screen.stop();
    windows::update_indicator(app, Status::idle());
    idle_for(300ms);
    return screen.frames();
}

// One press of "Listening…" after a show whose frames were `earlier` (none when the pill was never
// shown): the probe's handler runs after the page's own, so by its animation frames the page has
// taken the status; it notes the first frame whose pill shows "listening".
Shown press(const shell::AppHandle& app, WebKitWebView* view, test::ScreenFrames& screen,
            std::vector<test::ScreenFrame> earlier) {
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
    if (!armed) return {};
    screen.start(NewStatus{std::move(earlier), screen.area().width});
    const double t0 = now_ms();
    const auto t0_steady = std::chrono::steady_clock::now();
    windows::update_indicator(app, Status::listening());
    std::optional<double> frame;
    test::pump_until(
        [&] {
            if (!frame) frame = number(test::run_js(view, "return window.benchFrame;"));
            return frame.has_value() && screen.enough();
        },
        90s);
    screen.stop();
    windows::update_indicator(app, Status::idle());
    Shown shown;
    if (frame) shown.frame = *frame - t0;
    if (screen.enough()) {
        shown.screen =
            std::chrono::duration<double, std::milli>(screen.frames().back().at - t0_steady)
                .count();
    }
    return shown;
}

struct Figures {
    std::vector<double> frame;
    std::vector<double> screen;

    void add(const Shown& shown) {
        if (shown.frame) frame.push_back(*shown.frame);
        if (shown.screen) screen.push_back(*shown.screen);
    }
};

// The figures of one way of drawing the transparent indicator.
struct Drawing {
    Figures after_start, after_idle, next;
    std::vector<double> program_cost, web_cost, total_cost;
};

// One round: an application with its indicator, three presses and the cost of an animated pill.
// False when the round could not run at all.
bool run_round(Drawing& drawing, int idle_seconds, double& sample_interval) {
    std::optional<shell::App> app;
    {
        shell::Builder builder;
        auto built = builder.build(config::generate_context());
        if (!built) {
            std::fprintf(stderr, "cannot start: %s\n", built.error().c_str());
            return false;
        }
        app.emplace(std::move(*built));
    }
    const auto handle = app->handle();
    auto indicator = windows::create_indicator(handle);
    if (!indicator) {
        std::fprintf(stderr, "cannot make the indicator: %s\n", indicator.error().c_str());
        return false;
    }
    windows::position_indicator(*indicator);
    const auto area = indicator_area(*indicator);
    if (!area) {
        std::fprintf(stderr, "no primary monitor to place the indicator on\n");
        return false;
    }
    test::ScreenFrames screen(*area);
    if (!screen.ok()) {
        std::fprintf(stderr, "cannot read the screen of the X server: %s\n",
                     screen.error().c_str());
        return false;
    }
    WebKitWebView* view = indicator->native_view();
    if (!page_ready(view)) {
        std::fprintf(stderr, "the indicator's page did not load\n");
        return false;
    }
    drawing.after_start.add(press(handle, view, screen, {}));
    idle_for(300ms);
    drawing.next.add(press(handle, view, screen, show_error(handle, view, screen)));
    idle_for(300ms);
    auto error = show_error(handle, view, screen);
    idle_for(std::chrono::seconds(idle_seconds));
    drawing.after_idle.add(press(handle, view, screen, std::move(error)));
    if (auto cost = listening_cost(handle)) {
        drawing.program_cost.push_back(cost->program);
        drawing.web_cost.push_back(cost->web);
        drawing.total_cost.push_back(cost->program + cost->web);
    }
    sample_interval = std::max(sample_interval, screen.read_interval_ms());
    app.reset();
    test::pump_pending();
    return true;
}

void print(const Drawing& d, int idle_seconds, double sample_interval) {
    const std::string idle_case =
        fmt::format("first press after {} s hidden (long idle):", idle_seconds);
    auto cases = [&](std::vector<double> Figures::*figure) {
        fmt::print("  first press after start-up (never shown):   {}\n",
                   summary(d.after_start.*figure));
        fmt::print("  {} {}\n", idle_case, summary(d.after_idle.*figure));
        fmt::print("  next press, an error shown a moment before: {}\n", summary(d.next.*figure));
    };
    fmt::print("press to the pill's first frame, the indicator made hidden at start-up\n");
    cases(&Figures::frame);
    fmt::print(
        "press to the new pill on the screen: the first frame of the indicator's area in the X "
        "server's root window\n  unlike the area before the press and unlike every frame of the "
        "error shown before it\n  (its transparent window as the server itself composites it, no "
        "compositing manager; read about every {:.1f} ms)\n",
        sample_interval);
    cases(&Figures::screen);
    fmt::print(
        "CPU time per second while the pill shows \"Listening…\" with a voice level every {} ms, "
        "over {} s\n  (utime + stime from /proc/PID/stat of this process and its web process)\n",
        kLevelInterval.count(), std::chrono::seconds(kCostWindow).count());
    if (d.total_cost.empty()) {
        fmt::print("  no figure: no web process found\n");
    } else {
        fmt::print("  median {:.0f} ms: program {:.0f}, its web process {:.0f} ({} rounds)\n",
                   median(d.total_cost), median(d.program_cost), median(d.web_cost),
                   d.total_cost.size());
    }
}

std::string ratio(const std::vector<double>& ours, const std::vector<double>& webkit) {
    if (ours.empty() || webkit.empty() || median(webkit) <= 0) return "none";
    return fmt::format("{:.2f}", median(ours) / median(webkit));
}

std::string medians(const std::vector<double>& ours, const std::vector<double>& webkit) {
    auto one = [](const std::vector<double>& v) {
        return v.empty() ? std::string("none") : fmt::format("{:.1f}", median(v));
    };
    return one(ours) + "/" + one(webkit);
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
    // The program's drawing and WebKit's own, round by round in turn, so that both meet the
    // same state of the machine.
    Drawing ours, webkit;
    double sample_interval = 0;
    for (int i = 0; i < rounds; ++i) {
        for (Drawing* drawing : {&ours, &webkit}) {
            shell::detail::set_fresh_stores(drawing == &ours);
            if (!run_round(*drawing, idle_seconds, sample_interval)) return 1;
        }
    }
    shell::detail::set_fresh_stores(true);
    fmt::print(
        "== the program's drawing (WebKit's own, a fresh store where an update is not "
        "opaque)\n");
    print(ours, idle_seconds, sample_interval);
    fmt::print("== WebKit's own drawing, as it leaves a transparent view (not clean)\n");
    print(webkit, idle_seconds, sample_interval);
    fmt::print(
        "ratios to WebKit's own drawing: screen first {}, screen idle {}, screen next {}, "
        "cpu {}; ms ours/WebKit's: first {}, idle {}, next {}\n",
        ratio(ours.after_start.screen, webkit.after_start.screen),
        ratio(ours.after_idle.screen, webkit.after_idle.screen),
        ratio(ours.next.screen, webkit.next.screen), ratio(ours.total_cost, webkit.total_cost),
        medians(ours.after_start.screen, webkit.after_start.screen),
        medians(ours.after_idle.screen, webkit.after_idle.screen),
        medians(ours.next.screen, webkit.next.screen));
    return 0;
}
