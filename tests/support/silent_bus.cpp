/*
 * Binds a listening Unix socket in the constructor and removes its file in the destructor, with no
 * accept in between.
 */
#include "support/silent_bus.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tirva::test {

SilentBus::SilentBus(std::filesystem::path socket)
    : socket_(socket.empty() ? dir_.path() / "bus" : std::move(socket)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Stops one byte short, so the zeroed array keeps its terminating NUL.
    socket_.string().copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 64), 0);
}

SilentBus::~SilentBus() {
    ::close(fd_);
    std::error_code ignored;
    std::filesystem::remove(socket_, ignored);
}

}  // namespace tirva::test
