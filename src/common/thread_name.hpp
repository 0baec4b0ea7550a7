// Names the calling thread as the system shows it (at most 15 bytes).
#pragma once

#include <pthread.h>

#include <string>
#include <string_view>

namespace tirva {

inline void set_thread_name(std::string_view name) {
    std::string n(name.substr(0, 15));
    pthread_setname_np(pthread_self(), n.c_str());
}

}  // namespace tirva
