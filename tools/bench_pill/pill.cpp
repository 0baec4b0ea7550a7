// How soon the status pill shows after a press, and what the pill costs while it animates, in the
// program's real indicator window and page. Each round starts an application and makes the
// indicator as the setup step does (hidden, placed, its page loading at once), then times:
//  - the first press after start-up: the pill has never been shown, its page loaded hidden;
//  - the first press after a long idle: the pill stayed hidden for --idle seconds (default 60);
//  - a press right after another: the pill was shown a moment before.
// Each press gives two times from the status that the engine publishes on a press:
//  - to the first frame that the indicator's page draws with the pill in that state, on the
//    page's own clock (performance.timeOrigin + now(), the same wall clock): the first animation
//    frame, after the status reached the page, whose pill is in that state;
//  - to the first moment the pill is on the screen: the first change of the indicator's area in
//    the X server's root window, read with XGetImage (colour planes only) over a connection and
//    thread of their own that sample the area from just before the press until it changes. The
//    root window holds what the server shows: with no compositing manager, the server itself
//    composites the indicator's transparent window over it. So this time includes whatever the
//    shell does before it paints, such as asking the page for a snapshot; the first change is the
//    pill's first faint pixels as it fades in. It can come before the page's frame, since a
//    snapshot renders the page as it stands without waiting for an animation frame.
// Then, with the pill showing "Listening…" and a voice level arriving every 33 ms as the
// microphone sends them through the program's own callback, it reads the CPU time that this
// process (the program's shell and main loop; the screen is not sampled then) and its web process
// spend over 5 s (utime + stime from /proc/PID/stat), and prints it per second.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "config/context.hpp"
#include "engine/engine.hpp"
#include "lib/callbacks.hpp"
#include "shell/app.hpp"
#include "shell/fresh_store.hpp"
#include "support/shell_harness.hpp"
#include "windows/windows.hpp"

// Last, since Xlib defines names (Status among them) that the program's headers use.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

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

struct Area {
    int x;
    int y;
    int width;
    int height;
};

// Where the indicator sits on the screen, as the program places it.
std::optional<Area> indicator_area(const shell::Window& indicator) {
    auto monitor = indicator.primary_monitor();
    if (!monitor || !*monitor) return std::nullopt;
    auto position = windows::indicator_position(*monitor);
    if (!position) return std::nullopt;
    const double scale = (*monitor)->scale_factor;
    return Area{position->x, position->y,
                static_cast<int>(std::lround(windows::kIndicator.width * scale)),
                static_cast<int>(std::lround(windows::kIndicator.height * scale))};
}

// Samples an area of the X server's root window, on a thread and a connection of its own (GDK's
// belongs to the main thread), until the area differs from what it held when `start` was called.
// The root window holds what the server shows, windows of another depth composited over it.
class ScreenWatch {
  public:
    explicit ScreenWatch(Area area) : area_(area), display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        // A request for pixels off the screen would end the process from Xlib's error handler.
        const int screen = DefaultScreen(display_);
        area_.x = std::clamp(area_.x, 0, DisplayWidth(display_, screen) - 1);
        area_.y = std::clamp(area_.y, 0, DisplayHeight(display_, screen) - 1);
        area_.width = std::min(area_.width, DisplayWidth(display_, screen) - area_.x);
        area_.height = std::min(area_.height, DisplayHeight(display_, screen) - area_.y);
        const Visual* visual = DefaultVisual(display_, screen);
        colour_planes_ = visual->red_mask | visual->green_mask | visual->blue_mask;
    }
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;
    ~ScreenWatch() {
        stop();
        if (display_) XCloseDisplay(display_);
    }

    bool ok() const { return display_ != nullptr && area_.width > 0 && area_.height > 0; }

    void start() {
        stop();
        changed_ = -1;
        baseline_ = grab();
        thread_ = std::thread([this] { watch(); });
    }

    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        done_ = false;
    }

    // The wall-clock time at which a sample first showed the area changed.
    std::optional<double> changed() const {
        const double at = changed_.load();
        if (at < 0) return std::nullopt;
        return at;
    }

    // The mean time between two samples over every watch so far.
    double sample_interval_ms() const { return samples_ > 0 ? sampling_ms_ / samples_ : 0; }

  private:
    std::vector<char> grab() {
        std::vector<char> pixels;
        // Only the colour's planes: the server may keep a window's alpha in the others.
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), area_.x, area_.y,
                                  static_cast<unsigned>(area_.width),
                                  static_cast<unsigned>(area_.height), colour_planes_, ZPixmap);
        if (!image) return pixels;
        // Only the pixels count, not the padding at the end of each row.
        const auto row = static_cast<std::size_t>(image->width) * image->bits_per_pixel / 8;
        pixels.resize(row * static_cast<std::size_t>(image->height));
        for (int y = 0; y < image->height; ++y) {
            std::memcpy(pixels.data() + row * static_cast<std::size_t>(y),
                        image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line, row);
        }
        XDestroyImage(image);
        return pixels;
    }

    void watch() {
        const double begun = now_ms();
        double last = begun;
        long samples = 0;
        while (!done_) {
            const bool differs = grab() != baseline_;
            last = now_ms();
            ++samples;
            if (differs) {
                changed_ = last;
                break;
            }
            // A pause between samples leaves the server free for the program's own requests.
            std::this_thread::sleep_for(1ms);
        }
        samples_ += samples;
        sampling_ms_ += last - begun;
    }

    Area area_;
    Display* display_;
    unsigned long colour_planes_ = AllPlanes;
    std::vector<char> baseline_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<double> changed_{-1};
    long samples_ = 0;  // both written by the watching thread only, read after it has joined
    double sampling_ms_ = 0;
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
    std::optional<double> screen;  // ms from the status to the pill's first pixels on the screen
};

