// The `tirva` command. When Tirva already runs, this hands the launch over to it over the
// session bus and ends, as a small GIO program: none of the libraries of the whole program
// (GTK, WebKit, the audio and HTTP libraries) is loaded. Otherwise it becomes the whole program,
// which lies beside it in a build tree and in <prefix>/libexec when installed, and which claims
// the bus name itself (so two launches at once still leave one running).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "config/context.hpp"
#include "shell/instance_forward.hpp"

namespace {

constexpr const char* kProgramName = "tirva-app";

std::vector<std::filesystem::path> program_candidates() {
    std::error_code error;
    const auto self = std::filesystem::canonical("/proc/self/exe", error);
    if (error) return {};
    const auto folder = self.parent_path();
    return {folder / kProgramName, folder.parent_path() / "libexec" / kProgramName};
}

}  // namespace

int main(int, char** argv) {
    using namespace tirva;
    const std::string bus_name = shell::single_instance_bus_name(config::kIdentifier);
    auto sent = shell::forward_to_instance(bus_name, shell::own_argv(), shell::own_cwd(),
                                           shell::AutoStart::NotAllowed);
    if (sent) return 0;
    if (sent.error().kind == shell::ForwardError::Kind::Failed) {
        // An owner took the call and did not answer it, or failed it: the whole program would
        // only call it again and wait as long once more, then stop with the same words.
        std::fprintf(stderr, "error while building Tirva: %s\n", sent.error().text.c_str());
        return 101;
    }
    // The bus took the connection and never answered: the whole program runs unprotected, as
    // it does without a bus, and does not wait for the same bus a second time. The programs it
    // starts for the user still get the user's bus.
    if (sent.error().kind == shell::ForwardError::Kind::Silent) {
        shell::give_up_session_bus();
        shell::hand_over_user_session_bus();
    }
    // No instance runs, or the bus cannot tell. The whole program decides.
    int last_error = ENOENT;
    for (const auto& program : program_candidates()) {
        execv(program.c_str(), argv);
        last_error = errno;
    }
    std::fprintf(stderr, "could not start %s: %s\n", kProgramName, std::strerror(last_error));
    return 1;
}
