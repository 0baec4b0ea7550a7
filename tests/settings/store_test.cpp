/*
 * Exercises clear_session on a temporary folder in three states: no session file, a file that can
 * be deleted, and a file whose folder refuses deletion. Each time the session held by the store
 * must end up empty, while the folder and the captured log show what became of the file.
 */
#include "settings/store.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/log.hpp"
#include "settings/files.hpp"
#include "support/test_support.hpp"

namespace tirva {
namespace {

namespace fs = std::filesystem;

// Saves the session before building the store, so memory and disk start out in agreement.
std::shared_ptr<Store> signed_in_store(const fs::path& dir) {
    Session session{"tk", "a@b.example"};
    EXPECT_TRUE(save_session_file(dir, session).has_value());
    return std::make_shared<Store>(dir, settings_default(), session, build_http_client());
}

TEST(ClearSession, MissingFileIsSilent) {
    test::TempDir tmp;
    Store store(tmp.path(), settings_default(), Session{"tk", "a@b"}, build_http_client());
    log::Capture capture;
    clear_session(store);
    EXPECT_EQ(store.session.get(), std::nullopt);
    EXPECT_TRUE(capture.records().empty());
}

TEST(ClearSession, DeletesTheFile) {
    test::TempDir tmp;
    auto store = signed_in_store(tmp.path());
    clear_session(*store);
    EXPECT_EQ(store->session.get(), std::nullopt);
    EXPECT_FALSE(fs::exists(tmp.path() / "session.json"));
    EXPECT_EQ(load_session_file(tmp.path()), std::nullopt);
}

TEST(ClearSession, UndeletableFileWarnsOnceAndStillSignsOut) {
    test::TempDir tmp;
    auto store = signed_in_store(tmp.path());
    log::Capture capture;
    {
        // Deleting a file needs write permission on its folder, so mode 0500 blocks the removal
        // while the file stays readable.
        test::HonourFilePermissions honour;
        ::chmod(tmp.path().c_str(), 0500);
        clear_session(*store);
        ::chmod(tmp.path().c_str(), 0700);
    }
    EXPECT_EQ(store->session.get(), std::nullopt);
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_TRUE(capture.contains("tirva_lib", log::Level::Warn,
                                 "could not delete the session file: Permission denied"));
    // The file stays and is read again at the next start.
    EXPECT_EQ(load_session_file(tmp.path()), (Session{"tk", "a@b.example"}));
}

}  // namespace
}  // namespace tirva
