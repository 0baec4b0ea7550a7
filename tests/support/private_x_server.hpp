// A private X server (Xvfb) for one test, so that windows of tests running beside it cannot
// take the keyboard focus away. DISPLAY points at it while it lives.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "support/child_process.hpp"
#include "support/scoped_env.hpp"

namespace tirva::test {

class PrivateXServer {
  public:
    PrivateXServer();
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // False when Xvfb is missing or did not come up.
    bool running() const { return pid_ > 0 && !display_.empty(); }
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
    std::unique_ptr<ScopedEnv> env_;
};

}  // namespace tirva::test
