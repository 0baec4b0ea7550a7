#include "shell/instance_forward.hpp"

#include <fstream>
#include <iterator>

#include "common/glib_handles.hpp"

namespace tirva::shell {
namespace {

std::string valid_utf8(std::string_view text) {
    GCharPtr fixed(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    return fixed.get();
}

}  // namespace

std::string single_instance_bus_name(std::string_view identifier) {
    return std::string(identifier) + ".SingleInstance";
}

std::string single_instance_object_path(std::string_view bus_name) {
    std::string path(bus_name);
    for (char& c : path) {
        if (c == '.') c = '/';
        if (c == '-') c = '_';
    }
    return path.starts_with('/') ? path : "/" + path;
}

std::vector<std::string> own_argv() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> argv;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        argv.push_back(valid_utf8(std::string_view(all).substr(start, end - start)));
        start = end + 1;
    }
    return argv;
}

std::string own_cwd() {
    GCharPtr cwd(g_get_current_dir());
    return cwd ? valid_utf8(cwd.get()) : std::string();
}

std::expected<void, ForwardError> forward_to_instance(const std::string& bus_name,
                                                      const std::vector<std::string>& argv,
                                                      const std::string& cwd,
                                                      AutoStart auto_start) {
    GError* raw = nullptr;
    const auto no_bus = [&raw] {
        return std::unexpected(
            ForwardError{ForwardError::Kind::NoBus, error_text(GErrorPtr(raw).get())});
    };
    GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    if (!address) return no_bus();
    GObjectPtr<GDBusConnection> plain(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    if (!plain) return no_bus();
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
    for (const auto& arg : argv) g_variant_builder_add(&args, "s", valid_utf8(arg).c_str());
    const std::string path = single_instance_object_path(bus_name);
    const std::string interface(kSingleInstanceInterface);
    const std::string method(kSingleInstanceMethod);
    const auto flags =
        auto_start == AutoStart::Allowed ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START;
    GVariantPtr reply(g_dbus_connection_call_sync(
        plain.get(), bus_name.c_str(), path.c_str(), interface.c_str(), method.c_str(),
        g_variant_new("(ass)", &args, valid_utf8(cwd).c_str()), nullptr, flags, -1, nullptr, &raw));
    if (!reply) {
        GErrorPtr error(raw);
        // The bus itself answers for a name without an owner; any other failure came after the
        // call reached an owner, which may still hold the name.
        const bool no_owner =
            g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
            g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
        return std::unexpected(ForwardError{
            no_owner ? ForwardError::Kind::NoOwner : ForwardError::Kind::Failed,
            "failed to forward arguments to the running instance: " + error_text(error.get())});
    }
    return {};
}

}  // namespace tirva::shell
