// The meaning of the server's answers: status codes to `ApiError`, the message of a rejected
// request, and the reading of success bodies. Pure functions, any thread.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>

#include "api/http_client.hpp"
#include "api/json_read.hpp"
#include "engine/errors.hpp"

namespace tirva {

inline constexpr std::string_view kRejectedDefault = "The request was rejected.";

// 2xx: the answer itself. 400: `Rejected` with the message found in the body (read with
// read_json; a body that is incomplete or unreadable counts as null), or kRejectedDefault. 401,
// 403: `Unauthorized`. 429, 503: `Busy`. Anything else, redirects included: `Server`.
std::expected<HttpAnswer, ApiError> check_response(HttpAnswer answer);

// The first text found: a text is itself (even when empty); an array is searched element by
// element; an object by its member "detail" first, then by its other members in ascending byte
// order of their keys, whatever order they came in; null, bools and numbers hold none. Nested
// values are searched the same way, each once.
std::optional<std::string> extract_error_message(const Json& value);

// Reads a success body into text members that are all required (`Server` when the body is
// incomplete, not one JSON object, or a member is missing, repeated or not a text).
std::expected<void, ApiError> read_success_body(const HttpAnswer& answer,
                                                std::span<const JsonField> members);

}  // namespace tirva
