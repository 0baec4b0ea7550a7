/*
 * Writes, removes and looks for one desktop entry in the user's autostart folder.
 * `for_this_process` picks the program path, `entry_text` puts it into the Exec line through
 * `exec_argument`, and `entry_path` gives the file that `enable`, `disable` and `is_enabled` work
 * on. The file is the whole state, so each call works out the path again and reports a missing
 * home folder as an error.
 */
#include "lib/start_at_login.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "common/handles.hpp"
#include "common/utf8.hpp"
#include "shell/paths.hpp"

namespace tirva {
namespace {

std::string errno_text(int error) {
    return std::generic_category().message(error);
}

// Characters that make an Exec argument need quotes, and '%', which starts a field code.
bool needs_quoting(char c) {
    return std::string_view(" \t\n\"'\\><~|&;$*?#()`%").find(c) != std::string_view::npos;
}

}  // namespace

std::string exec_argument(std::string_view path) {
    bool plain = true;
    for (char c : path) plain = plain && !needs_quoting(c);
    if (plain) return std::string(path);
    // Inside quotes '"', '`', '$' and '\' take a backslash; then the string value's own escapes
    // apply ('\' doubled, line breaks as \n and \r) and a literal '%' is written "%%".
    std::string quoted = "\"";
    // Two rounds of escaping, in this order: /opt/a$b becomes "/opt/a\$b" here, and the loop below
    // doubles the backslash to give "/opt/a\\$b". A space needs only the quotes, and /opt/50% ends
    // as "/opt/50%%".
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '%':
                out += "%%";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::expected<StartAtLogin, std::string> StartAtLogin::for_this_process(std::string app_name) {
    // An empty value names no image: an entry with it would start nothing.
    if (const char* image = std::getenv("APPIMAGE"); image && *image && utf8::is_valid(image)) {
        return StartAtLogin(std::move(app_name), image, {});
    }
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(error.message());
    std::string path = exe.string();
    if (!utf8::is_valid(path)) {
        std::string lossy;
        for (char32_t c : utf8::decode(path)) utf8::append(lossy, c);
        path = lossy;
    }
    return StartAtLogin(std::move(app_name), std::move(path), {});
}

std::string StartAtLogin::entry_text() const {
    std::string args;
    // The arguments are joined with single spaces just as given; only the path is escaped, so an
    // argument must already be in Exec form. With none, the Exec line ends in a space after the
    // path.
    for (std::size_t i = 0; i < args_.size(); ++i) {
        if (i) args += ' ';
        args += args_[i];
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" +
           app_name_ +
           "\n"
           "Comment=" +
           app_name_ +
           " startup script\n"
           "Exec=" +
           exec_argument(app_path_) + " " + args +
           "\n"
           "StartupNotify=false\n"
           "Terminal=false";
}

std::expected<std::filesystem::path, std::string> StartAtLogin::entry_path() const {
    auto home = shell::home_folder();
    if (!home) return std::unexpected(std::string("Failed to find home directory"));
    // The name is the file's identity: "Foo" gives ~/.config/autostart/Foo.desktop. An entry
    // written under another name is neither seen nor removed by this object.
    return *home / ".config" / "autostart" / (app_name_ + ".desktop");
}

std::expected<void, std::string> StartAtLogin::enable() const {
    auto path = entry_path();
    if (!path) return std::unexpected(path.error());
    std::error_code error;
    std::filesystem::create_directories(path->parent_path(), error);  // 0777 before the umask
    if (error) return std::unexpected(error.message());
    UniqueFd fd(::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return std::unexpected(errno_text(errno));
    const std::string text = entry_text();
    std::size_t written = 0;
    // write may take fewer bytes than asked, so each pass continues from `written`; a call
    // interrupted by a signal before writing anything is simply repeated.
    while (written < text.size()) {
        ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        written += static_cast<std::size_t>(n);
    }
    // Closed by hand because close can report a late write error, which a destructor could not
    // return; `release` gives up ownership first, so the descriptor is not closed twice.
    if (::close(fd.release()) != 0) return std::unexpected(errno_text(errno));
    return {};
}

std::expected<void, std::string> StartAtLogin::disable() const {
    auto path = entry_path();
    if (!path) return std::unexpected(path.error());
    struct stat info {};
    // lstat looks at the link itself, so a dangling symlink is still found and unlinked, and its
    // target is never touched. An entry that is already absent counts as success, also when it
    // vanishes between the two calls.
    if (::lstat(path->c_str(), &info) != 0) return {};
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_text(errno));
    return {};
}

std::expected<bool, std::string> StartAtLogin::is_enabled() const {
    auto path = entry_path();
    if (!path) return std::unexpected(path.error());
    struct stat info {};
    // stat follows links, so a symlink whose target is gone reads as off. The entry's contents are
    // not looked at.
    return ::stat(path->c_str(), &info) == 0;
}

}  // namespace tirva
