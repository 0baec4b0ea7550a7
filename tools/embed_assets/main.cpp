// tirva_embed_assets <page folder> <output .cpp>
//
// Writes the embedded asset table: every regular file under the page folder becomes one entry
// keyed by its path with a leading "/", with its MIME type and its bytes compressed with Brotli
// at the highest quality. Entries are sorted by key so that the program can look keys up by
// binary search. A file whose type is not known stops the build, so that nothing is ever served
// with a guessed type. Runs at build time only, single-threaded.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::map<std::string, std::string> kMimeTypes = {
    {".html", "text/html"},   {".js", "text/javascript"},    {".css", "text/css"},
    {".woff2", "font/woff2"}, {".svg", "image/svg+xml"},     {".png", "image/png"},
    {".ico", "image/x-icon"}, {".json", "application/json"}, {".txt", "text/plain"},
};

struct Entry {
    std::string key;
    std::string mime;
    std::vector<std::uint8_t> brotli;
};

bool read_file(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool compress(const std::string& data, std::vector<std::uint8_t>& out) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) size = data.size() + 1024;  // zero means "too large to bound"
    out.resize(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               data.size(), reinterpret_cast<const std::uint8_t*>(data.data()),
                               &size, out.data())) {
        return false;
    }
    out.resize(size);
    return true;
}

// Keys and MIME types are plain ASCII paths, but escape anyway so the output always compiles.
std::string cpp_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tirva_embed_assets <page folder> <output .cpp>\n");
        return 2;
    }
    const fs::path root = argv[1];
    std::vector<Entry> entries;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const fs::path& path = it->path();
        auto mime = kMimeTypes.find(path.extension().string());
        if (mime == kMimeTypes.end()) {
            std::fprintf(stderr, "tirva_embed_assets: no MIME type for %s\n", path.c_str());
            return 1;
        }
        std::string data;
        Entry entry{"/" + fs::relative(path, root).generic_string(), mime->second, {}};
        if (!read_file(path, data) || !compress(data, entry.brotli)) {
            std::fprintf(stderr, "tirva_embed_assets: cannot read or compress %s\n", path.c_str());
            return 1;
        }
        entries.push_back(std::move(entry));
    }
    if (ec) {
        std::fprintf(stderr, "tirva_embed_assets: %s: %s\n", root.c_str(), ec.message().c_str());
        return 1;
    }
    if (entries.empty()) {
        std::fprintf(stderr, "tirva_embed_assets: %s holds no files\n", root.c_str());
        return 1;
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.key < b.key; });

    std::ostringstream out;
    out << "// Generated at build time by tirva_embed_assets from the page's build output.\n"
           "#include \"config/assets.hpp\"\n\nnamespace tirva::config {\nnamespace {\n\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out << "constexpr std::uint8_t kData" << i << "[] = {";
        for (std::size_t j = 0; j < entries[i].brotli.size(); ++j) {
            out << (j % 24 == 0 ? "\n    " : "") << unsigned(entries[i].brotli[j]) << ',';
        }
        out << "\n};\n\n";
    }
    out << "constexpr Asset kTable[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out << "    {" << cpp_string(entries[i].key) << ", " << cpp_string(entries[i].mime)
            << ", kData" << i << "},\n";
    }
    out << "};\n\n}  // namespace\n\nstd::span<const Asset> embedded_assets() { return kTable; "
           "}\n\n"
           "}  // namespace tirva::config\n";

    // Written through a temporary name so that an interrupted build never leaves half a table.
    const fs::path target = argv[2];
    const fs::path temp = target.string() + ".tmp";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file.flush()) {
            std::fprintf(stderr, "tirva_embed_assets: cannot write %s\n", temp.c_str());
            return 1;
        }
    }
    fs::rename(temp, target, ec);
    if (ec) {
        std::fprintf(stderr, "tirva_embed_assets: %s: %s\n", target.c_str(), ec.message().c_str());
        return 1;
    }
    return 0;
}
