// The application configuration: identity, the page's content security policy, the embedded
// page files, the default window icon and the access tables of the window shell's built-in
// commands. Built once by generate_context() before the shell starts; constant afterwards.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tirva::config {

inline constexpr std::string_view kProductName = "Tirva";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kIdentifier = "app.tirva.desktop";
inline constexpr std::string_view kDescription = "Push-to-talk dictation";
inline constexpr std::string_view kPackageName = "tirva";

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src ipc: http://ipc.localhost; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:";

// One embedded page file: its key ("/index.html", "/assets/…"), its MIME type and its bytes
// compressed with Brotli.
struct Asset {
    std::string_view key;
    std::string_view mime;
    std::span<const std::uint8_t> brotli;
};

struct Context {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::string_view content_security_policy;
    // 32 x 32 RGBA, 4096 bytes.
    std::span<const std::uint8_t> default_icon_rgba;
    std::span<const Asset> assets;

    // Exact-key lookup; nothing for a key that is not in the table.
    const Asset* find_asset(std::string_view key) const;

    // Built-in commands are named "<group>.<command>" ("event.listen", "window.inner_size",
    // "autostart.enable", "opener.open_url"). Whether the window with this label may call it.
    bool allows(std::string_view window_label, std::string_view command) const;
    // Whether the name is a built-in command known to the tables (granted or not).
    bool is_builtin(std::string_view command) const;
};

Context generate_context();

}  // namespace tirva::config
