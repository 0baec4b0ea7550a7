// The page origin's scheme in a real web view: every file of the table with its MIME type and
// the content security policy, decompressed; a key outside the table answers 404.
#include "support/shell_fixture.hpp"

namespace tirva::test {
namespace {

// The program's policy shuts the page out of fetch(); this one lets the test read responses.
constexpr const char* kReadablePolicy = "default-src 'self'; connect-src 'self'";

class AssetsTest : public ShellTest {
  protected:
    AssetsTest() : ShellTest(test_page(), kReadablePolicy) {}

    Json fetch(const shell::Window& window, const std::string& path) {
        auto text =
            js(window, "const r = await fetch(" + json_string(path) +
                           "); return {status: r.status, type: r.headers.get('content-type'),"
                           " policy: r.headers.get('content-security-policy'),"
                           " body: await r.text()};");
        return Json::parse(text.empty() ? "null" : text);
    }
};

TEST_F(AssetsTest, EveryFileCarriesItsMimeTypeAndThePolicy) {
    build();
    auto window = open("settings");
    for (const auto& asset : test_page()) {
        Json served = fetch(window, asset.key);
        EXPECT_EQ(served, (Json{{"status", 200},
                                {"type", asset.mime},
                                {"policy", kReadablePolicy},
                                {"body", asset.body}}))
            << asset.key;
    }
}

TEST_F(AssetsTest, KeysOutsideTheTableAnswer404WithThePolicy) {
    build();
    auto window = open("settings");
    for (const std::string path :
         {"/missing.js", "/", "/assets/", "/index.html/x", "/INDEX.HTML"}) {
        Json served = fetch(window, path);
        EXPECT_EQ(served["status"], 404) << path;
        EXPECT_EQ(served["policy"], kReadablePolicy) << path;
    }
}

// Fonts and images hold zero bytes; every byte must arrive as stored.
std::vector<TestAsset> page_with_binary() {
    auto assets = test_page();
    std::string bytes;
    for (int i = 0; i < 512; ++i) bytes += static_cast<char>(i % 256);
    assets.push_back({"/assets/bytes.woff2", "font/woff2", bytes});
    return assets;
}

class BinaryAssetsTest : public ShellTest {
  protected:
    BinaryAssetsTest() : ShellTest(page_with_binary(), kReadablePolicy) {}
};

TEST_F(BinaryAssetsTest, ArriveByteForByte) {
    build();
    auto window = open("settings");
    std::string expected = "[";
    for (int i = 0; i < 512; ++i) expected += (i ? "," : "") + std::to_string(i % 256);
    expected += "]";
    EXPECT_EQ(js(window,
                 "const r = await fetch('/assets/bytes.woff2');"
                 "return Array.from(new Uint8Array(await r.arrayBuffer()));"),
              expected);
}

class ProgramPolicyTest : public ShellTest {};

TEST_F(ProgramPolicyTest, ThePolicyHoldsInThePage) {
    build();
    auto window = open("settings");
    // The module bundle from the origin ran; an inline script and a fetch do not get through.
    EXPECT_EQ(js(window,
                 "const s = document.createElement('script');"
                 "s.textContent = 'window.inlineRan = true;';"
                 "document.body.appendChild(s);"
                 "let fetched = true;"
                 "try { await fetch('/index.html'); } catch (e) { fetched = false; }"
                 "return [document.documentElement.dataset.ready, !!window.inlineRan, fetched];"),
              R"(["yes",false,false])");
}

}  // namespace
}  // namespace tirva::test

namespace tirva::test {
namespace {

TEST(EmbeddedPage, LoadsInEachWindowWithItsLabel) {
    auto app = shell::Builder().build(config::generate_context());
    ASSERT_TRUE(app);
    for (const std::string label : {"settings", "indicator"}) {
        shell::WindowOptions options;
        options.label = label;
        auto window = app->handle().create_window(options);
        ASSERT_TRUE(window);
        // The page's own script ran under the policy and read the label from the bridge.
        EXPECT_TRUE(pump_until([&] {
            auto seen =
                run_js(window->native_view(), "return document.documentElement.dataset.window;");
            return seen && *seen == json_string(label);
        })) << label;
    }
}

}  // namespace
}  // namespace tirva::test
