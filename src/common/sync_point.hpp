// Named places where two threads can meet in a way that matters (one between the steps of
// another). A test installs a handler that holds a thread at such a place while it drives the
// other one, so that the overlap is forced rather than hoped for. The program installs none:
// passing a point then costs one atomic load. Any thread.
#pragma once

#include <functional>
#include <string_view>

namespace tirva::sync_point {

using Handler = std::function<void(std::string_view point)>;

// Tests only: replaces the handler (an empty one removes it). A thread that is passing a point
// at that moment finishes with the handler it found.
void set_handler(Handler handler);

// Calls the handler, if any, with `point` on the calling thread.
void pass(std::string_view point);

}  // namespace tirva::sync_point
