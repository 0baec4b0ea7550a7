#include "windows/windows.hpp"

#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

#include "common/json_text.hpp"
#include "common/log.hpp"
#include "lib/app_state.hpp"

namespace tirva::windows {
namespace {

std::int32_t saturate(double value) {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace

std::atomic<std::uint64_t> indicator_error_generation{0};

std::optional<shell::Window> get_window(const shell::AppHandle& app, std::string_view label) {
    return app.get_window(label);
}

void show_window(const shell::AppHandle& app, std::string_view label, std::string_view title,
                 double width, double height) {
    if (auto window = get_window(app, label)) {
        (void)window->unminimize();
        (void)window->show();
        (void)window->set_focus();
        return;
    }
    shell::WindowOptions options;
    options.label = std::string(label);
    options.title = std::string(title);
    options.url = "index.html";
    options.width = width;
    options.height = height;
    options.resizable = false;
    options.centered = true;
    if (auto made = app.create_window(options); !made) {
        log::error(kWindowsLog, "cannot open the {} window: {}", label, made.error());
    }
}

shell::WindowOptions indicator_window_options() {
    shell::WindowOptions options;
    options.label = std::string(kIndicator.label);
    options.title = std::string(kIndicator.title);
    options.url = "index.html";
    options.width = kIndicator.width;
    options.height = kIndicator.height;
    options.visible = false;
    options.transparent = true;
    options.decorated = false;
    options.always_on_top = true;
    options.focused = false;
    options.focusable = false;
    options.all_workspaces = true;
    options.skip_taskbar = true;
    options.resizable = true;
    options.centered = false;
    return options;
}

std::expected<shell::Window, std::string> create_indicator(const shell::AppHandle& app) {
    return app.create_window(indicator_window_options());
}

std::optional<Position> indicator_position(const std::optional<shell::Monitor>& primary) {
    if (!primary) return std::nullopt;
    const double W = static_cast<double>(primary->width);
    const double H = static_cast<double>(primary->height);
    const double X = static_cast<double>(primary->x);
    const double Y = static_cast<double>(primary->y);
    const double s = primary->scale_factor;
    // The order of these operations decides the last bit of the result; keep it.
    const double x = std::round(((W + (-480.0 * s)) * 0.5) + X);
    const double y = std::round(((H + Y) + (-96.0 * s)) + (-62.0 * s));
    return Position{saturate(x), saturate(y)};
}

void position_indicator(const shell::Window& indicator) {
    auto monitor = indicator.primary_monitor();
    if (!monitor) return;
    if (auto position = indicator_position(*monitor)) {
        (void)indicator.set_position(position->x, position->y);
    }
}

void show_indicator(const shell::Window& indicator) {
    position_indicator(indicator);
    (void)indicator.show();
    (void)indicator.set_ignore_cursor_events(true);
}

void update_indicator(const shell::AppHandle& app, Status status) {
    auto indicator = get_window(app, kIndicator.label);
    if (indicator) {
        switch (status.kind) {
            case Status::Kind::Listening:
            case Status::Kind::Transcribing:
                show_indicator(*indicator);
                break;
            case Status::Kind::Idle:
                (void)indicator->hide();
                break;
            case Status::Kind::Error: {
                show_indicator(*indicator);
                const std::uint64_t generation = indicator_error_generation.fetch_add(1) + 1;
                try {
                    std::thread(hide_indicator_after_error, HideTimer{app, *indicator, generation})
                        .detach();
                } catch (const std::system_error& e) {
                    // The pill then stays until the next status; nothing else depends on it.
                    log::warn(kWindowsLog, "cannot start the indicator's hide timer: {}", e.what());
                }
                break;
            }
        }
    }
    std::string payload;
    serialize_status(status, payload);
    (void)app.emit("status", std::move(payload));
    // After the event, so that the pill is drawn afresh in its new state, never from the frames
    // of an earlier one.
    if (indicator && status.kind != Status::Kind::Idle) (void)indicator->refresh();
}

void status_callback(const shell::AppHandle& app, Status status) {
    update_indicator(app, std::move(status));
}

void hide_indicator_after_error(HideTimer timer) {
    std::this_thread::sleep_for(kErrorHideDelay);  // resumes after signals for the time left
    auto state = timer.app.try_state<AppState>();
    if (!state || !state->engine) return;
    const Status status = state->engine->current_state();
    if (status.kind == Status::Kind::Error &&
        indicator_error_generation.load() == timer.generation) {
        (void)timer.window.hide();
    }
}

void serialize_status(const Status& status, std::string& out) {
    switch (status.kind) {
        case Status::Kind::Idle:
            out += R"({"state":"idle"})";
            break;
        case Status::Kind::Listening:
            out += R"({"state":"listening"})";
            break;
        case Status::Kind::Transcribing:
            out += R"({"state":"transcribing"})";
            break;
        case Status::Kind::Error:
            out += R"({"state":"error","message":)";
            out += json_string(status.message);
            out += '}';
            break;
    }
}

}  // namespace tirva::windows
