#include "shell/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace tirva::shell {
namespace {

bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto [end, unused] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
}

// The value of an XDG base-directory variable, when it holds an absolute path.
std::optional<std::filesystem::path> xdg_dir(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !std::filesystem::path(value).is_absolute()) return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace

std::optional<std::filesystem::path> runtime_dir() {
    return xdg_dir("XDG_RUNTIME_DIR");
}

std::optional<std::filesystem::path> cache_dir() {
    if (auto cache = xdg_dir("XDG_CACHE_HOME")) return cache;
    if (auto home = home_folder()) return *home / ".cache";
    return std::nullopt;
}

std::filesystem::path temporary_dir() {
    std::error_code error;
    auto temporary = std::filesystem::temp_directory_path(error);
    // A relative one counts as unset, as for the base-directory variables: a folder named from
    // the working folder is another folder for each program handed a path inside it.
    return error || !temporary.is_absolute() ? std::filesystem::path("/tmp") : temporary;
}

std::optional<std::filesystem::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir) {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

std::expected<std::filesystem::path, std::string> app_config_dir(const config::Context& context) {
    std::filesystem::path base;
    if (auto xdg = xdg_dir("XDG_CONFIG_HOME")) {
        base = *xdg;
    } else {
        auto home = home_folder();
        if (!home) return std::unexpected(std::string("could not find the home folder"));
        base = *home / ".config";
    }
    return base / std::string(context.identifier);
}

std::expected<std::filesystem::path, std::string> resource_dir() {
    std::error_code error;
    auto exe = std::filesystem::canonical("/proc/self/exe", error);
    if (error) return std::unexpected("could not find the running program: " + error.message());
    const auto folder = exe.parent_path();
#ifdef TIRVA_BUILD_DIR
    // A program (or test) run from the build tree uses the resources of its source tree.
    auto build = std::filesystem::weakly_canonical(TIRVA_BUILD_DIR, error);
    if (!error && is_inside(folder, build)) return std::filesystem::path(TIRVA_SOURCE_DIR);
#endif
    return folder.parent_path() / "share" / "tirva";
}

std::expected<std::filesystem::path, std::string> resolve_resource(std::string_view relative) {
    auto dir = resource_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / std::filesystem::path(relative);
}

}  // namespace tirva::shell
