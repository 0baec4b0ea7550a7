/*
 * Supplies tests with the program's embedded assets in unpacked form, and with its state as text:
 * a JSON snapshot and a status name.
 */
#include "support/embedded_page.hpp"

#include <gtest/gtest.h>

#include "config/assets.hpp"

namespace tirva::test {

std::vector<TestAsset> embedded_page() {
    std::vector<TestAsset> assets;
    for (const config::Asset& asset : config::embedded_assets()) {
        auto body = config::decompress_asset(asset);
        // A failed decompression is recorded as a test failure under the asset's key, and the loop
        // goes on without that asset.
        EXPECT_TRUE(body) << asset.key;
        if (body)
            assets.push_back({std::string(asset.key), std::string(asset.mime), std::move(*body)});
    }
    return assets;
}

std::string snapshot_json(std::string_view email, std::string_view permissions,
                          std::string_view status) {
    // The arguments are pasted in unquoted and unescaped, so each must already be valid JSON: a
    // string brings its own quotes, while null goes in bare.
    return std::string(
               R"({"settings":{"backend_url":"https://api.tirva.app","hotkey":"KEY_RIGHTCTRL",)") +
           R"("language":"","onboarded":false,"autostart_set":false},"email":)" +
           std::string(email) +
           R"(,"hotkeys":[{"id":"KEY_RIGHTCTRL","label":"Right Ctrl"},{"id":"KEY_RIGHTALT","label":"Right Alt"},)" +
           R"({"id":"KEY_F9","label":"F9"}],"permissions":)" + std::string(permissions) +
           R"(,"status":)" + std::string(status) +
           R"(,"microphone_error":null,"start_at_login":true,"version":"0.1.0"})";
}

const char* state_name(const Status& status) {
    switch (status.kind) {
        case Status::Kind::Idle:
            return "idle";
        case Status::Kind::Listening:
            return "listening";
        case Status::Kind::Transcribing:
            return "transcribing";
        case Status::Kind::Error:
            return "error";
    }
    // Reached only for a value outside the cases above.
    return "";
}

}  // namespace tirva::test
