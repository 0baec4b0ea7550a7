// Runs a program for the user and waits for it: no shell, the standard streams inherited, and
// the user's environment (common/user_environment.hpp), whatever this process changed in its
// own. Any thread; blocks until the program ends.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace tirva {

enum class ProgramLookup {
    Path,   // argv[0] is looked up on PATH when it holds no "/"
    Exact,  // argv[0] is the program's path
};

// Why a program gave no wait status: `started` false when it could not be started, true when
// waiting for it failed. `error` is the system's error number.
struct ProgramRunError {
    bool started = false;
    int error = 0;
};

// The program's wait status once it has ended (as waitpid gives it).
std::expected<int, ProgramRunError> run_user_program(const std::vector<std::string>& argv,
                                                     ProgramLookup lookup);

}  // namespace tirva
