// The account commands: sign in with an e-mail address and a password, sign out (on the server
// when it can be reached, here always), and open the server's sign-up page in the browser.
//
// Threads: the command workers, which wait there for the server (bounded by the HTTP client's
// time-outs) with no lock held. The password is used for the one request only: it is neither
// stored nor logged.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "commands/snapshot.hpp"
#include "lib/app_state.hpp"
#include "shell/app.hpp"

namespace tirva::commands {

inline constexpr std::string_view kServerAddressInvalid = "The server address isn't valid.";

std::expected<StateSnapshot, std::string> sign_in(const shell::AppHandle& app, AppState& state,
                                                  std::string_view email,
                                                  std::string_view password);
StateSnapshot sign_out(const shell::AppHandle& app, AppState& state);
std::expected<void, std::string> open_signup(const shell::AppHandle& app, AppState& state);

// The sign-up page of a stored server address: the origin of its normalised form and "/signup".
std::expected<std::string, std::string> signup_url(std::string_view stored_backend_url);

}  // namespace tirva::commands
