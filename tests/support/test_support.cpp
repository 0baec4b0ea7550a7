/*
 * Backs the suites' waits, JSON nesting, fixture paths and two scope guards. One guard owns a
 * temporary folder. The other lowers the calling thread's capabilities and puts them back, so it
 * must be destroyed on the thread that made it.
 */
#include "support/test_support.hpp"

#include <linux/capability.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>
#include <thread>

namespace tirva::test {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // Asks once more, since the condition may have come true during the last sleep.
        if (std::chrono::steady_clock::now() > deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string nested_json(std::size_t depth, std::string_view inner) {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(TIRVA_TEST_FIXTURES) / name;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tirva-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, hence the writable string.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Give back write access first, so that tests may leave read-only folders behind.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Runs on a folder before the increment descends into it, which needs its read and search
        // bits.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

namespace {

// Capabilities belong to each thread; the raw calls change the calling thread only.
bool caps(bool set, __user_cap_data_struct (&data)[2]) {
    // Version 3 spreads 64 capability bits over two structs; pid 0 means the caller.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

// All three numbers are below 32, so their bits sit in the first struct.
constexpr unsigned kOverrides =
    (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

}  // namespace

HonourFilePermissions::HonourFilePermissions() {
    __user_cap_data_struct data[2] = {};
    if (!caps(false, data)) return;
    effective_ = data[0].effective;
    if ((effective_ & kOverrides) == 0) return;
    // The permitted set keeps them, so the destructor may raise them again.
    data[0].effective &= ~kOverrides;
    changed_ = caps(true, data);
}

HonourFilePermissions::~HonourFilePermissions() {
    if (!changed_) return;
    __user_cap_data_struct data[2] = {};
    if (!caps(false, data)) return;
    data[0].effective = effective_;
    caps(true, data);
}

}  // namespace tirva::test
