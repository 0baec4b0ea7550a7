#include "shell/opener.hpp"

#include "common/glib_handles.hpp"

namespace tirva::shell {

std::expected<void, std::string> Opener::open_url(std::string_view url) const {
    const std::string text(url);
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw)) {
        GErrorPtr error(raw);
        return std::unexpected(error_text(error.get(), "cannot open the address"));
    }
    return {};
}

Facility opener() {
    return [](const AppHandle& app) -> std::expected<void, std::string> {
        app.manage(std::make_shared<Opener>());
        return {};
    };
}

}  // namespace tirva::shell
