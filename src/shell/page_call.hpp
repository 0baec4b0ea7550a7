// The decoding of a page's call: the JSON text of the message that the bridge script posts,
// checked for the per-launch invoke key, a command name and an arguments object before anything
// runs. Page messages are untrusted input, so this is kept free of GTK and WebKit: a pure
// function, any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "common/json_text.hpp"

namespace tirva::shell {

struct PageCall {
    std::string cmd;
    Json args;  // always an object; empty when the page passed none or null
};

struct PageCallRefusal {
    enum class Kind { Malformed, WrongKey, BadArguments };
    Kind kind;
    std::string message;  // what the page's promise is rejected with
};

// `message` is the call as JSON text ({"key": …, "cmd": …, "args": …}), read with read_json:
// text past its nesting limit is a malformed call.
std::expected<PageCall, PageCallRefusal> decode_page_call(std::string_view message,
                                                          std::string_view invoke_key);

}  // namespace tirva::shell
