// Start at login: an XDG autostart desktop entry, "~/.config/autostart/<name>.desktop", written
// by `enable`, removed by `disable`, and its presence is what `is_enabled` reports. No lock and no
// state between calls: usable from any thread; overlapping calls touch only the one file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tirva {

class StartAtLogin {
  public:
    StartAtLogin(std::string app_name, std::string app_path, std::vector<std::string> args)
        : app_name_(std::move(app_name)), app_path_(std::move(app_path)), args_(std::move(args)) {}

    // For this process: the path in APPIMAGE when set, not empty and valid UTF-8, else the
    // running executable's path.
    static std::expected<StartAtLogin, std::string> for_this_process(std::string app_name);

    std::expected<void, std::string> enable() const;
    std::expected<void, std::string> disable() const;
    std::expected<bool, std::string> is_enabled() const;

    // The eight lines of the entry.
    std::string entry_text() const;
    std::expected<std::filesystem::path, std::string> entry_path() const;
    const std::string& app_path() const { return app_path_; }

  private:
    std::string app_name_;
    std::string app_path_;
    std::vector<std::string> args_;
};

// The path as the Exec key must carry it: unchanged when it holds no character that the key
// reserves, otherwise quoted and escaped as desktop entries require.
std::string exec_argument(std::string_view path);

}  // namespace tirva
