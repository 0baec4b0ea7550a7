#include "commands/account_commands.hpp"

#include "api/api.hpp"
#include "api/backend_url.hpp"
#include "commands/events.hpp"
#include "commands/origin.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "settings/files.hpp"
#include "shell/opener.hpp"

namespace tirva::commands {

std::expected<StateSnapshot, std::string> sign_in(const shell::AppHandle& app, AppState& state,
                                                  std::string_view email,
                                                  std::string_view password) {
    Store& store = *state.store;
    const std::string base_url =
        store.settings.with([](const Settings& s) { return s.backend_url; });
    auto signed_in = api_sign_in(*store.client, base_url, utf8::trim_white_space(email), password);
    if (!signed_in) return std::unexpected(to_string(signed_in.error()));
    // The server's own spelling of the address is the one kept and shown.
    Session session{std::move(signed_in->token), std::move(signed_in->email)};
    if (auto saved = save_session_file(store.config_dir, session); !saved) {
        return std::unexpected("Could not save the session: " + saved.error().message());
    }
    store.session.set(std::move(session));
    emit_state_changed(app);
    return build_snapshot(app, state);
}

StateSnapshot sign_out(const shell::AppHandle& app, AppState& state) {
    Store& store = *state.store;
    const std::string base_url =
        store.settings.with([](const Settings& s) { return s.backend_url; });
    const auto token = store.session.with([](const std::optional<Session>& s) {
        return s ? std::optional<std::string>(s->token) : std::nullopt;
    });
    if (token) {
        if (auto done = api_sign_out(*store.client, base_url, *token); !done) {
            log::warn(kCommandsLog, "server sign-out failed: {}", to_string(done.error()));
        }
    }
    // Signed out here whatever the server said: the user asked to be.
    clear_session(store);
    emit_state_changed(app);
    return build_snapshot(app, state);
}

std::expected<std::string, std::string> signup_url(std::string_view stored_backend_url) {
    auto normalized = normalize_backend_url(stored_backend_url);
    if (!normalized) return std::unexpected(normalized.error());
    auto origin = url_origin(*normalized);
    if (!origin) return std::unexpected(std::string(kServerAddressInvalid));
    return *origin + "/signup";
}

std::expected<void, std::string> open_signup(const shell::AppHandle& app, AppState& state) {
    auto url =
        state.store->settings.with([](const Settings& s) { return signup_url(s.backend_url); });
    if (!url) return std::unexpected(url.error());
    auto opener = app.try_state<shell::Opener>();
    if (!opener) return std::unexpected(std::string("Could not open your browser: no opener"));
    if (auto opened = opener->open_url(*url); !opened) {
        return std::unexpected("Could not open your browser: " + opened.error());
    }
    return {};
}

}  // namespace tirva::commands
