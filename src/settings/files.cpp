#include "settings/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/handles.hpp"
#include "common/log.hpp"
#include "common/sync_point.hpp"
#include "common/utf8.hpp"

namespace tirva {
namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

// The whole file, or nothing when it cannot be opened or read: missing, a folder, not a
// regular file, larger than any file the program writes, or an error while reading. A FIFO would
// hold the open until some writer came and a device such as /dev/zero never ends, so the open
// does not wait and only a regular file of a bounded size is read.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // O_NONBLOCK changes nothing for a regular file's reads.
    std::string text;
    char buffer[4096];
    while (true) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMaxStoredFileBytes) return std::nullopt;
    }
}

template <class Record>
std::optional<Record> load(const std::filesystem::path& path,
                           std::expected<Record, std::string> (*parse)(std::string_view)) {
    auto text = read_file(path);
    if (!text || !utf8::is_valid(*text)) return std::nullopt;
    auto record = parse(*text);
    if (!record) {
        log::warn(kSettingsLog, "ignoring unreadable {}: {}", path.string(), record.error());
        return std::nullopt;
    }
    return std::move(*record);
}

// One lock per target, held across the whole write, because every save of a file goes through
// the same temporary path.
std::mutex& save_lock(const std::filesystem::path& target) {
    static std::mutex registry_mutex;
    static std::map<std::filesystem::path, std::unique_ptr<std::mutex>> registry;
    std::error_code ec;
    auto key = std::filesystem::absolute(target, ec).lexically_normal();
    if (ec) key = target.lexically_normal();
    std::lock_guard lock(registry_mutex);
    auto& entry = registry[key];
    if (!entry) entry = std::make_unique<std::mutex>();
    return *entry;
}

SaveResult write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(last_error());
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

int fsync_retrying(int fd) {
    int synced;
    do {
        synced = ::fsync(fd);
    } while (synced != 0 && errno == EINTR);
    return synced;
}

// Commits the rename of a file into `folder` to the disk, so that a power cut after a save that
// answered success cannot bring back the old file (or the session file the save moved away).
// By then the rename has happened: every reader, this process's next start included, sees the
// new file, so the save reports success whatever this step meets, and memory follows the file as
// after any other save; a failure to reach the disk is only logged. A file system that cannot
// flush a folder (EINVAL) has nothing to commit and is no failure.
void flush_folder(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd && fsync_retrying(fd.get()) == 0) return;
    if (errno == EINVAL) return;
    log::warn(kSettingsLog, "could not flush {} to the disk: {}", folder.string(),
              last_error().message());
}

// Removes a temporary file that did not become its target, unless released.
class TemporaryFile {
  public:
    explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (path_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    void release() { path_.clear(); }

  private:
    std::filesystem::path path_;
};

SaveResult write_text_atomic(const std::filesystem::path& target, const std::string& text) {
    std::filesystem::path parent = target.parent_path();
    if (parent.empty()) log::fatal("config file has a parent dir");
    // The next start would not read it and would fall back to the defaults, or to no session,
    // losing every other setting; refused before anything on disk changes.
    if (text.size() > kMaxStoredFileBytes) {
        return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
    std::lock_guard lock(save_lock(target));

    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(ec);
    std::filesystem::path tmp = json_tmp_path(target);
    std::filesystem::remove(tmp, ec);  // a leftover of an earlier failed save

    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(last_error());
    // A failed save takes its file away: a half-written one would keep a full disk full, and
    // one of the session file may hold part of a token.
    TemporaryFile written_file(tmp);
    // A temporary file that could not be removed keeps its old mode; the session file holds a
    // secret, so the mode is set whatever the file was.
    if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(last_error());
    if (auto written = write_all(fd.get(), text); !written) return written;
    if (fsync_retrying(fd.get()) != 0) return std::unexpected(last_error());
    if (::rename(tmp.c_str(), target.c_str()) != 0) return std::unexpected(last_error());
    written_file.release();
    flush_folder(parent);
    return {};
}

}  // namespace

Settings load_settings_file(const std::filesystem::path& config_dir) {
    return load<Settings>(config_dir / kSettingsFile, parse_settings).value_or(settings_default());
}

std::optional<Session> load_session_file(const std::filesystem::path& config_dir) {
    return load<Session>(config_dir / kSessionFile, parse_session);
}

std::filesystem::path json_tmp_path(const std::filesystem::path& target) {
    std::filesystem::path tmp = target;
    tmp.replace_extension("json.tmp");
    return tmp;
}

SaveResult write_json_atomic(const std::filesystem::path& target, const Settings& settings) {
    return write_text_atomic(target, json_text(settings_to_json(settings), 2));
}

SaveResult write_json_atomic(const std::filesystem::path& target, const Session& session) {
    return write_text_atomic(target, json_text(session_to_json(session), 2));
}

SaveResult save_settings_file(const std::filesystem::path& config_dir, const Settings& settings) {
    return write_json_atomic(config_dir / kSettingsFile, settings);
}

SaveResult save_session_file(const std::filesystem::path& config_dir, const Session& session) {
    return write_json_atomic(config_dir / kSessionFile, session);
}

void discard_unfinished_saves(const std::filesystem::path& config_dir) {
    for (std::string_view name : {kSettingsFile, kSessionFile}) {
        const std::filesystem::path target = config_dir / name;
        std::lock_guard lock(save_lock(target));
        std::error_code ignored;
        std::filesystem::remove(json_tmp_path(target), ignored);
    }
}

SaveResult delete_session_file(const std::filesystem::path& config_dir) {
    const std::filesystem::path session = config_dir / kSessionFile;
    std::lock_guard lock(save_lock(session));
    SaveResult result;
    // The temporary file too: a save of another server that a crash cut short may have left the
    // old server's token there.
    for (const auto& path : {session, json_tmp_path(session)}) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        if (ec && result) result = std::unexpected(ec);
    }
    return result;
}

SaveResult save_settings_file_dropping_session(const std::filesystem::path& config_dir,
                                               const Settings& settings) {
    const std::filesystem::path session = config_dir / kSessionFile;
    const std::filesystem::path aside = json_tmp_path(session);
    std::lock_guard lock(save_lock(session));
    bool moved = true;
    if (::rename(session.c_str(), aside.c_str()) != 0) {
        if (errno != ENOENT) return std::unexpected(last_error());
        moved = false;
    }
    if (moved) sync_point::pass("settings file: session set aside");
    auto saved = save_settings_file(config_dir, settings);
    if (!moved) return saved;
    if (!saved) {
        if (::rename(aside.c_str(), session.c_str()) != 0) {
            log::warn("tirva_lib", "could not put the session file back: {}",
                      last_error().message());
        }
        return saved;
    }
    std::error_code ec;
    std::filesystem::remove(aside, ec);
    if (ec) log::warn("tirva_lib", "could not delete the session file: {}", ec.message());
    return saved;
}

}  // namespace tirva
