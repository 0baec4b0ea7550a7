#include "api/answer.hpp"

namespace tirva {

std::expected<HttpAnswer, ApiError> check_response(HttpAnswer answer) {
    long status = answer.status;
    if (status >= 200 && status <= 299) return answer;
    if (status == 400) {
        // A body that did not arrive whole, or is no JSON, holds no message.
        nlohmann::json body;
        if (answer.body_complete) {
            body = nlohmann::json::parse(answer.body, nullptr, false);
            if (body.is_discarded()) body = nullptr;
        }
        auto message = extract_error_message(body);
        return std::unexpected(ApiError::rejected(message.value_or(std::string(kRejectedDefault))));
    }
    if (status == 401 || status == 403) return std::unexpected(ApiError::unauthorized());
    if (status == 429 || status == 503) return std::unexpected(ApiError::busy());
    return std::unexpected(ApiError::server());
}

std::optional<std::string> extract_error_message(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_array()) {
        for (const auto& element : value) {
            if (auto found = extract_error_message(element)) return found;
        }
    } else if (value.is_object()) {
        if (auto detail = value.find("detail"); detail != value.end()) {
            if (auto found = extract_error_message(*detail)) return found;
        }
        // nlohmann::json keeps its members in a std::map, whose order is the byte order.
        for (const auto& member : value) {
            if (auto found = extract_error_message(member)) return found;
        }
    }
    return std::nullopt;
}

std::expected<void, ApiError> read_success_body(const HttpAnswer& answer,
                                                std::span<const JsonField> members) {
    if (!answer.body_complete || !read_json_record(answer.body, "an object", members)) {
        return std::unexpected(ApiError::server());
    }
    return {};
}

}  // namespace tirva
