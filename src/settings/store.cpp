#include "settings/store.hpp"

#include "common/log.hpp"
#include "settings/files.hpp"

namespace tirva {

void clear_session(Store& store) {
    store.session.set(std::nullopt);
    std::error_code ec;
    std::filesystem::remove(store.config_dir / kSessionFile, ec);
    if (ec) log::warn("tirva_lib", "could not delete the session file: {}", ec.message());
}

}  // namespace tirva
