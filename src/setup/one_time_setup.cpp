/*
 * Runs the setup script with administrator rights and reports the outcome as an optional text,
 * empty on success. A run finds pkexec, makes a randomly named folder, copies the script and rules
 * into it, starts the copy and translates the wait status. A guard object removes the folder on
 * each way out after its creation.
 */
#include "setup/one_time_setup.hpp"

#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "common/log.hpp"
#include "common/quoted.hpp"
#include "common/user_program.hpp"
#include "setup/permissions.hpp"
#include "shell/paths.hpp"

namespace tirva {
namespace {

std::string system_text(int error) {
    return std::error_code(error, std::system_category()).message();
}

// getrandom may be interrupted by a signal, so the loop retries on EINTR and keeps filling from
// `got` until all eight bytes are there.
std::uint64_t random_u64() {
    std::uint64_t value = 0;
    auto* bytes = reinterpret_cast<char*>(&value);
    std::size_t got = 0;
    while (got < sizeof value) {
        const ssize_t n = ::getrandom(bytes + got, sizeof value - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (errno != EINTR) {
            log::fatal("could not read random bytes", system_text(errno));
        }
    }
    return value;
}

// Indexed by signal number, so the order matters; entry 0 only fills the place before signal 1.
constexpr std::array<std::string_view, 32> kSignalNames{
    "",          "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGBUS",
    "SIGFPE",    "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",  "SIGPIPE", "SIGALRM", "SIGTERM",
    "SIGSTKFLT", "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",  "SIGTTIN", "SIGTTOU", "SIGURG",
    "SIGXCPU",   "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO",   "SIGPWR",  "SIGSYS"};

// Removes the folder when the task leaves by any road, an exception included.
struct RemoveOnExit {
    std::filesystem::path dir;
    ~RemoveOnExit() { remove_setup_dir(dir); }
};

// Gives nothing for exit code 0 and the cancelled text for 126 or 127. Anything else is a failure
// with its status: code 3 gives "Setup failed (exit status: 3).", and a kill gives "Setup failed
// (signal: 9 (SIGKILL)).".
std::optional<std::string> run_pkexec(const std::filesystem::path& pkexec,
                                      const std::filesystem::path& script_copy) {
    // Standard input, output and error are the program's own: none is redirected.
    auto ran = run_user_program({pkexec.string(), "/bin/bash", script_copy.string()},
                                ProgramLookup::Exact);
    if (!ran) return "could not start pkexec: " + system_text(ran.error().error);
    const int status = *ran;
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        if (code == 0) return std::nullopt;
        // pkexec's codes for an authorisation that was not given (dialog closed, wrong password).
        if (code == 126 || code == 127) return std::string(kSetupCancelled);
    }
    return "Setup failed (" + describe_wait_status(status) + ").";
}

}  // namespace

std::filesystem::path setup_base_dir() {
    if (auto runtime = shell::runtime_dir()) return *runtime;
    return shell::temporary_dir();
}

// Zero padding keeps the length constant: 255 gives "tirva-setup-00000000000000ff".
std::string setup_dir_name(std::uint64_t random) {
    return fmt::format("tirva-setup-{:016x}", random);
}

std::string describe_wait_status(int status) {
    if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        std::string text = fmt::format("signal: {}", signal);
        // The range check guards the table; a real-time signal such as 34 is shown by number
        // alone.
        if (signal >= 1 && signal <= 31) text += fmt::format(" ({})", kSignalNames[signal]);
        if (WCOREDUMP(status)) text += " (core dumped)";
        return text;
    }
    return fmt::format("unknown wait status: {}", status);
}

std::optional<std::string> permission_setup_task(const std::filesystem::path& script) {
    return permission_setup_task(script, "/usr/bin/pkexec");
}

std::optional<std::string> permission_setup_task(const std::filesystem::path& script,
                                                 const std::filesystem::path& system_pkexec) {
    // Looked up first, so that without pkexec nothing is created on disk.
    auto pkexec = find_pkexec(system_pkexec);
    if (!pkexec) return std::string(kPkexecMissing);

    const auto dir = setup_base_dir() / setup_dir_name(random_u64());
    // mkdir fails when the name already exists, so a folder made by someone else is never reused;
    // mode 0700 keeps other users out.
    if (::mkdir(dir.c_str(), 0700) != 0)
        return "Could not prepare the setup: " + system_text(errno);
    // Declared only after mkdir succeeded, so a folder this run did not make is never deleted. It
    // also outlasts the wait in `run_pkexec`, during which the script still needs its copy.
    RemoveOnExit cleanup{dir};

    // Only the folder of `script` counts: both files are taken from it under their fixed names.
    auto source = script.parent_path();
    if (source.empty()) source = ".";
    for (std::string_view name : {kSetupScriptName, kSetupRulesName}) {
        std::error_code ec;
        std::filesystem::copy_file(source / name, dir / name, ec);
        if (ec) return "Could not prepare the setup: " + ec.message();
    }
    return run_pkexec(*pkexec, dir / kSetupScriptName);
}

void remove_setup_dir(const std::filesystem::path& dir) {
    // With an error code, a failed removal is reported here instead of thrown, which matters
    // because `RemoveOnExit` calls this from its destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (ec) log::warn(kSetupLog, "could not delete {}: {}", dir.string(), ec.message());
}

std::string permission_refusal(std::string_view permission) {
    return quoted(permission) + " is not a permission on this platform";
}

}  // namespace tirva
