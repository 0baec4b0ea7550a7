// The opener: shows a URL in the desktop's default handler through GIO, without a shell, in the
// environment the user started the program with. Any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace tirva::shell {

struct Opener {
    std::expected<void, std::string> open_url(std::string_view url) const;
};

// Registers the opener in the managed state.
Facility opener();

}  // namespace tirva::shell
