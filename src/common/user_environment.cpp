/*
 * Remembers, for each environment variable this process changed for itself, the value the user's
 * programs should get. The records live in one list behind a mutex. A record counts as in force
 * only while the variable still holds the value recorded as ours, and UserEnvironment copies
 * environ with those variables put back.
 */
#include "common/user_environment.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

extern char** environ;

namespace tirva {
namespace {

struct OwnChange {
    std::string name;
    std::string own_value;
    // Empty when the variable is to be absent for the user's programs.
    std::optional<std::string> user_value;
};

struct Changes {
    std::mutex mutex;
    std::vector<OwnChange> list;
};

Changes& changes() {
    static Changes all;
    return all;
}

std::optional<std::string> current(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// `user_value` nullptr: the variable's present value is the user's, unless it is the value of an
// earlier change of ours.
void change(const std::string& name, const std::string& value,
            const std::optional<std::string>* user_value) {
    Changes& all = changes();
    std::lock_guard lock(all.mutex);
    auto it = std::find_if(all.list.begin(), all.list.end(),
                           [&](const OwnChange& c) { return c.name == name; });
    // Must be worked out before the record or the variable is touched, as both are overwritten
    // below.
    const bool ours_now = it != all.list.end() && current(name) == it->own_value;
    if (it == all.list.end()) it = all.list.insert(all.list.end(), OwnChange{name, value, {}});
    if (user_value) {
        it->user_value = *user_value;
    } else if (!ours_now) {
        // If the user has x and we set y and then z, the second call finds y, which is ours, and
        // keeps x. Had something else set w in between, w would become the user's value.
        it->user_value = current(name);
    }
    it->own_value = value;
    setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace

void set_own_variable(const std::string& name, const std::string& value,
                      std::optional<std::string> user_value) {
    change(name, value, &user_value);
}

void set_own_variable(const std::string& name, const std::string& value) {
    change(name, value, nullptr);
}

std::vector<UserVariable> user_variables() {
    Changes& all = changes();
    std::lock_guard lock(all.mutex);
    std::vector<UserVariable> variables;
    for (const OwnChange& c : all.list) {
        if (current(c.name) == c.own_value) variables.push_back({c.name, c.user_value});
    }
    return variables;
}

UserEnvironment::UserEnvironment() {
    const auto variables = user_variables();
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        // Entries that differ for the user are left out here and added below with the user's
        // value.
        if (std::none_of(variables.begin(), variables.end(),
                         [&](const UserVariable& v) { return v.name == name; })) {
            entries_.emplace_back(text);
        }
    }
    for (const UserVariable& v : variables) {
        // A variable without a user value stays out altogether, which is how it becomes unset.
        if (v.value) entries_.push_back(v.name + "=" + *v.value);
    }
    // Pointers are taken only once entries_ is complete, because growing the vector moves the
    // strings and could leave earlier pointers dangling.
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
}

}  // namespace tirva
