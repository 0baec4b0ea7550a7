#include "shell/opener.hpp"

#include "common/glib_handles.hpp"
#include "common/user_environment.hpp"

namespace tirva::shell {

std::expected<void, std::string> Opener::open_url(std::string_view url) const {
    const std::string text(url);
    // The browser is the user's program: it gets the user's environment, not ours (a session
    // bus we gave up would make it miss its own running window).
    auto context = adopt(g_app_launch_context_new());
    for (const UserVariable& variable : user_variables()) {
        if (variable.value) {
            g_app_launch_context_setenv(context.get(), variable.name.c_str(),
                                        variable.value->c_str());
        } else {
            g_app_launch_context_unsetenv(context.get(), variable.name.c_str());
        }
    }
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(text.c_str(), context.get(), &raw)) {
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
