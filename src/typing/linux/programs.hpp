// The external typing programs: finding them on PATH and running them without a shell.
// Any thread; run_and_wait blocks until the program ends.
#pragma once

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

// Runs argv[0] (found through PATH) with the given arguments, standard streams inherited, and
// waits for it. False, with the warning "typing fallback failed: {}", when it cannot be started
// or does not exit with status 0.
bool run_and_wait(const std::vector<std::string>& argv);

}  // namespace tirva
