// Lookup and Brotli decompression of embedded page files; see assets.hpp.
#include "config/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "common/handles.hpp"

namespace tirva::config {

// Binary search, so the table must be sorted by key or existing entries are missed. The result
// points into the table's own storage and is valid only as long as that is.
const Asset* find_in(std::span<const Asset> table, std::string_view key) {
    auto it = std::lower_bound(table.begin(), table.end(), key,
                               [](const Asset& a, std::string_view k) { return a.key < k; });
    // lower_bound yields the first key not less than the wanted one, which may be another: with
    // "/a.css" and "/index.html", looking up "/b.js" lands on "/index.html" and gives null.
    return it != table.end() && it->key == key ? &*it : nullptr;
}

std::expected<std::string, std::string> decompress_asset(const Asset& asset) {
    Handle<BrotliDecoderState, BrotliDecoderDestroyInstance> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::unexpected("cannot create a Brotli decoder");

    std::string out;
    std::size_t in_left = asset.brotli.size();
    const std::uint8_t* in = asset.brotli.data();
    // Page files are mostly text that compresses a few times over; grow from there.
    out.resize(std::max<std::size_t>(4 * in_left, 1024));
    std::size_t written = 0;
    for (;;) {
        std::size_t out_left = out.size() - written;
        // Recomputed on each pass, because the resize below may move the buffer.
        auto* next = reinterpret_cast<std::uint8_t*>(out.data()) + written;
        auto result =
            BrotliDecoderDecompressStream(decoder.get(), &in_left, &in, &out_left, &next, nullptr);
        written = out.size() - out_left;
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // The stream can end before the input does; leftover bytes mean the stored entry
                // is not one single stream.
                if (in_left != 0)
                    return std::unexpected(std::string(asset.key) + ": trailing data");
                out.resize(written);
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                // Bytes already written survive the resize, and decoding resumes after them: 1024
                // becomes 2048, then 4096.
                out.resize(out.size() * 2);
                break;
            // The first call already had the whole input, so a request for more means the stream
            // is cut short.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                return std::unexpected(std::string(asset.key) + ": truncated data");
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return std::unexpected(
                    std::string(asset.key) + ": " +
                    BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
        }
    }
}

}  // namespace tirva::config
