// An environment variable set (or unset) for the length of one test.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tirva::test {

class ScopedEnv {
  public:
    // nullopt unsets the variable.
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// The environment that a process recorded as it started (its entries separated by NUL bytes, as
// in /proc/PID/environ or from `env -0`): its variables by name.
std::map<std::string, std::string> recorded_environment(const std::filesystem::path& file);

// One variable of a recorded environment; nullopt when it was not set.
std::optional<std::string> variable(const std::map<std::string, std::string>& environment,
                                    const std::string& name);

}  // namespace tirva::test
