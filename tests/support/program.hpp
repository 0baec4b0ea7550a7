// One run of the real `tirva` binary (or of the whole program, `tirva-app`) for the system tests:
// its environment, its standard error collected, its exit awaited while the test's own main loop
// keeps turning (the running instance that a second launch talks to may be the test itself). The
// process ends with the test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tirva::test {

class Program {
  public:
    // Variables of `env` are set over the test's own environment. `binary` names a program of
    // the build folder.
    explicit Program(std::vector<std::pair<std::string, std::string>> env, std::string cwd = "/",
                     std::string binary = "tirva");
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    // What the program wrote to standard error so far.
    const std::string& stderr_text();
    // Waits until it writes `text` to standard error.
    bool wait_for_output(const std::string& text,
                         std::chrono::seconds timeout = std::chrono::seconds(60));
    // Its exit status (128 + signal for a signal), or nothing when it is still running.
    std::optional<int> wait_exit(std::chrono::seconds timeout = std::chrono::seconds(60));
    bool running();

  private:
    pid_t pid_ = -1;
    int err_ = -1;
    std::string text_;
    std::optional<int> status_;
};

}  // namespace tirva::test
