// An environment variable set (or unset) for the length of one test.
#pragma once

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

}  // namespace tirva::test
