// The three requests of the server's protocol. Each makes exactly one POST, retries nothing,
// logs nothing and blocks the calling thread until it is done (at most the client's request
// time-out). Callers copy the address, token and language out of the Store first and hold no
// lock of theirs meanwhile. Any thread; never the main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "api/http_client.hpp"
#include "engine/errors.hpp"

namespace tirva {

inline constexpr std::string_view kSignInPath = "/api/accounts/signin/";
inline constexpr std::string_view kSignOutPath = "/api/accounts/signout/";
inline constexpr std::string_view kTranscribePath = "/api/dictation/transcribe/";

// A successful sign-in; the account commands keep it as the Session.
struct SignedIn {
    std::string token;
    std::string email;
    bool operator==(const SignedIn&) const = default;
};

// Sends {"client":"desktop","email":…,"password":…} (compact, keys in this order). The answer
// must be an object with the texts "token" and "email". The password goes nowhere else.
std::expected<SignedIn, ApiError> api_sign_in(const HttpClient& client, std::string_view base_url,
                                              std::string_view email, std::string_view password);

// Revokes the token on the server. Any 2xx is success; its body is not read.
std::expected<void, ApiError> api_sign_out(const HttpClient& client, std::string_view base_url,
                                           std::string_view token);

// Uploads one clip as multipart/form-data: the part "audio" (file name "speech.wav", type
// "audio/wav", the bytes unchanged), then the part "language" only when `language` is not
// empty. Gives the answer's member "text" exactly as received.
std::expected<std::string, ApiError> api_transcribe(const HttpClient& client,
                                                    std::string_view base_url,
                                                    std::string_view token,
                                                    std::vector<std::uint8_t> wav,
                                                    std::string_view language);

}  // namespace tirva
