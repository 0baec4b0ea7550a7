// "settings.json" and "session.json" in the configuration folder: read once at start-up, written
// atomically on every save.
//
// Reading never fails: a file that is missing or cannot be read as UTF-8 text gives the defaults
// (or no session) silently, and so does one that is no regular file (a FIFO, a device, a folder)
// or is larger than kMaxStoredFileBytes, neither of which is read at all or past the bound; one
// whose content does not parse gives them with the warning "ignoring unreadable {path}: {reader
// error}" (target tirva_lib::settings).
// Writing goes through "<name>.json.tmp" beside the target (mode 0600, flushed to disk, then
// renamed over it, and the folder flushed), so the target always holds the old or the new
// complete content and a save that succeeded outlives a power cut; a save that fails removes the
// temporary file it made. A record
// whose file would be larger than the reader takes is refused (file_too_large) before anything
// changes. Saves of one file are serialised by a lock per file, so callers on different threads
// may save at once.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "settings/settings.hpp"

namespace tirva {

inline constexpr std::string_view kSettingsLog = "tirva_lib::settings";
inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kSessionFile = "session.json";
// Far above what either file normally holds (a few hundred bytes); a file past it is neither
// read nor written.
inline constexpr std::size_t kMaxStoredFileBytes = 1024 * 1024;

using SaveResult = std::expected<void, std::error_code>;

Settings load_settings_file(const std::filesystem::path& config_dir);
std::optional<Session> load_session_file(const std::filesystem::path& config_dir);

// The target's path with its extension replaced by "json.tmp".
std::filesystem::path json_tmp_path(const std::filesystem::path& target);

// Creates the parent folder when missing, removes a stale temporary file, writes the record in
// its pretty form (no line break after the closing brace) and moves it over the target. A target
// without a parent folder stops the program ("config file has a parent dir").
SaveResult write_json_atomic(const std::filesystem::path& target, const Settings& settings);
SaveResult write_json_atomic(const std::filesystem::path& target, const Session& session);

SaveResult save_settings_file(const std::filesystem::path& config_dir, const Settings& settings);
SaveResult save_session_file(const std::filesystem::path& config_dir, const Session& session);

// At start-up, before either file is read: removes the temporary files that saves cut short by
// a crash left behind. Neither is ever read, and the session's may hold a token (see below).
void discard_unfinished_saves(const std::filesystem::path& config_dir);

// The local sign-out's half on disk: deletes "session.json" and its temporary file. A missing
// file is fine; the first other failure is returned, after both were tried.
SaveResult delete_session_file(const std::filesystem::path& config_dir);

// The save of a new server's address. "session.json" holds a token the old server issued, which
// must never lie beside the new address on disk, not even for the instant before a sign-out
// deletes it: it is first moved to its temporary path, which no reader looks at, and is deleted
// once the settings are saved, or moved back when the save fails, so a failed save changes
// nothing. A session file that cannot be moved fails the save.
SaveResult save_settings_file_dropping_session(const std::filesystem::path& config_dir,
                                               const Settings& settings);

}  // namespace tirva