// One press: the probe's handler runs after the page's own, so by its animation frames the page
// has taken the status; it notes the first frame whose pill shows "listening".
Shown press(const shell::AppHandle& app, WebKitWebView* view, ScreenWatch& screen) {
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
    screen.start();
    const double t0 = now_ms();
    windows::update_indicator(app, Status::listening());
    std::optional<double> frame;
    test::pump_until(
        [&] {
            if (!frame) frame = number(test::run_js(view, "return window.benchFrame;"));
            return frame.has_value() && screen.changed().has_value();
        },
        90s);
    screen.stop();
    windows::update_indicator(app, Status::idle());
    Shown shown;
    if (frame) shown.frame = *frame - t0;
    if (auto changed = screen.changed()) shown.screen = *changed - t0;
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
    ScreenWatch screen(*area);
    if (!screen.ok()) {
        std::fprintf(stderr, "cannot read the screen of the X server\n");
        return false;
    }
    WebKitWebView* view = indicator->native_view();
    if (!page_ready(view)) {
        std::fprintf(stderr, "the indicator's page did not load\n");
        return false;
    }
    drawing.after_start.add(press(handle, view, screen));
    idle_for(300ms);
    drawing.next.add(press(handle, view, screen));
    idle_for(std::chrono::seconds(idle_seconds));
    drawing.after_idle.add(press(handle, view, screen));
    if (auto cost = listening_cost(handle)) {
        drawing.program_cost.push_back(cost->program);
        drawing.web_cost.push_back(cost->web);
        drawing.total_cost.push_back(cost->program + cost->web);
    }
    sample_interval = std::max(sample_interval, screen.sample_interval_ms());
    app.reset();
    test::pump_pending();
    return true;
}

void print(const Drawing& d, int idle_seconds, double sample_interval) {
    const std::string idle_case =
        fmt::format("first press after {} s hidden (long idle):", idle_seconds);
    auto cases = [&](std::vector<double> Figures::*figure) {
        fmt::print("  first press after start-up (never shown):  {}\n",
                   summary(d.after_start.*figure));
        fmt::print("  {} {}\n", idle_case, summary(d.after_idle.*figure));
        fmt::print("  next press, shown a moment before:         {}\n", summary(d.next.*figure));
    };
    fmt::print("press to the pill's first frame, the indicator made hidden at start-up\n");
    cases(&Figures::frame);
    fmt::print(
        "press to the pill on the screen: the first change of the indicator's area in the X "
        "server's root window\n  (its transparent window as the server itself composites it, no "
        "compositing manager; sampled about every {:.1f} ms)\n",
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
        "cpu {}\n",
        ratio(ours.after_start.screen, webkit.after_start.screen),
        ratio(ours.after_idle.screen, webkit.after_idle.screen),
        ratio(ours.next.screen, webkit.next.screen), ratio(ours.total_cost, webkit.total_cost));
    return 0;
}
