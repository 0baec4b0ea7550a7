/*
 * Ties each helper program to the test with a death signal set before exec, and ends it with
 * SIGTERM and a wait that reaps it.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tirva::test {

pid_t spawn_child(std::vector<std::string> argv, int stdout_fd) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a test that dies
        if (stdout_fd >= 0) dup2(stdout_fd, STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDERR_FILENO);
        execvp(args[0], args.data());
        // Reached only when execvp fails; _exit skips the exit handlers and unflushed buffers
        // copied from the test.
        _exit(127);
    }
    return pid;
}

void end_child(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

}  // namespace tirva::test
