#include "api/answer.hpp"

#include <algorithm>
#include <vector>

namespace tirva {

std::expected<HttpAnswer, ApiError> check_response(HttpAnswer answer) {
    long status = answer.status;
    if (status >= 200 && status <= 299) return answer;
    if (status == 400) {
        // A body that did not arrive whole, or is no JSON, holds no message.
        Json body;
        if (answer.body_complete) body = read_json(answer.body).value_or(Json());
        auto message = extract_error_message(body);
        return std::unexpected(ApiError::rejected(message.value_or(std::string(kRejectedDefault))));
    }
    if (status == 401 || status == 403) return std::unexpected(ApiError::unauthorized());
    if (status == 429 || status == 503) return std::unexpected(ApiError::busy());
    return std::unexpected(ApiError::server());
}

std::optional<std::string> extract_error_message(const Json& value) {
    // A depth-first search with a list of what is still to visit, the next one last, so that
    // neither the nesting nor the width of the body can exhaust the stack.
    std::vector<const Json*> to_visit = {&value};
    std::vector<const Json::object_t::value_type*> members;
    while (!to_visit.empty()) {
        const Json& v = *to_visit.back();
        to_visit.pop_back();
        if (v.is_string()) return v.get<std::string>();
        if (v.is_array()) {
            for (auto element = v.rbegin(); element != v.rend(); ++element) {
                to_visit.push_back(&*element);
            }
        } else if (v.is_object()) {
            members.clear();
            const Json* detail = nullptr;
            for (const auto& member : v.get_ref<const Json::object_t&>()) {
                if (member.first == "detail") {
                    detail = &member.second;
                } else {
                    members.push_back(&member);
                }
            }
            // std::string compares bytes as unsigned values: "B" < "_" < "b".
            std::ranges::sort(members, {}, [](const auto* member) -> const std::string& {
                return member->first;
            });
            for (auto member = members.rbegin(); member != members.rend(); ++member) {
                to_visit.push_back(&(*member)->second);
            }
            if (detail) to_visit.push_back(detail);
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
