// A stand-in session bus that takes every connection and never answers, as a stopped bus daemon
// does: the kernel completes each connection on the listening socket, and nobody reads.
#pragma once

#include <filesystem>
#include <string>

#include "support/test_support.hpp"

namespace tirva::test {

class SilentBus {
  public:
    // Listens at `socket`, or at a socket of a fresh folder of its own.
    explicit SilentBus(std::filesystem::path socket = {});
    ~SilentBus();
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;
    std::string address() const { return "unix:path=" + socket_.string(); }

  private:
    TempDir dir_;
    std::filesystem::path socket_;
    int fd_ = -1;
};

}  // namespace tirva::test
