/*
 * Keeps compound steps on the shared store whole by holding the writers' lock around them, with
 * the shorter value locks taken inside it.
 */
#include "settings/store.hpp"

#include "common/log.hpp"
#include "common/sync_point.hpp"
#include "settings/files.hpp"

namespace tirva {

WritersLock lock_writers(Store& store) {
    WritersLock lock(store.writers, std::try_to_lock);
    if (!lock) {
        sync_point::pass("writers: waiting");
        lock.lock();
    }
    return lock;
}

SettingsAndToken settings_and_token(Store& store) {
    const WritersLock writers = lock_writers(store);
    SettingsAndToken pair{store.settings.get(), std::nullopt};
    sync_point::pass("settings_and_token: settings copied");
    // Copies just the token under the session's lock; the writers' lock, still held, keeps it
    // matched to the settings copied above.
    pair.token =
        store.session.with([](const std::optional<Session>& session) -> std::optional<std::string> {
            if (!session) return std::nullopt;
            return session->token;
        });
    return pair;
}

void clear_session(Store& store) {
    // The temporary lock lives until the full call ends, so it covers the file deletion too.
    clear_session(store, lock_writers(store));
}

void clear_session(Store& store, const WritersLock& /*held*/) {
    store.session.set(std::nullopt);
    sync_point::pass("clear_session: forgotten");
    if (auto deleted = delete_session_file(store.config_dir); !deleted) {
        log::warn("tirva_lib", "could not delete the session file: {}", deleted.error().message());
    }
}

}  // namespace tirva
