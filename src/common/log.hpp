// Logging facade: every module logs through here with a target of its own ("tirva_lib::engine").
// Lines go to standard error through spdlog; which lines pass is decided by a filter read from
// TIRVA_LOG (default "tirva_lib=info"): comma-separated directives "target=level" that match the
// target and its "::" children, the longest match winning, and a bare "level" for everything else.
// TIRVA_LOG_STYLE chooses colour: "always", "never", otherwise only on a terminal.
// Thread-safe; `init` may be called again to re-read the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tirva::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);

class Filter {
  public:
    // Parses a filter text; unknown or malformed directives are ignored. A text without any
    // directive passes errors only.
    static Filter parse(std::string_view text);
    bool allows(std::string_view target, Level level) const;

  private:
    // 0 means "off".
    std::vector<std::pair<std::string, int>> directives_;
    std::optional<int> default_level_;
};

inline constexpr std::string_view kDefaultFilter = "tirva_lib=info";

// Installs the stderr logger from TIRVA_LOG and TIRVA_LOG_STYLE.
void init();
bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view message);

template <class... A>
void emit(std::string_view target, Level level, fmt::format_string<A...> format, A&&... args) {
    write(target, level, fmt::format(format, std::forward<A>(args)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> format, A&&... args) {
    emit(target, Level::Error, format, std::forward<A>(args)...);
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> format, A&&... args) {
    emit(target, Level::Warn, format, std::forward<A>(args)...);
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> format, A&&... args) {
    emit(target, Level::Info, format, std::forward<A>(args)...);
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> format, A&&... args) {
    emit(target, Level::Debug, format, std::forward<A>(args)...);
}

// Stops the program after a failure it cannot go on from: writes "{what}: {detail}" (or just
// `what`) once on standard error, as an error line of `tirva_lib` or, when the filter hides
// that, as a plain line, and ends the process with status 101.
[[noreturn]] void fatal(std::string_view what, std::string_view detail = {});

// Records every line written while it lives, whatever the filter says. For tests.
struct Record {
    std::string target;
    Level level;
    std::string message;
};

class Capture {
  public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Record> records() const;
    // Whether a line with exactly this target, level and message was written.
    bool contains(std::string_view target, Level level, std::string_view message) const;
    std::size_t count(std::string_view target, Level level, std::string_view message) const;
    void clear();

  private:
    friend void write(std::string_view, Level, std::string_view);
    void add(Record record);
    struct State;
    State* state_;
};

}  // namespace tirva::log
