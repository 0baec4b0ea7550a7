// The embedded page files: the table generated at build time from the page's build output
// (sorted by key, each entry Brotli-compressed) and the decompression the shell applies when it
// serves an entry. Constant data and pure functions; usable from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "config/context.hpp"

namespace tirva::config {

// Defined in the generated source; entries sorted by key.
std::span<const Asset> embedded_assets();

// Exact-key lookup in a table sorted by key.
const Asset* find_in(std::span<const Asset> table, std::string_view key);

// The file's original bytes, or a text saying why the stored bytes do not decompress.
std::expected<std::string, std::string> decompress_asset(const Asset& asset);

}  // namespace tirva::config
