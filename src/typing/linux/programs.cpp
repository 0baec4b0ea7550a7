/*
 * Looks for programs on PATH and runs one to its end, turning its wait status into success or a
 * failure with a reason. Finding and running are separate: run_and_wait makes its own lookup, so a
 * program that was found can still fail to start. Callers rely on the started flag to tell whether
 * a failed run may have had effects.
 */
#include "typing/linux/programs.hpp"

#include <sys/wait.h>

#include <cstdlib>
#include <system_error>

#include "common/log.hpp"
#include "common/user_program.hpp"
#include "typing/linux/virtual_keyboard.hpp"

namespace tirva {
namespace {

std::string system_text(int error) {
    return std::system_category().message(error);
}

// Needs at least one element in argv, as the messages name argv[0]. Only a normal exit with status
// 0 is success.
std::expected<void, ProgramFailure> spawn_and_wait(const std::vector<std::string>& argv) {
    auto ran = run_user_program(argv, ProgramLookup::Path);
    if (!ran) {
        return std::unexpected(ProgramFailure{.started = ran.error().started,
                                              .reason = system_text(ran.error().error)});
    }
    const int status = *ran;
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0) return {};
        return std::unexpected(ProgramFailure{
            .started = true,
            .reason = fmt::format("{} exited with status {}", argv[0], WEXITSTATUS(status))});
    }
    return std::unexpected(
        ProgramFailure{.started = true,
                       .reason = fmt::format("{} ended by signal {}", argv[0], WTERMSIG(status))});
}

}  // namespace

// Splits PATH at the colons: "/usr/bin::/opt" gives "/usr/bin", an empty entry and "/opt". An
// unset PATH finds nothing, whereas an empty one counts as a single empty entry.
std::optional<std::filesystem::path> find_in_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest(path);
    for (;;) {
        const auto colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        std::filesystem::path candidate =
            entry.empty() ? std::filesystem::path(name) : std::filesystem::path(entry) / name;
        std::error_code ec;
        // With the error code overload, a missing or unreadable folder counts as no match instead
        // of throwing.
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
        // Tested after the lookup, since the last entry has no colon behind it and still has to be
        // tried.
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

bool find_program_in_path(std::string_view name) {
    return find_in_path(name).has_value();
}

std::expected<void, ProgramFailure> run_and_wait(const std::vector<std::string>& argv) {
    auto ran = spawn_and_wait(argv);
    if (!ran && !ran.error().started) {
        log::warn(kTypingLog, "typing fallback failed: {}", ran.error().reason);
    }
    return ran;
}

}  // namespace tirva
