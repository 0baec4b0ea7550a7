#include "lib/transcription.hpp"

#include "api/api.hpp"
#include "windows/windows.hpp"

namespace tirva {
namespace {

void show_settings(const std::optional<shell::AppHandle>& app) {
    if (!app) return;
    windows::show_window(*app, windows::kSettings.label, windows::kSettings.title,
                         windows::kSettings.width, windows::kSettings.height);
}

}  // namespace

std::expected<std::string, ApiError> run_transcription(const std::optional<shell::AppHandle>& app,
                                                       Store& store,
                                                       std::vector<std::uint8_t> wav) {
    // The address and the token as one pair: a server change and a new sign-in cannot fall
    // between the two copies. Nothing is held during the upload.
    auto [settings, token] = settings_and_token(store);
    if (!token) {
        show_settings(app);
        return std::unexpected(ApiError::unauthorized());
    }
    auto result = api_transcribe(*store.client, settings.backend_url, *token, std::move(wav),
                                 settings.language);
    if (!result && result.error().kind == ApiError::Kind::Unauthorized) {
        // The session that is current now is cleared, even if it changed during the upload.
        clear_session(store);
        if (app) (void)app->emit("state-changed", "null");
        show_settings(app);
    }
    return result;
}

Transcriber transcriber(const shell::AppHandle& app, std::shared_ptr<Store> store) {
    return [weak = shell::WeakAppHandle(app), store = std::move(store)](
               std::vector<std::uint8_t> wav) -> std::expected<std::string, ApiError> {
        return run_transcription(weak.lock(), *store, std::move(wav));
    };
}

}  // namespace tirva
