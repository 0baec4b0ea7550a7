// The shell's path resolver: the application's configuration folder and the installed
// resources. Reads the environment at each call; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/context.hpp"

namespace tirva::shell {

// The user's home folder: `HOME` when set and not empty, else the user database; nothing when
// neither names one.
std::optional<std::filesystem::path> home_folder();

// The user's runtime folder: `XDG_RUNTIME_DIR` when it holds an absolute path, else nothing. The
// base-directory rules allow only absolute paths in these variables: a relative one would name a
// different folder for each working folder (and for every program handed a path inside it), so
// it counts as unset, as an empty one does.
std::optional<std::filesystem::path> runtime_dir();

// The user's cache folder: `XDG_CACHE_HOME` when it holds an absolute path, else ".cache" under
// the home folder; nothing when there is no home folder. Not created here.
std::optional<std::filesystem::path> cache_dir();

// The temporary folder: `TMPDIR` as the standard library reads it when that names an absolute
// path to a folder, else "/tmp".
std::filesystem::path temporary_dir();

// `XDG_CONFIG_HOME` when it holds an absolute path, else ".config" under the home folder (`HOME`
// when set and not empty, else the user database), then the application identifier. The folder
// is not created.
std::expected<std::filesystem::path, std::string> app_config_dir(const config::Context& context);

// Where the installed resources lie: "<prefix>/share/tirva" beside the executable's
// "<prefix>/bin", or the source tree for a program run from its build tree.
std::expected<std::filesystem::path, std::string> resource_dir();

// A resource's path below `resource_dir`; whether anything is there is the caller's question.
std::expected<std::filesystem::path, std::string> resolve_resource(std::string_view relative);

}  // namespace tirva::shell
