/*
 * Turns sign-in, sign-out and transcription into HTTP requests and their answers into values or an
 * ApiError. Each function builds its request on the address from api_url, sends it through one
 * shared helper and stops at the first failure. Nothing is kept between calls, so the caller
 * passes the address and token each time.
 */
#include "api/api.hpp"

#include <array>

#include "api/answer.hpp"
#include "api/backend_url.hpp"
#include "common/json_text.hpp"

namespace tirva {
namespace {

// Two kinds of failure leave here: an error of the sending itself passes through untouched, while
// an answer that did arrive is judged by its status, so a 404 becomes Server and a 429 Busy.
std::expected<HttpAnswer, ApiError> exchange(const HttpClient& client, const HttpRequest& request) {
    auto answer = send_request(client, request);
    if (!answer) return answer;
    return check_response(std::move(*answer));
}

}  // namespace

std::expected<SignedIn, ApiError> api_sign_in(const HttpClient& client, std::string_view base_url,
                                              std::string_view email, std::string_view password) {
    HttpRequest request;
    request.url = api_url(base_url, kSignInPath);
    request.headers.push_back("Content-Type: application/json");
    Json body = Json::object();
    body["client"] = "desktop";
    body["email"] = std::string(email);
    body["password"] = std::string(password);
    request.body = json_text(body);

    auto answer = exchange(client, request);
    if (!answer) return std::unexpected(answer.error());
    SignedIn signed_in;
    // The reader writes through these pointers, so signed_in must be declared first and outlive
    // the read. After a failed read it is dropped, and no half-filled sign-in reaches the caller.
    const std::array<JsonField, 2> members = {{
        {.name = "token", .required = true, .text = &signed_in.token},
        {.name = "email", .required = true, .text = &signed_in.email},
    }};
    if (auto read = read_success_body(*answer, members); !read) {
        return std::unexpected(read.error());
    }
    return signed_in;
}

std::expected<void, ApiError> api_sign_out(const HttpClient& client, std::string_view base_url,
                                           std::string_view token) {
    HttpRequest request;
    request.url = api_url(base_url, kSignOutPath);
    request.read_success_body = false;
    // A token that add_auth_header refuses ends the call here, before anything is sent.
    if (auto auth = add_auth_header(request, token); !auth) return auth;
    auto answer = exchange(client, request);
    if (!answer) return std::unexpected(answer.error());
    return {};
}

std::expected<std::string, ApiError> api_transcribe(const HttpClient& client,
                                                    std::string_view base_url,
                                                    std::string_view token,
                                                    std::vector<std::uint8_t> wav,
                                                    std::string_view language) {
    HttpRequest request;
    request.url = api_url(base_url, kTranscribePath);
    if (auto auth = add_auth_header(request, token); !auth) return std::unexpected(auth.error());
    // The view carries its length, so zero bytes in the audio do not end it. It points into wav,
    // which must stay alive and unchanged until exchange returns.
    request.form.push_back(
        {.name = "audio",
         .data = std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()),
         .file_name = "speech.wav",
         .content_type = "audio/wav"});
    if (!language.empty()) request.form.push_back({.name = "language", .data = language});

    auto answer = exchange(client, request);
    if (!answer) return std::unexpected(answer.error());
    std::string text;
    const std::array<JsonField, 1> members = {{{.name = "text", .required = true, .text = &text}}};
    if (auto read = read_success_body(*answer, members); !read) {
        return std::unexpected(read.error());
    }
    return text;
}

}  // namespace tirva
