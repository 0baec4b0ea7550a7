// The one HTTP client of the program and the edge that sends a request over libcurl.
//
// The client only holds settings; every request gets its own curl handle, so the client may be
// used from any number of threads at once. `send_request` blocks the calling thread until the
// answer head and, when wanted, the body have arrived or a time-out ran out.
// Redirects are never followed (a followed redirect could carry the token to another host or
// down to plain HTTP), TLS verifies the peer and its host name against the system's roots, and
// plain HTTP is sent only to this machine (`is_loopback_http`).
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/errors.hpp"

namespace tirva {

inline constexpr std::string_view kUserAgent = "Tirva/0.1.0";

struct HttpClientOptions {
    // Establishing the connection.
    std::chrono::milliseconds connect_timeout{5000};
    // From sending the request until the whole answer has arrived, connecting included.
    std::chrono::milliseconds request_timeout{30000};
};

struct HttpClient {
    std::string user_agent;
    HttpClientOptions options;
};

using HttpClientPtr = std::shared_ptr<const HttpClient>;

// Builds the client (and sets up libcurl once per process); stops the program with
// "HTTP client" when libcurl cannot be set up. Tests pass short time-outs.
HttpClientPtr build_http_client(HttpClientOptions options = {});

// One part of a multipart/form-data body. `data` must outlive the request.
struct FormPart {
    std::string name;
    std::string_view data;
    std::optional<std::string> file_name = std::nullopt;
    std::optional<std::string> content_type = std::nullopt;
};

// An HTTP POST being built.
struct HttpRequest {
    std::string url;
    std::vector<std::string> headers;  // "name: value"
    std::string body;                  // sent as it is when `form` is empty
    std::vector<FormPart> form;        // a multipart/form-data body when not empty
    bool read_success_body = true;     // false: a 2xx answer's body is not waited for
};

// What came back. The body is read only for a 2xx answer that is wanted and for a 400.
struct HttpAnswer {
    long status = 0;
    std::string body;
    bool body_complete = false;  // false when reading the body failed or was not attempted
};

// Sets "authorization: Token {token}". A token that is not a valid header value (a control
// character other than tab, or DEL) gives `Network`: such a request is never sent.
std::expected<void, ApiError> add_auth_header(HttpRequest& request, std::string_view token);

// Sends the request. `Network` when nothing could be sent or no answer head arrived in time:
// an address that is no URL or holds a control character, a scheme other than https (or http to
// this machine), name resolution, connection or TLS failures and the time-outs before the status
// line.
std::expected<HttpAnswer, ApiError> send_request(const HttpClient& client,
                                                 const HttpRequest& request);

}  // namespace tirva
