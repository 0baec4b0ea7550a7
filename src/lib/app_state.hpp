// The record that the page commands and the indicator's hide timer find in the window shell's
// managed state. Registered once by the setup step; shared by reference count afterwards.
#pragma once

#include <memory>

#include "engine/engine.hpp"

namespace tirva {

struct AppState {
    std::shared_ptr<Engine> engine;
};

}  // namespace tirva
