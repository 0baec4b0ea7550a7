// The mapping of a server's answer: any status, any body, whole or cut short. The first two bytes
// are the status (0 to 999), the third says whether the body arrived whole, the rest is the body.
#include <algorithm>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/answer.hpp"
#include "check.hpp"

namespace {

// The message of a rejection, found independently of the program's own search: nlohmann::json
// keeps an object's members sorted by key, so plain iteration is the ascending byte order that
// the search must follow after "detail".
std::optional<std::string> expected_message(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_array()) {
        for (const auto& element : value) {
            if (auto found = expected_message(element)) return found;
        }
    } else if (value.is_object()) {
        if (auto detail = value.find("detail"); detail != value.end()) {
            if (auto found = expected_message(*detail)) return found;
        }
        for (const auto& [key, member] : value.items()) {
            if (key == "detail") continue;
            if (auto found = expected_message(member)) return found;
        }
    }
    return std::nullopt;
}

// How deep arrays and objects nest in a JSON text, strings skipped.
std::size_t nesting(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// A body whose message is certain: whole, plain JSON (no byte-order mark, no NUL byte, both of
// which make a body unreadable) and nested well within any reader's limit.
std::optional<nlohmann::json> plain_json(std::string_view body) {
    if (body.starts_with("\xEF\xBB\xBF") || body.find('\0') != std::string_view::npos ||
        nesting(body) > 100) {
        return std::nullopt;
    }
    auto value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace tirva;
    using tirva::fuzz::check;
    if (size < 3) return 0;
    HttpAnswer answer;
    answer.status = static_cast<long>((data[0] << 8 | data[1]) % 1000);
    answer.body_complete = (data[2] & 1) != 0;
    answer.body = std::string(fuzz::as_text(data + 3, size - 3));
    const HttpAnswer sent = answer;

    auto checked = check_response(std::move(answer));
    bool success = sent.status >= 200 && sent.status <= 299;
    check(checked.has_value() == success, "only 2xx answers pass");
    if (success) {
        check(checked->body == sent.body, "a success answer passes unchanged");
        std::string token, email, text;
        const JsonField sign_in[] = {{.name = "token", .required = true, .text = &token},
                                     {.name = "email", .required = true, .text = &email}};
        const JsonField transcript[] = {{.name = "text", .required = true, .text = &text}};
        if (read_success_body(*checked, sign_in)) {
            check(sent.body_complete, "a cut body never reads");
        }
        if (auto read = read_success_body(*checked, transcript); !read) {
            check(read.error() == ApiError::server(), "an unreadable body is a server error");
        }
        return 0;
    }

    const ApiError& error = checked.error();
    if (sent.status == 400) {
        check(error.kind == ApiError::Kind::Rejected, "a 400 is a rejection");
        if (!sent.body_complete) {
            check(error.message == kRejectedDefault, "a cut 400 body holds no message");
        } else if (auto body = plain_json(sent.body)) {
            auto expected = expected_message(*body);
            check(error.message == expected.value_or(std::string(kRejectedDefault)),
                  "the message is the first text: detail, then keys in byte order");
        }
    } else {
        check(error.message.empty(), "only rejections carry a message");
    }
    (void)to_string(error);
    return 0;
}
