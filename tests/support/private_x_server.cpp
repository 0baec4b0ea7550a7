#include "support/private_x_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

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
        _exit(127);
    }
    return pid;
}

void end_child(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

PrivateXServer::PrivateXServer() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // Xvfb writes the display number it chose to this descriptor once it accepts clients.
    // -noreset: the server must not reset when its last client leaves.
    int write_end = fcntl(fds[1], F_DUPFD, 3);
    close(fds[1]);
    pid_ = spawn_child({"Xvfb", "-displayfd", std::to_string(write_end), "-screen", "0",
                        "800x600x24", "-nolisten", "tcp", "-noreset"});
    close(write_end);

    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 20000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number.push_back(c);
    }
    close(fds[0]);
    if (number.empty()) return;
    display_ = ":" + number;
    env_ = std::make_unique<ScopedEnv>("DISPLAY", display_);
}

PrivateXServer::~PrivateXServer() {
    env_.reset();
    end_child(pid_);
}

}  // namespace tirva::test
