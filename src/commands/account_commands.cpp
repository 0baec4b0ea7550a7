#include "commands/account_commands.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "api/api.hpp"
#include "api/backend_url.hpp"
#include "api/server_url.hpp"
#include "commands/events.hpp"
#include "commands/runtime.hpp"
#include "commands/settings_commands.hpp"
#include "common/log.hpp"
#include "common/sync_point.hpp"
#include "common/utf8.hpp"
#include "settings/files.hpp"
#include "shell/opener.hpp"

namespace tirva::commands {

namespace {

// Runs the part of a command that follows its wait and hands its answer to `done`. It runs on a
// worker outside the dispatch's guard, so an exception is turned into the answer here.
template <class F>
void finish(const SnapshotDone& done, F&& rest) {
    std::expected<StateSnapshot, std::string> answer = std::unexpected(std::string());
    try {
        answer = std::forward<F>(rest)();
    } catch (const std::exception& e) {
        answer = std::unexpected(fmt::format("the command failed: {}", e.what()));
    }
    done(std::move(answer));
}

// Keeps the session that the server at `base_url` issued.
std::expected<StateSnapshot, std::string> keep_session(const shell::AppHandle& app, AppState& state,
                                                       std::string_view base_url,
                                                       SignedIn signed_in) {
    Store& store = *state.store;
    // The server's own spelling of the address is the one kept and shown.
    Session session{std::move(signed_in.token), std::move(signed_in.email)};
    {
        // Across the check, the save and the replace: an address saved meanwhile either comes
        // first, and this session is refused here, or comes after, and signs it out.
        const WritersLock writers = lock_writers(store);
        const bool same_server =
            store.settings.with([&](const Settings& s) { return s.backend_url == base_url; });
        // A token belongs to the server that issued it: kept beside another address, it would
        // go to that server with the next clip.
        if (!same_server) return std::unexpected(std::string(kServerChanged));
        if (auto saved = save_session_file(store.config_dir, session); !saved) {
            return std::unexpected("Could not save the session: " + saved.error().message());
        }
        sync_point::pass("keep_session: saved");
        store.session.set(std::move(session));
    }
    emit_state_changed(app);
    return build_snapshot(app, state);
}

StateSnapshot signed_out(const shell::AppHandle& app, AppState& state) {
    // Signed out here whatever the server said: the user asked to be.
    clear_session(*state.store);
    emit_state_changed(app);
    return build_snapshot(app, state);
}

}  // namespace

// The requests wait on a thread of their own rather than on a command worker. The workers are
// few, and a server that accepts and never answers would hold one until the client's time-out:
// a few such sign-ins would leave every other command, the page's get_state included, queued
// for half a minute. A thread per waiting request costs a thread only while it waits and keeps
// the workers for short bodies, as the permission setup's password dialog already does; the
// HTTP client stays the blocking one that the transcription path shares.
void sign_in(const shell::AppHandle& app, std::shared_ptr<AppState> state, std::string_view email,
             std::string password, SnapshotDone done) {
    Store& store = *state->store;
    std::string base_url = store.settings.with([](const Settings& s) { return s.backend_url; });
    Runtime::shared().spawn_blocking(
        [client = store.client, base_url, email = std::string(utf8::trim_white_space(email)),
         password = std::move(password)] {
            return api_sign_in(*client, base_url, email, password);
        },
        std::function<void(std::expected<std::expected<SignedIn, ApiError>, std::string>)>(
            [app, state, base_url, done = std::move(done)](auto result) {
                finish(done, [&]() -> std::expected<StateSnapshot, std::string> {
                    if (!result) return std::unexpected(std::move(result.error()));
                    if (!*result) return std::unexpected(to_string(result->error()));
                    return keep_session(app, *state, base_url, std::move(**result));
                });
            }));
}

void sign_out(const shell::AppHandle& app, std::shared_ptr<AppState> state, SnapshotDone done) {
    Store& store = *state->store;
    // One pair, so that the token goes only to the server that issued it.
    auto [settings, token] = settings_and_token(store);
    if (!token) {
        finish(done, [&] { return signed_out(app, *state); });
        return;
    }
    Runtime::shared().spawn_blocking(
        [client = store.client, base_url = std::move(settings.backend_url),
         token = std::move(*token)] { return api_sign_out(*client, base_url, token); },
        std::function<void(std::expected<std::expected<void, ApiError>, std::string>)>(
            [app, state, done = std::move(done)](auto result) {
                if (!result || !*result) {
                    log::warn(kCommandsLog, "server sign-out failed: {}",
                              result ? to_string(result->error()) : result.error());
                }
                finish(done, [&] { return signed_out(app, *state); });
            }));
}

std::expected<std::string, std::string> signup_url(std::string_view stored_backend_url) {
    auto normalized = normalize_backend_url(stored_backend_url);
    if (!normalized) return std::unexpected(normalized.error());
    auto url = parse_server_url(*normalized);
    if (!url) return std::unexpected(std::string(kServerAddressInvalid));
    return url->origin() + "/signup";
}

std::expected<void, std::string> open_signup(const shell::AppHandle& app, AppState& state) {
    // Only the copy is made under the lock: reading a long address takes a while, and the other
    // readers of the settings (the page's state, a clip on its way) must not wait for it.
    const std::string stored =
        state.store->settings.with([](const Settings& s) { return s.backend_url; });
    sync_point::pass("open_signup: address copied");
    auto url = signup_url(stored);
    if (!url) return std::unexpected(url.error());
    auto opener = app.try_state<shell::Opener>();
    if (!opener) return std::unexpected(std::string("Could not open your browser: no opener"));
    if (auto opened = opener->open_url(*url); !opened) {
        return std::unexpected("Could not open your browser: " + opened.error());
    }
    return {};
}

}  // namespace tirva::commands
