// The program's three windows and the status pill "indicator": the window table, opening the
// settings and onboarding windows on demand, placing, showing and hiding the indicator, the
// timer that hides an error after 3.5 s, and the JSON form of a status.
//
// Threads: any. Window creation waits for the main thread unless called there; window requests
// are posted and not waited for. `update_indicator` runs under the engine's state lock and may
// wait for the main thread's monitor answer, so nothing on the main thread takes that lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.hpp"
#include "shell/app.hpp"

namespace tirva::windows {

inline constexpr std::string_view kWindowsLog = "tirva_lib::windows";

struct WindowRow {
    std::string_view label;
    std::string_view title;
    double width;
    double height;
};
inline constexpr WindowRow kSettings{"settings", "Tirva Settings", 460, 590};
inline constexpr WindowRow kOnboarding{"onboarding", "Welcome to Tirva", 520, 490};
inline constexpr WindowRow kIndicator{"indicator", "Tirva", 480, 96};

inline constexpr std::chrono::nanoseconds kErrorHideDelay =
    std::chrono::seconds(3) + std::chrono::nanoseconds(500'000'000);

// Counts the errors the indicator has shown; each hide timer remembers its own value.
extern std::atomic<std::uint64_t> indicator_error_generation;

// Brings the window to the front, creating it (centred, not resizable) when it is not open.
void show_window(const shell::AppHandle& app, std::string_view label, std::string_view title,
                 double width, double height);
std::optional<shell::Window> get_window(const shell::AppHandle& app, std::string_view label);

// The indicator's window options: hidden, transparent, undecorated, on top, never focused.
shell::WindowOptions indicator_window_options();
// Creates the hidden indicator window with its options (not placed). The setup step makes it
// once; it is never closed or made again.
std::expected<shell::Window, std::string> create_indicator(const shell::AppHandle& app);

struct Position {
    std::int32_t x;
    std::int32_t y;
    bool operator==(const Position&) const = default;
};
// Where the pill goes on this primary monitor; nothing without one.
std::optional<Position> indicator_position(const std::optional<shell::Monitor>& primary);

void position_indicator(const shell::Window& indicator);
void show_indicator(const shell::Window& indicator);
void update_indicator(const shell::AppHandle& app, Status status);
void status_callback(const shell::AppHandle& app, Status status);

struct HideTimer {
    shell::AppHandle app;
    shell::Window window;
    std::uint64_t generation;
};
void hide_indicator_after_error(HideTimer timer);

// Appends the compact JSON object of the status to `out`.
void serialize_status(const Status& status, std::string& out);

}  // namespace tirva::windows
