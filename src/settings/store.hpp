// The shared record of the configuration folder, the settings, the session and the HTTP client.
// Shared by reference count between the setup step, the page commands and the transcription
// runner, on any thread. The settings and the session each sit behind their own lock, held only
// to copy or replace a value, never across a file write or a request (the two are independent:
// nothing holds both). After start-up the Store is the truth and the files follow it: save the
// file first, then put the value in, so that a failed save leaves both agreeing.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "api/http_client.hpp"
#include "settings/settings.hpp"

namespace tirva {

// A value behind its own lock.
template <class T>
class Guarded {
  public:
    explicit Guarded(T value) : value_(std::move(value)) {}

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // Runs `f` on the value under the lock; `f` must only read or replace it.
    template <class F>
    auto with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }

  private:
    mutable std::mutex mutex_;
    T value_;
};

struct Store {
    Store(std::filesystem::path dir, Settings initial_settings,
          std::optional<Session> initial_session, HttpClientPtr http_client)
        : config_dir(std::move(dir)),
          settings(std::move(initial_settings)),
          session(std::move(initial_session)),
          client(std::move(http_client)) {}

    const std::filesystem::path config_dir;
    Guarded<Settings> settings;
    Guarded<std::optional<Session>> session;  // absent when signed out
    const HttpClientPtr client;

    // Held by each writer that replaces the settings or keeps a new session, across its copy or
    // check, its file save and its replace (for a new server address, through the sign-out that
    // follows), and by a reader that needs the address and the token as one pair. Without it,
    // two writers of the settings that overlap could each store a copy that lacks the other's
    // change (the onboarded flag, a new key), a sign-in could keep a token beside an address
    // saved while it checked, and a clip could carry a new server's token to the old address.
    // Taken before the settings, session and hotkey locks, never inside them, and never on the
    // main thread (a holder may wait for it).
    std::mutex writers;
};

// The local sign-out: forgets the session in memory, then deletes "session.json". A missing file
// is fine; another failure is only logged ("could not delete the session file: {}", target
// tirva_lib): memory says signed out anyway. Sends nothing and emits nothing.
void clear_session(Store& store);

}  // namespace tirva
