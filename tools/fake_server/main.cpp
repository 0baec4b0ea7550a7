// tirva-fake-server: the loopback transcription server for local trials (see README.md).
// Runs until interrupted.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fake_server/fake_server.hpp"

namespace {

// Returns the exit status for a wrong command line, so callers can return it directly; failures to
// load accounts or start give 1.
int usage() {
    std::fputs(
        "usage: tirva-fake-server [--port N] [--accounts FILE] [--text TEXT]\n"
        "  --port N         port on 127.0.0.1 (default 8000)\n"
        "  --accounts FILE  JSON array of {\"email\": ..., \"password\": ...}\n"
        "  --text TEXT      what every transcription answers\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    tirva::fake::FakeServer::Options options;
    options.port = 8000;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Every option takes a value, so a last argument standing alone is refused whatever it is.
        if (i + 1 >= argc) return usage();
        std::string value = argv[++i];
        if (arg == "--port") {
            // atoi gives 0 for text that is no number, which the range check refuses, so port 0
            // cannot be used here to ask for any free port.
            options.port = std::atoi(value.c_str());
            if (options.port <= 0 || options.port > 65535) return usage();
        } else if (arg == "--accounts") {
            auto accounts = tirva::fake::load_accounts(value);
            if (!accounts) {
                std::fprintf(stderr, "tirva-fake-server: %s\n", accounts.error().c_str());
                return 1;
            }
            options.accounts = std::move(*accounts);
        } else if (arg == "--text") {
            options.transcript = value;
        } else {
            return usage();
        }
    }

    // The signals are taken here by sigwait, not by whichever server thread they would hit.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Must come before start(): new threads inherit the mask of the thread that creates them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto server = tirva::fake::FakeServer::start(std::move(options));
    if (!server) {
        std::fprintf(stderr, "tirva-fake-server: %s\n", server.error().c_str());
        return 1;
    }
    std::printf("Loopback transcription server on %s (Ctrl+C stops it)\n",
                (*server)->base_url().c_str());
    // Piped output is fully buffered, so without this the address would stay unseen while the
    // program waits.
    std::fflush(stdout);
    int signal = 0;
    // Returning afterwards destroys `server`, which stops it and joins its thread.
    sigwait(&signals, &signal);
    return 0;
}
