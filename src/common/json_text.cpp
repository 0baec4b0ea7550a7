/*
 * Turns JSON values and single strings into text through one dump call, so both are escaped alike.
 */
#include "common/json_text.hpp"

namespace tirva {

std::string json_text(const Json& value, int indent) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string json_string(std::string_view text) {
    return json_text(Json(std::string(text)));
}

}  // namespace tirva
