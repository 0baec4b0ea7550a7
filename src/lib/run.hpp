// The program's entry point behind main().
#pragma once

namespace tirva {

[[noreturn]] void run();

}  // namespace tirva
