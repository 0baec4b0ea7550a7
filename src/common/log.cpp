/*
 * Filters log messages by target and level and sends those that pass to standard error. The
 * filter, the logger and the registered captures sit in one process-wide object behind a mutex,
 * set up from the environment by init or by the first call that needs it. A message goes to the
 * captures before the filter is asked, so they also see lines the filter hides. The logger is then
 * called outside the lock, through a shared pointer that keeps it alive if init replaces it
 * meanwhile. Locks are taken in one order: the global mutex, then a capture's own.
 */
#include "common/log.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace tirva::log {
namespace {

// Ignores case, so "WARN" gives 2. The numbers match the values of Level, with 0 below Error so
// that "off" lets nothing through.
std::optional<int> parse_level(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "off") return 0;
    if (lower == "error") return 1;
    if (lower == "warn") return 2;
    if (lower == "info") return 3;
    if (lower == "debug") return 4;
    if (lower == "trace") return 5;
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// What follows the prefix must be empty or start with "::", so "tirva_lib" covers
// "tirva_lib::engine" but not "tirva_library".
bool target_matches(std::string_view target, std::string_view prefix) {
    if (!target.starts_with(prefix)) return false;
    return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

// Upper-case level names in spdlog's line layout.
class LevelFlag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        std::string_view name;
        switch (msg.level) {
            case spdlog::level::err:
                name = "ERROR";
                break;
            case spdlog::level::warn:
                // The blank pads the name to five characters, which keeps the targets aligned.
                name = "WARN ";
                break;
            case spdlog::level::info:
                name = "INFO ";
                break;
            case spdlog::level::debug:
                name = "DEBUG";
                break;
            // Of the levels to_spdlog yields, only trace gets here.
            default:
                name = "TRACE";
                break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    // The flag has no state, so a fresh object is a full copy.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelFlag>();
    }
};

struct Global {
    // Guards every field below.
    std::mutex mutex;
    bool initialised = false;
    Filter filter = Filter::parse(kDefaultFilter);
    // Null until init_locked has run, so users of it check initialised first.
    std::shared_ptr<spdlog::logger> logger;
    // Not owned: a Capture adds itself when built and removes itself when destroyed.
    std::vector<Capture*> captures;
};

Global& global() {
    static Global* g = new Global();  // never destroyed: threads may log during exit
    return *g;
}

// The caller holds g.mutex. A second run replaces both filter and logger, while the captures stay
// registered.
void init_locked(Global& g) {
    const char* filter = std::getenv("TIRVA_LOG");
    // Unset and empty differ: unset takes the default filter, while an empty value goes through
    // parse and ends up passing errors only.
    g.filter = Filter::parse(filter ? std::string_view(filter) : kDefaultFilter);

    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    const char* style = std::getenv("TIRVA_LOG_STYLE");
    std::string_view s = style ? style : "";
    if (s == "always") {
        sink->set_color_mode(spdlog::color_mode::always);
    } else if (s == "never") {
        sink->set_color_mode(spdlog::color_mode::never);
    } else {
        sink->set_color_mode(isatty(STDERR_FILENO) ? spdlog::color_mode::always
                                                   : spdlog::color_mode::never);
    }
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc,
                                                                 spdlog::details::os::default_eol);
    // The bracket opened here is closed by the format string in write, so a line reads on as "Z
    // WARN  tirva_lib] text". The two must be changed together.
    formatter->add_flag<LevelFlag>('*').set_pattern("[%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %v");
    sink->set_formatter(std::move(formatter));
    g.logger = std::make_shared<spdlog::logger>("tirva", std::move(sink));
    // The logger itself lets everything through, because the choice depends on the target and
    // Filter has already made it.
    g.logger->set_level(spdlog::level::trace);
    g.logger->flush_on(spdlog::level::trace);
    g.initialised = true;
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Error:
            return spdlog::level::err;
        case Level::Warn:
            return spdlog::level::warn;
        case Level::Info:
            return spdlog::level::info;
        case Level::Debug:
            return spdlog::level::debug;
        case Level::Trace:
            return spdlog::level::trace;
    }
    return spdlog::level::info;
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error:
            return "error";
        case Level::Warn:
            return "warn";
        case Level::Info:
            return "info";
        case Level::Debug:
            return "debug";
        case Level::Trace:
            return "trace";
    }
    return "?";
}

