// The commands' runtime when the system refuses it a thread.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <string>

#include "commands/runtime.hpp"

namespace tirva::commands {
namespace {

// Blocking work that cannot get a thread still answers, on a worker, with the reason: the command
// waiting for it (a sign-in, the permission setup) must not be left without an answer, nor take
// the worker down with it. Run in a child process that has reached its process limit after its
// workers started; root would pass the limit, so the child first becomes an ordinary user.
TEST(Runtime, BlockingWorkThatCannotGetAThreadStillAnswers) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
        auto& runtime = Runtime::shared();
        const rlimit none{0, 0};
        if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(11);
        std::promise<std::string> answered;
        runtime.spawn_blocking([] { return 1; },
                               std::function<void(std::expected<int, std::string>)>(
                                   [&](std::expected<int, std::string> result) {
                                       answered.set_value(result ? "it ran" : result.error());
                                   }));
        auto answer = answered.get_future();
        if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) _exit(12);
        _exit(answer.get().starts_with("the task could not start: ") ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tirva::commands
