// Helper programs started by tests (X servers, bus daemons, compositors): they end with the test
// process even when it dies.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tirva::test {

// Starts a program; its standard output goes to `stdout_fd` when given, its standard error is
// discarded.
pid_t spawn_child(std::vector<std::string> argv, int stdout_fd = -1);
// Stops a child started by spawn_child and waits for it.
void end_child(pid_t pid);

}  // namespace tirva::test
