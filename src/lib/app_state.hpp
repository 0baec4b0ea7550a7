// The one record of the running application: what every page command receives and what the
// indicator's hide timer looks up in the window shell's managed state. Registered once by the
// setup step after everything it refers to exists; read-only afterwards, so any thread may use
// it. The `hotkey` lock is taken only to send the watcher a message, with nothing else held.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "engine/engine.hpp"
#include "hotkey/linux/watcher.hpp"
#include "settings/store.hpp"

namespace tirva {

struct AppState {
    AppState(std::shared_ptr<Store> store, std::shared_ptr<Engine> engine,
             std::optional<HotkeyListener> hotkey = std::nullopt,
             std::optional<std::filesystem::path> setup_script = std::nullopt)
        : store(std::move(store)),
          engine(std::move(engine)),
          hotkey(std::move(hotkey)),
          setup_script(std::move(setup_script)) {}

    // Let go in the order of the fields: the Store, the Engine, then the watcher is told to stop.
    ~AppState() {
        store.reset();
        engine.reset();
        hotkey.set(std::nullopt);
    }

    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    std::shared_ptr<Store> store;
    std::shared_ptr<Engine> engine;
    // The running watcher; empty when it could not start (then none runs until the next launch).
    Guarded<std::optional<HotkeyListener>> hotkey;
    // The installed permission-setup script, only when it is an existing regular file.
    std::optional<std::filesystem::path> setup_script;
};

}  // namespace tirva
