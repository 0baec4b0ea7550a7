// Event delivery to the pages, on the main thread: each window keeps the handler ids its page
// registered through the built-in event commands; a window with at least one handler for the
// event gets it once, as the event name and the payload's JSON text handed to the bridge's entry.
#include "common/log.hpp"
#include "shell/bridge_script.hpp"
#include "shell/core.hpp"

namespace tirva::shell::detail {

bool valid_event_name(std::string_view event) {
    if (event.empty()) return false;
    for (char c : event) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

void deliver_event(AppCore& app, const std::string& target_label, const std::string& event,
                   const std::string& payload_json) {
    std::vector<std::shared_ptr<WindowCore>> windows;
    {
        std::lock_guard lock(app.windows_mutex);
        for (const auto& [label, window] : app.windows) {
            if (target_label.empty() || label == target_label) windows.push_back(window);
        }
    }
    const std::string call = fmt::format("window.{}(event, payload);", kEventEntry);
    for (const auto& window : windows) {
        if (!window->view) continue;
        auto it = window->listeners.find(event);
        if (it == window->listeners.end() || it->second.empty()) continue;
        const char* uri = webkit_web_view_get_uri(window->view);
        if (!uri || !std::string_view(uri).starts_with(kOrigin)) continue;
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
        g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
        webkit_web_view_call_async_javascript_function(window->view, call.c_str(), -1,
                                                       g_variant_builder_end(&args), nullptr,
                                                       nullptr, nullptr, nullptr, nullptr);
    }
}

}  // namespace tirva::shell::detail
