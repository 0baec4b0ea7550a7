#include "shell/page_call.hpp"

#include "api/json_read.hpp"

namespace tirva::shell {
namespace {

// Compares every byte whatever the first difference, so the time taken tells a page nothing
// about how much of a guessed key was right.
bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

PageCallRefusal refuse(PageCallRefusal::Kind kind, std::string message) {
    return {kind, std::move(message)};
}

}  // namespace

std::expected<PageCall, PageCallRefusal> decode_page_call(std::string_view message,
                                                          std::string_view invoke_key) {
    using Kind = PageCallRefusal::Kind;
    auto read = read_json(message);
    if (!read || !read->is_object()) {
        return std::unexpected(refuse(Kind::Malformed, "malformed call"));
    }
    Json& call = *read;
    auto key = call.find("key");
    if (key == call.end() || !key->is_string() ||
        !same_key(key->get_ref<const std::string&>(), invoke_key)) {
        return std::unexpected(refuse(Kind::WrongKey, "invalid invoke key"));
    }
    auto cmd = call.find("cmd");
    if (cmd == call.end() || !cmd->is_string()) {
        return std::unexpected(refuse(Kind::Malformed, "malformed call"));
    }
    PageCall decoded{std::move(cmd->get_ref<std::string&>()), Json::object()};
    if (auto args = call.find("args"); args != call.end() && !args->is_null()) {
        if (!args->is_object()) {
            return std::unexpected(
                refuse(Kind::BadArguments, "command arguments must be an object"));
        }
        // Moved, not copied: the arguments are the page's and may be nested deep.
        decoded.args = std::move(*args);
    }
    return decoded;
}

}  // namespace tirva::shell
