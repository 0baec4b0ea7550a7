/*
 * Changes one environment variable and restores its former state on destruction, and parses
 * recorded environments into a map. Scopes nested on the same variable must end in reverse order
 * for the first value to return.
 */
#include "support/scoped_env.hpp"

#include <stdlib.h>

#include <fstream>

namespace tirva::test {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied at once, because changing the variable may invalidate getenv's pointer.
    if (const char* old = getenv(name_.c_str())) old_ = old;
    if (value) {
        setenv(name_.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

std::map<std::string, std::string> recorded_environment(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::map<std::string, std::string> variables;
    for (std::string entry; std::getline(in, entry, '\0');) {
        // Splits at the first equals sign, so A=b=c gives A the value b=c; entries without one are
        // skipped.
        if (auto equals = entry.find('='); equals != std::string::npos)
            variables[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    return variables;
}

std::optional<std::string> variable(const std::map<std::string, std::string>& environment,
                                    const std::string& name) {
    auto it = environment.find(name);
    return it == environment.end() ? std::nullopt : std::optional<std::string>(it->second);
}

}  // namespace tirva::test
