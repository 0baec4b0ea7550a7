#include "support/private_x_server.hpp"

#include "support/child_process.hpp"
#include "support/test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>

namespace tirva::test {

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
    const int wait_ms = static_cast<int>(std::chrono::milliseconds(kPatience).count());
    while (poll(&p, 1, wait_ms) > 0) {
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
