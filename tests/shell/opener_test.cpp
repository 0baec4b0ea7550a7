// The opener hands a URL to the desktop's default handler for its scheme: here a handler of a
// test-only scheme, registered in a private data folder, that writes what it was given.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "shell/opener.hpp"
#include "support/test_support.hpp"

namespace tirva::test {
namespace {

TEST(Opener, OpensTheUrlWithTheDefaultHandlerOrSaysWhyNot) {
    TempDir folder;
    const auto data = folder.path() / "data";
    const auto out = folder.path() / "opened.txt";
    std::filesystem::create_directories(data / "applications");
    std::ofstream(data / "applications" / "tirva-open-test.desktop")
        << "[Desktop Entry]\nType=Application\nName=Open test\n"
           "Exec=sh -c 'printf %s \"$1\" > "
        << out.string() << "' sh %u\nMimeType=x-scheme-handler/tirva-open-test;\n";
    std::ofstream(data / "applications" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/tirva-open-test=tirva-open-test.desktop\n";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", (folder.path() / "none").c_str(), 1);

    shell::Opener opener;
    ASSERT_TRUE(opener.open_url("tirva-open-test://host/signup?a=1&b=2"));
    ASSERT_TRUE(eventually(
        [&] { return std::filesystem::exists(out) && std::filesystem::file_size(out) > 0; }));
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    EXPECT_EQ(text.str(), "tirva-open-test://host/signup?a=1&b=2");

    auto refused = opener.open_url("no-handler-here://x");
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().empty());
}

}  // namespace
}  // namespace tirva::test
