// The account commands: sign in with an e-mail address and a password, sign out (on the server
// when it can be reached, here always), and open the server's sign-up page in the browser.
//
// Threads: started on a command worker. The request to the server waits on a thread of the
// runtime's blocking pool (bounded by the HTTP client's time-outs) with no lock held, and the
// rest, with `done`, runs on a worker afterwards. open_signup copies the stored address under the
// settings lock and reads it after letting go. The password is used for the one request only: it
// is neither stored nor logged.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "commands/snapshot.hpp"
#include "lib/app_state.hpp"
#include "shell/app.hpp"

namespace tirva::commands {

inline constexpr std::string_view kServerAddressInvalid = "The server address isn't valid.";
inline constexpr std::string_view kServerChanged =
    "The server changed while you were signing in. Sign in again.";

// Keeps the session only when the stored server address is still the one the request went to;
// otherwise keeps nothing, emits nothing and answers `kServerChanged`.
void sign_in(const shell::AppHandle& app, std::shared_ptr<AppState> state, std::string_view email,
             std::string password, SnapshotDone done);
// Never answers an error: the local sign-out happens whatever the server says.
void sign_out(const shell::AppHandle& app, std::shared_ptr<AppState> state, SnapshotDone done);
std::expected<void, std::string> open_signup(const shell::AppHandle& app, AppState& state);

// The sign-up page of a stored server address: the origin of its normalised form and "/signup".
std::expected<std::string, std::string> signup_url(std::string_view stored_backend_url);

}  // namespace tirva::commands
