// The environment of the programs Tirva starts for the user (the browser, pkexec, the typing
// programs): the one the user started Tirva with. The process changes a few variables for
// itself, and so for the helper processes of its web engine, which inherit its environment as
// parts of the program: a session bus it gave up, a setting of the web engine. Each such change
// is made here, which keeps the user's value beside it, and every start of a program for the
// user puts the user's values back.
// Threads: `set_own_variable` only while no other thread may read the environment (start-up);
// the rest from any thread. Plain C and C++ only, so that the small launcher can use it too.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tirva {

// A variable as the user's programs get it: its value, or none (the variable is not set).
struct UserVariable {
    std::string name;
    std::optional<std::string> value;
};

// Sets `name` to `value` for this process while the programs started for the user keep
// `user_value`.
void set_own_variable(const std::string& name, const std::string& value,
                      std::optional<std::string> user_value);
// The same with the value the variable holds now as the user's; but a variable that still holds
// the value of an earlier change of ours keeps the user's value from that change.
void set_own_variable(const std::string& name, const std::string& value);

// The variables in which the programs started for the user differ from this process: those of
// our changes that are still in force (a variable set again since, by anyone, is no longer ours).
std::vector<UserVariable> user_variables();

// This process's environment with the user's values put back, as an `envp` for posix_spawn or
// execve: a copy taken when it is built.
class UserEnvironment {
  public:
    UserEnvironment();
    UserEnvironment(const UserEnvironment&) = delete;
    UserEnvironment& operator=(const UserEnvironment&) = delete;

    char* const* envp() const { return pointers_.data(); }

  private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

}  // namespace tirva
