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
#include <string>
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

    // Held by each writer of the settings or the session, memory and file alike: across the
    // copy or check, the file save and the replace of `save_settings` and `finish_onboarding`,
    // of a sign-in that keeps its session, and across both halves of the local sign-out; and by
    // a reader that needs the address and the token as one pair. Without it, two writers of the
    // settings that overlap could each store a copy that lacks the other's change (the onboarded
    // flag, a new key), a sign-in could keep a token beside an address saved while it checked or
    // cross a sign-out (memory signed in, "session.json" gone), and a clip or a server sign-out
    // could carry a new server's token to the old address. Taken before the settings, session
    // and hotkey locks, never inside them, and never on the main thread (a holder may wait for
    // it); the main thread waits for no holder either, so a holder may wait for the main thread.
    std::mutex writers;
};

using WritersLock = std::unique_lock<std::mutex>;

// Takes the writers' lock. A thread that finds it held passes the point "writers: waiting"
// before it waits, so that a test can tell it waits there.
[[nodiscard]] WritersLock lock_writers(Store& store);

// The settings and the session's token (absent when signed out) as one pair, copied under the
// writers' lock: the token was issued by the server at that address.
struct SettingsAndToken {
    Settings settings;
    std::optional<std::string> token;
};
SettingsAndToken settings_and_token(Store& store);

// The local sign-out: forgets the session in memory, then deletes "session.json" (and its
// temporary file, which no token may outlive a sign-out in), both under the
// writers' lock, so that a sign-in keeping its session meanwhile comes wholly before or after. A
// missing file is fine; another failure is only logged ("could not delete the session file: {}",
// target tirva_lib): memory says signed out anyway. Sends nothing and emits nothing.
void clear_session(Store& store);
// The same, for a writer that holds the lock already.
void clear_session(Store& store, const WritersLock& held);

}  // namespace tirva
