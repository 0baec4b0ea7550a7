/*
 * Runs a built binary with its standard error on a non-blocking pipe and follows it from the
 * test's main loop. The waits drain the pipe on each turn, which also keeps the program from
 * blocking on a full one. running() and wait_exit() share status_: whichever reaps the process
 * stores the result there, and the pid is not waited for or signalled again.
 */
#include "support/program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/shell_harness.hpp"

// The test's own list of library caches for the leak checker (shell_harness.cpp).
extern "C" const char* __lsan_default_suppressions();

namespace tirva::test {
namespace {

// The program run by a test ignores the same library caches as the test itself; its list goes
// to it as a file, written once per test process and removed when it ends.
std::string leak_suppressions() {
    static const struct File {
        std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("tirva-test-leaks-" + std::to_string(getpid()) + ".supp");
        File() { std::ofstream(path) << __lsan_default_suppressions(); }
        ~File() {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    } file;
    // Options already set are kept in front, joined by a colon: verbosity=1 becomes
    // verbosity=1:suppressions= and the path.
    const char* options = std::getenv("LSAN_OPTIONS");
    return std::string(options && *options ? std::string(options) + ":" : "") +
           "suppressions=" + file.path.string();
}

}  // namespace

Program::Program(std::vector<std::pair<std::string, std::string>> env, std::string cwd,
                 std::string binary) {
    // Added last, so it replaces an LSAN_OPTIONS entry from the caller when the child sets the
    // variables in order.
    env.emplace_back("LSAN_OPTIONS", leak_suppressions());
    int err[2];
    // Close-on-exec keeps both pipe ends out of the new program; the copy that dup2 puts on
    // standard error does not carry the flag.
    if (pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(err[1], STDERR_FILENO);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const std::string path = std::string(TIRVA_BINARY_DIR) + "/" + binary;
        execl(path.c_str(), path.c_str(), "--from-test", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(err[1]);
    err_ = err[0];
    // Lets stderr_text() take what is there and return, instead of stalling the main loop.
    fcntl(err_, F_SETFL, O_NONBLOCK);
}

Program::~Program() {
    // Once status_ is set the process has been reaped, and its pid may by now belong to another.
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (err_ >= 0) close(err_);
}

const std::string& Program::stderr_text() {
    char buffer[4096];
    for (;;) {
        ssize_t n = read(err_, buffer, sizeof buffer);
        if (n <= 0) break;
        text_.append(buffer, static_cast<std::size_t>(n));
    }
    return text_;
}

bool Program::wait_for_output(const std::string& text, std::chrono::seconds timeout) {
    return pump_until([&] { return stderr_text().find(text) != std::string::npos; }, timeout);
}

std::optional<int> Program::wait_exit(std::chrono::seconds timeout) {
    pump_until(
        [&] {
            stderr_text();
            int status = 0;
            if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_) {
                // An exit code is kept as it is; a death by SIGTERM, signal 15, becomes 143.
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            return status_.has_value();
        },
        timeout);
    // Picks up what the program wrote between the last drain and its exit.
    stderr_text();
    return status_;
}

bool Program::running() {
    int status = 0;
    if (status_) return false;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

}  // namespace tirva::test
