// How the time to check a server address grows with its length: for each shape of address, one
// of 64 KiB and one of 1 MiB, read once by the parser, as the sign-up page reads it and as a
// request reads it. Linear time gives 16 times the time for 16 times the text; the shapes are
// the ones that could make a name's check cost more than that (many labels, labels split by the
// other full stops of UTS 46, typed or percent-encoded, long runs of combining marks, one huge
// label, text that mapping grows or removes, right-to-left names, number and IPv6 hosts, long
// paths, queries and user information).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/backend_url.hpp"
#include "api/server_url.hpp"
#include "commands/account_commands.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// `unit` repeated until the text holds at least `bytes` bytes.
std::string repeat(std::string_view unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) out += unit;
    return out;
}

struct Shape {
    const char* name;
    // The whole address for about `bytes` bytes of the part that grows.
    std::function<std::string(std::size_t bytes)> address;
};

std::string host(std::string_view unit, std::size_t bytes, std::string_view tail = ".com") {
    return "https://" + repeat(unit, bytes) + std::string(tail);
}

// Labels of "a" and a run of `marks` combining marks below and above, alternating, so that
// their canonical order differs from the typed one.
std::string marks_label(std::size_t marks) {
    return "a" + repeat("\u0300\u0316", 2 * marks) + ".";
}

const std::vector<Shape>& shapes() {
    static const std::vector<Shape> all = {
        {"one label of \u00e9", [](std::size_t n) { return host("\u00e9", n); }},
        {"labels of 60 \u00e9", [](std::size_t n) { return host(repeat("\u00e9", 120) + ".", n); }},
        {"\u00e9. labels", [](std::size_t n) { return host("\u00e9.", n, "com"); }},
        {"\u00e9\u3002 labels (U+3002)",
         [](std::size_t n) { return host("\u00e9\u3002", n, "com"); }},
        {"\u00e9\uff0e labels (U+FF0E)",
         [](std::size_t n) { return host("\u00e9\uff0e", n, "com"); }},
        {"\u00e9\uff61 labels (U+FF61)",
         [](std::size_t n) { return host("\u00e9\uff61", n, "com"); }},
        {"\u00e9%E3%80%82 labels", [](std::size_t n) { return host("\u00e9%E3%80%82", n, "com"); }},
        {"\u00e9%2E labels", [](std::size_t n) { return host("\u00e9%2E", n, "com"); }},
        {"%C3%A9 in one label", [](std::size_t n) { return host("%C3%A9", n); }},
        {"a, U+0300 U+0316 repeated",
         [](std::size_t n) { return "https://a" + repeat("\u0300\u0316", n) + ".com"; }},
        {"labels of a + 998 marks", [](std::size_t n) { return host(marks_label(998), n, "com"); }},
        {"labels of a + 4 marks", [](std::size_t n) { return host(marks_label(4), n, "com"); }},
        {"one label of ASCII", [](std::size_t n) { return host("a", n); }},
        {"one label of \uff41 (to ASCII)", [](std::size_t n) { return host("\uff41", n); }},
        {"a. labels", [](std::size_t n) { return host("a.", n, "com"); }},
        {"xn--9ca. labels", [](std::size_t n) { return host("xn--9ca.", n, "com"); }},
        {"one xn-- label", [](std::size_t n) { return "https://xn--" + repeat("a", n) + ".com"; }},
        {"\u05d0. labels (right to left)", [](std::size_t n) { return host("\u05d0.", n, "com"); }},
        {"\u05d0\u3002 labels (right to left)",
         [](std::size_t n) { return host("\u05d0\u3002", n, "com"); }},
        {"a, soft hyphens (removed)",
         [](std::size_t n) { return "https://a" + repeat("\u00ad", n) + ".com"; }},
        {"a, U+FE0F U+0300 (removed, marks)",
         [](std::size_t n) { return "https://a" + repeat("\ufe0f\u0300\u0316", n) + ".com"; }},
        {"U+FDFA (grows 18 times)", [](std::size_t n) { return host("\ufdfa", n); }},
        {"U+FDFA. labels", [](std::size_t n) { return host("\ufdfa.", n, "com"); }},
        {"labels of 1,000 \u1ead (3 decomposed)",
         [](std::size_t n) { return host(repeat("\u1ead", 3000) + ".", n, "com"); }},
        {"1. labels (IPv4 shape)", [](std::size_t n) { return host("1.", n, "1"); }},
        {"0x00...1 (one IPv4 number)",
         [](std::size_t n) { return "https://0x" + repeat("0", n) + "1"; }},
        {"[0:0:...] (IPv6 shape)",
         [](std::size_t n) { return "https://[" + repeat("0:", n) + "1]"; }},
        {"path of /..", [](std::size_t n) { return "https://a.com" + repeat("/..", n); }},
        {"path of /%2e%2E/a",
         [](std::size_t n) { return "https://a.com" + repeat("/%2e%2E/a", n); }},
        {"query of %zz\u00e9",
         [](std::size_t n) { return "https://a.com/?" + repeat("%zz\u00e9", n); }},
        {"user information of a@",
         [](std::size_t n) { return "https://" + repeat("a@", n) + "a.com"; }},
    };
    return all;
}

// The median of a few runs, in milliseconds; fewer runs when one is slow.
double median_ms(const std::function<void()>& check) {
    std::vector<double> runs;
    double total = 0;
    while (runs.size() < 5 && (runs.size() < 1 || total < 3000)) {
        const auto start = Clock::now();
        check();
        runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        total += runs.back();
    }
    std::ranges::sort(runs);
    return runs[runs.size() / 2];
}

}  // namespace

int main() {
    std::printf(
        "address check, median of up to 5 runs, in ms: one parse at 64 KiB and 1 MiB, their ratio "
        "(16 is linear), then at 1 MiB the sign-up origin (one parse) and a request's URL (two)\n");
    std::printf("%-36s %9s %9s %6s %9s %9s  %s\n", "address", "64 KiB", "1 MiB", "ratio", "sign-up",
                "request", "answer");
    for (const Shape& shape : shapes()) {
        const std::string small = shape.address(64 * 1024);
        const std::string large = shape.address(1024 * 1024);
        const double small_ms = median_ms([&] { (void)tirva::parse_server_url(small); });
        const double large_ms = median_ms([&] { (void)tirva::parse_server_url(large); });
        const double signup_ms = median_ms([&] { (void)tirva::commands::signup_url(large); });
        const double request_ms = median_ms(
            [&] { (void)tirva::parse_server_url(tirva::api_url(large, "/api/accounts/signin/")); });
        const auto url = tirva::parse_server_url(large);
        // Column widths count bytes, so the name is padded by hand.
        std::string name = shape.name;
        std::size_t width = 0;
        for (unsigned char c : name) width += (c & 0xc0) != 0x80;
        name.append(width < 36 ? 36 - width : 0, ' ');
        std::printf("%s %9.2f %9.2f %6.1f %9.2f %9.2f  %s\n", name.c_str(), small_ms, large_ms,
                    large_ms / small_ms, signup_ms, request_ms, url ? "accepted" : "refused");
        std::fflush(stdout);
    }
    return 0;
}