// Takes the text apart at commas. "warn,tirva_lib=debug" sets default_level_ to 2 and adds the
// directive ("tirva_lib", 4).
Filter Filter::parse(std::string_view text) {
    Filter f;
    while (!text.empty()) {
        auto comma = text.find(',');
        std::string_view part = trim(text.substr(0, comma));
        // After the last part there is no comma, and the emptied text ends the loop.
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (part.empty()) continue;
        auto eq = part.find('=');
        if (eq == std::string_view::npos) {
            if (auto level = parse_level(part)) {
                // Of several bare levels, the last one counts.
                f.default_level_ = *level;
            } else {
                // A bare name enables everything for that target.
                f.directives_.emplace_back(std::string(part), 5);
            }
            continue;
        }
        std::string_view target = trim(part.substr(0, eq));
        auto level = parse_level(trim(part.substr(eq + 1)));
        if (target.empty() || !level) continue;
        f.directives_.emplace_back(std::string(target), *level);
    }
    // Reached when the text was empty or held only malformed parts. "off" does not get here, since
    // it sets default_level_ to 0, which still counts as set.
    if (f.directives_.empty() && !f.default_level_) f.default_level_ = 1;
    return f;
}

bool Filter::allows(std::string_view target, Level level) const {
    // With directives but no bare level, a target that matches none of them is silent.
    int limit = default_level_.value_or(0);
    std::size_t best = 0;
    bool matched = false;
    for (const auto& [prefix, lvl] : directives_) {
        // The longest prefix wins whatever the order, and of two equal ones the later. With
        // "tirva_lib=info,tirva_lib::engine=debug" the target "tirva_lib::engine" ends with limit
        // 4, so debug passes and trace (5) does not.
        if (target_matches(target, prefix) && (!matched || prefix.size() >= best)) {
            matched = true;
            best = prefix.size();
            limit = lvl;
        }
    }
    return static_cast<int>(level) <= limit;
}

void init() {
    auto& g = global();
    std::lock_guard lock(g.mutex);
    init_locked(g);
}

bool enabled(std::string_view target, Level level) {
    auto& g = global();
    std::lock_guard lock(g.mutex);
    // A capture wants the lines the filter would hide, so a caller that asks first must not skip
    // building them.
    if (!g.captures.empty()) return true;
    if (!g.initialised) init_locked(g);
    return g.filter.allows(target, level);
}

void write(std::string_view target, Level level, std::string_view message) {
    auto& g = global();
    std::shared_ptr<spdlog::logger> logger;
    {
        std::lock_guard lock(g.mutex);
        for (Capture* c : g.captures)
            c->add(Record{std::string(target), level, std::string(message)});
        if (!g.initialised) init_locked(g);
        if (!g.filter.allows(target, level)) return;
        // Copying the pointer lets the lock go before the output, so a slow standard error does
        // not hold up threads that only need the filter.
        logger = g.logger;
    }
    // Target and message are arguments, not format text, so braces in them are printed as they
    // are.
    logger->log(to_spdlog(level), "{}] {}", target, message);
}

void fatal(std::string_view what, std::string_view detail) {
    const std::string line =
        detail.empty() ? std::string(what) : fmt::format("{}: {}", what, detail);
    bool logged;
    {
        auto& g = global();
        std::lock_guard lock(g.mutex);
        if (!g.initialised) init_locked(g);
        // Asks the filter the same question write will ask, to know whether the line below is
        // still needed.
        logged = g.filter.allows("tirva_lib", Level::Error);
    }
    write("tirva_lib", Level::Error, line);
    // The reason for the stop reaches standard error once: as a log line, or plainly when the
    // filter hides the program's errors.
    if (!logged) std::fprintf(stderr, "%s\n", line.c_str());
    // _Exit neither flushes streams nor runs destructors or exit handlers, so the flush has to
    // come first.
    std::fflush(stderr);
    std::_Exit(101);
}

struct Capture::State {
    mutable std::mutex mutex;
    std::vector<Record> records;
};

Capture::Capture() : state_(new State()) {
    auto& g = global();
    std::lock_guard lock(g.mutex);
    g.captures.push_back(this);
}

// Unregisters under the global lock before the state is deleted. Since write calls add while
// holding that lock, no add can still be using the state afterwards.
Capture::~Capture() {
    {
        auto& g = global();
        std::lock_guard lock(g.mutex);
        std::erase(g.captures, this);
    }
    delete state_;
}

void Capture::add(Record record) {
    std::lock_guard lock(state_->mutex);
    state_->records.push_back(std::move(record));
}

// Hands out a copy, so the caller can go through it while other threads go on logging.
std::vector<Record> Capture::records() const {
    std::lock_guard lock(state_->mutex);
    return state_->records;
}

std::size_t Capture::count(std::string_view target, Level level, std::string_view message) const {
    std::lock_guard lock(state_->mutex);
    return std::ranges::count_if(state_->records, [&](const Record& r) {
        return r.target == target && r.level == level && r.message == message;
    });
}

bool Capture::contains(std::string_view target, Level level, std::string_view message) const {
    return count(target, level, message) > 0;
}

void Capture::clear() {
    std::lock_guard lock(state_->mutex);
    state_->records.clear();
}

}  // namespace tirva::log
