#include "alsa_sandbox.hpp"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/handles.hpp"

namespace tirva::test {

AlsaSandbox::AlsaSandbox(const std::filesystem::path& clip, std::uint32_t bytes_per_second,
                         std::string_view slave) {
    auto pipe = home_.path() / "captured.pipe";
    if (mkfifo(pipe.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    // Opened before the device: the plugin's own open for writing then finds a reader.
    int fd = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open the capture pipe");
    fcntl(fd, F_SETPIPE_SZ, 4096);
    drainer_ = std::thread([this, fd, bytes_per_second] { drain(fd, bytes_per_second); });

    std::ofstream(home_.path() / ".asoundrc") << fmt::format(R"(pcm.!default {{
  type file
  slave.pcm {}
  file "{}"
  infile "{}"
  format "raw"
}}
)",
                                                             slave, pipe.string(), clip.string());
    const char* home = getenv("HOME");
    had_home_ = home != nullptr;
    if (home) old_home_ = home;
    setenv("HOME", home_.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    // ALSA keeps its configuration once read; make it read ours.
    snd_config_update_free_global();
}

AlsaSandbox::~AlsaSandbox() {
    stop_ = true;
    drainer_.join();
    if (had_home_) {
        setenv("HOME", old_home_.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
    snd_config_update_free_global();
}

void AlsaSandbox::set_paced(bool paced) {
    {
        std::lock_guard lock(mutex_);
        paced_ = paced;
    }
    unpaced_.notify_all();
}

void AlsaSandbox::drain(int raw_fd, std::uint32_t bytes_per_second) {
    UniqueFd fd(raw_fd);
    using clock = std::chrono::steady_clock;
    constexpr auto tick = std::chrono::milliseconds(5);
    std::vector<char> sink(bytes_per_second / 100 + 4096);
    // Every tick lets through what the device would have produced in it.
    std::size_t per_tick = bytes_per_second / 200;
    auto next = clock::now();
    while (!stop_) {
        if (!paced_) {
            pollfd p{fd.get(), POLLIN, 0};
            ::poll(&p, 1, 1);
            while (::read(fd.get(), sink.data(), sink.size()) > 0) {
            }
            next = clock::now();
            continue;
        }
        std::size_t left = per_tick;
        while (left > 0) {
            ssize_t got = ::read(fd.get(), sink.data(), std::min(left, sink.size()));
            if (got <= 0) break;
            left -= static_cast<std::size_t>(got);
        }
        next += tick;
        {
            std::unique_lock lock(mutex_);
            unpaced_.wait_until(lock, next, [&] { return !paced_; });
        }
        if (clock::now() > next + 10 * tick) next = clock::now();  // no burst after a stall
    }
}

bool read_past(const std::filesystem::path& file, std::uintmax_t bytes) {
    std::error_code ec;
    auto wanted = std::filesystem::canonical(file, ec);
    if (ec) return false;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        auto target = std::filesystem::read_symlink(fd.path(), ec);
        if (ec || target != wanted) continue;
        std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
        std::string key;
        std::uintmax_t pos = 0;
        if (info >> key >> pos && key == "pos:" && pos >= bytes) return true;
    }
    return false;
}

void write_clip(const std::filesystem::path& file, const void* bytes, std::size_t size,
                std::size_t silence_bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    std::vector<char> zeros(silence_bytes, 0);
    out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

}  // namespace tirva::test
