// The external typing programs: finding them on PATH and running them without a shell.
// Any thread; run_and_wait blocks until the program ends.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirva {

// The first entry of PATH under which `name` is a regular file (after following symbolic links;
// an empty entry means the working folder). The execute permission is not tested.
std::optional<std::filesystem::path> find_in_path(std::string_view name);
bool find_program_in_path(std::string_view name);

// Why a program run did not succeed.
struct ProgramFailure {
    // False: the program never ran, so none of its work was done. True: it ran, and may have done
    // part of its work before it failed.
    bool started = false;
    std::string reason;  // "Permission denied", "xdotool exited with status 1", "... by signal 9"
};

// Runs argv[0] (found through PATH) with the given arguments, standard streams inherited, and
// waits for it. A program that cannot be started is also logged with the warning "typing
// fallback failed: {}"; one that ran is reported to the caller only.
std::expected<void, ProgramFailure> run_and_wait(const std::vector<std::string>& argv);

}  // namespace tirva
