/*
 * Spawns a program with the user's environment and blocks until it ends. The result is the raw
 * wait status, so callers need the wait macros to get at the exit code or signal.
 */
#include "common/user_program.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "common/user_environment.hpp"

namespace tirva {

std::expected<int, ProgramRunError> run_user_program(const std::vector<std::string>& argv,
                                                     ProgramLookup lookup) {
    if (argv.empty()) return std::unexpected(ProgramRunError{.started = false, .error = EINVAL});
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the spawn call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const UserEnvironment environment;
    pid_t pid = 0;
    // The spawn functions return the error number instead of setting errno, unlike waitpid below.
    const int error =
        lookup == ProgramLookup::Path
            ? posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environment.envp())
            : posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environment.envp());
    if (error != 0) return std::unexpected(ProgramRunError{.started = false, .error = error});
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal handler can interrupt the wait while the program still runs, so EINTR just
        // waits again.
        if (errno != EINTR)
            return std::unexpected(ProgramRunError{.started = true, .error = errno});
    }
    return status;
}

}  // namespace tirva
