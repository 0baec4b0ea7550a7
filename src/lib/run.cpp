#include "lib/run.hpp"

#include <cstdio>
#include <cstdlib>

#include "common/log.hpp"

namespace tirva {

// The window shell and the setup step are not part of this build yet; until they are, the
// program only installs its logger and says so.
void run() {
    log::init();
    log::error("tirva_lib", "the window shell is not built yet; nothing to run");
    std::exit(1);
}

}  // namespace tirva
