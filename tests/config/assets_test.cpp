/*
 * Checks the page files built into the program: each is found under its exact key, and each can be
 * decompressed. It also gives the decompressor Brotli data made here, whole and damaged. The
 * embedded index page is compared with ui/dist in the source tree while the test runs, so both
 * have to come from the same page build.
 */
#include "config/assets.hpp"

#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tirva::config {
namespace {

// A file that cannot be opened is recorded as a failure and read as empty text.
std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> compress(const std::string& data) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
    // Holds the room available before the call and the number of bytes written after it, to which
    // the buffer is then cut.
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

TEST(EmbeddedAssets, HoldThePageWithTypes) {
    const Context context = generate_context();
    int scripts = 0, sheets = 0;
    for (const Asset& asset : context.assets) {
        // Comparing addresses also shows that keys are unique: of two assets with the same key,
        // one would not be the one found.
        EXPECT_EQ(context.find_asset(asset.key), &asset);
        if (asset.key.starts_with("/assets/") && asset.key.ends_with(".js")) {
            ++scripts;
            EXPECT_EQ(asset.mime, "text/javascript");
        }
        if (asset.key.starts_with("/assets/") && asset.key.ends_with(".css")) {
            ++sheets;
            EXPECT_EQ(asset.mime, "text/css");
        }
        EXPECT_TRUE(decompress_asset(asset).has_value()) << asset.key;
    }
    // Exactly one script and one style sheet; splitting the page's bundle would change these
    // counts.
    EXPECT_EQ(scripts, 1);
    EXPECT_EQ(sheets, 1);

    const Asset* index = context.find_asset("/index.html");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->mime, "text/html");
    auto html = decompress_asset(*index);
    ASSERT_TRUE(html.has_value()) << html.error();
    EXPECT_EQ(*html, read(TIRVA_SOURCE_DIR "/ui/dist/index.html"));
    EXPECT_NE(html->find("<div id=\"root\"></div>"), std::string::npos);
}

TEST(EmbeddedAssets, LookupIsByExactKey) {
    const Context context = generate_context();
    for (std::string_view key : {"", "/", "index.html", "/index.html/", "/INDEX.HTML", "/index.htm",
                                 "/assets/", "/missing.js", "/index.html?x=1"}) {
        EXPECT_EQ(context.find_asset(key), nullptr) << key;
    }
}

TEST(DecompressAsset, RoundTripsAndRefusesDamagedData) {
    std::string big;
    // Each step moves 15 letters on (7919 modulo 26), giving a, p, e and so on, and repeats after
    // 26 characters. Such text packs very small, so the result is far larger than its input.
    for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + (i * 7919) % 26);
    for (const std::string& original : {std::string(), std::string("<p>x</p>"), big}) {
        auto packed = compress(original);
        auto result = decompress_asset(Asset{"/x", "text/plain", packed});
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, original);

        // Half a stream must be an error, not a shorter result.
        auto truncated = packed;
        truncated.resize(truncated.size() / 2);
        EXPECT_FALSE(decompress_asset(Asset{"/x", "text/plain", truncated}).has_value());

        // A byte after the end of a complete stream is refused too.
        auto trailing = packed;
        trailing.push_back(0);
        EXPECT_FALSE(decompress_asset(Asset{"/x", "text/plain", trailing}).has_value());
    }
    const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff};
    auto result = decompress_asset(Asset{"/bad", "text/plain", garbage});
    ASSERT_FALSE(result.has_value());
    // The error begins with the asset's key, which tells the reader which file is damaged.
    EXPECT_TRUE(result.error().starts_with("/bad: ")) << result.error();
}

}  // namespace
}  // namespace tirva::config
