// open_signup with the real opener: the desktop's default handler for web addresses is a
// recorder registered in the test's own data and configuration folders. GLib reads those folders
// once per process, so this program holds this one test.
#include "api/backend_url.hpp"
#include "commands_fixture.hpp"
#include "shell/opener.hpp"

namespace tirva::test {
namespace {

// The recorder and its registration are written before the first open_signup call, because a
// handler added after GLib has read the folders would not be seen.
TEST_F(CommandsTest, OpenSignupOpensTheServersSignupPage) {
    const auto home = dir_.path() / "home";
    const auto opened = dir_.path() / "opened.txt";
    std::filesystem::create_directories(home / ".local" / "share" / "applications");
    std::filesystem::create_directories(home / ".config");
    // In the Exec line the second `sh` becomes $0 and the address becomes $1, so each opened
    // address adds one line to the file.
    std::ofstream(home / ".local" / "share" / "applications" / "tirva-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=sh -c 'echo \"$1\" >> "
        << opened.string() << "' sh %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(home / ".config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=tirva-recorder.desktop\n"
           "x-scheme-handler/https=tirva-recorder.desktop\n";
    handle().manage(std::make_shared<shell::Opener>());
    register_state();
    auto page = listener();

    // The sign-up page replaces the stored path, so /api/ disappears. Port 8443 is kept, while 443
    // is dropped as the default for https. Plain http passes here for the loopback address.
    const std::pair<std::string, std::string> cases[] = {
        {"https://example.com/api/", "https://example.com/signup"},
        {"https://example.com:8443", "https://example.com:8443/signup"},
        {"https://example.com:443/", "https://example.com/signup"},
        {"http://[::1]", "http://[::1]/signup"},
    };
    std::string expected;
    for (const auto& [stored, url] : cases) {
        Settings s = store_->settings.get();
        s.backend_url = stored;
        store_->settings.set(s);
        EXPECT_EQ(call("open_signup"), std::string("null")) << stored;
        expected += url + "\n";
        // The handler is a separate process that may write after the command has answered, so the
        // file is polled. Comparing the whole text also catches an address opened twice, and
        // waiting in each pass keeps the lines in order.
        ASSERT_TRUE(
            eventually([&] { return file_text(opened) == expected; }, std::chrono::seconds(20)))
            << file_text(opened);
    }
    Settings s = store_->settings.get();
    s.backend_url = "https://exa mple.com";
    store_->settings.set(s);
    EXPECT_EQ(call("open_signup"), std::unexpected(std::string("The server address isn't valid.")));
    // The same scheme that passed for [::1] is refused for another host, and the stored address
    // stays as it was.
    s.backend_url = "http://example.com";
    store_->settings.set(s);
    EXPECT_EQ(call("open_signup"), std::unexpected(std::string(kBackendUrlRefused)));
    EXPECT_EQ(store_->settings.get().backend_url, "http://example.com");
    EXPECT_EQ(events(page), Json::array());
    // Unchanged since the last good case, so neither refused address was opened.
    EXPECT_EQ(file_text(opened), expected);
}

}  // namespace
}  // namespace tirva::test
