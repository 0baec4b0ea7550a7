// The application configuration record; see context.hpp.
#include "config/context.hpp"

#include "config/access.hpp"
#include "config/assets.hpp"
#include "config/default_icon.hpp"

namespace tirva::config {

const Asset* Context::find_asset(std::string_view key) const {
    return find_in(assets, key);
}

// Checks against the application's fixed grants, so the answer depends on the two names alone and
// not on this record's fields.
bool Context::allows(std::string_view window_label, std::string_view command) const {
    return access::allowed(access::grants(), window_label, command);
}

bool Context::is_builtin(std::string_view command) const {
    return access::is_known(command);
}

// The record holds only views: copying it copies no page file or icon, and the data behind them
// must outlive every copy.
Context generate_context() {
    return Context{
        .product_name = kProductName,
        .version = kVersion,
        .identifier = kIdentifier,
        .content_security_policy = kContentSecurityPolicy,
        .default_icon_rgba = kDefaultIconRgba,
        .assets = embedded_assets(),
    };
}

}  // namespace tirva::config
