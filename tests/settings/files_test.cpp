#include "settings/files.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "api/json_read.hpp"
#include "common/log.hpp"
#include "support/test_support.hpp"

// Every fsync of this test program passes here on its way to the system's, so that a test can
// see what was flushed and when, and can make the flush of a folder fail.
namespace flushes {
std::mutex mutex;
std::function<void(int fd, bool folder)> watch;  // under `mutex`
std::atomic<int> folder_error = 0;               // returned for a folder, when not 0
}  // namespace flushes

extern "C" int fsync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    struct stat st {};
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    {
        std::lock_guard lock(flushes::mutex);
        if (flushes::watch) flushes::watch(fd, folder);
    }
    if (folder && flushes::folder_error != 0) {
        errno = flushes::folder_error;
        return -1;
    }
    return real(fd);
}

namespace tirva {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

std::string warning_for(const fs::path& path, std::string_view error) {
    return "ignoring unreadable " + path.string() + ": " + std::string(error);
}

Settings with_hotkey(std::string hotkey) {
    Settings s = settings_default();
    s.hotkey = std::move(hotkey);
    return s;
}

TEST(SettingsFiles, NoFolderGivesDefaultsSilentlyAndTheFirstSaveCreatesIt) {
    test::TempDir tmp;
    fs::path dir = tmp.path() / "config" / "app.tirva.desktop";
    log::Capture capture;
    EXPECT_EQ(load_settings_file(dir), settings_default());
    EXPECT_EQ(load_session_file(dir), std::nullopt);
    EXPECT_TRUE(capture.records().empty());

    EXPECT_TRUE(save_settings_file(dir, settings_default()).has_value());
    EXPECT_EQ(load_settings_file(dir), settings_default());
    EXPECT_EQ(settings_default().backend_url, "https://api.tirva.app");
    EXPECT_EQ(settings_default().hotkey, "KEY_RIGHTCTRL");
}

TEST(SettingsFiles, ReadsWhatParsesAndWarnsAboutTheRest) {
    struct Case {
        std::string text;
        Settings expected;
        std::string error;  // empty: no warning
    };
    Settings onboarded = settings_default();
    onboarded.onboarded = true;
    const Case cases[] = {
        {"{}", settings_default(), ""},
        {R"({"hotkey":"KEY_F9"})", with_hotkey("KEY_F9"), ""},
        {" \n\t{\"hotkey\": \"KEY_F9\", \"extra\": [1, {\"x\": null}], \"more\": {}}\r\n ",
         with_hotkey("KEY_F9"), ""},
        {R"({"onboarded": true, "extra": 1, "extra": 2})", onboarded, ""},
        {R"({"onboarded": "true"})", settings_default(),
         "invalid type: string, expected a boolean at line 1 column 20"},
        {R"({"hotkey": "KEY_F9", "hotkey": "KEY_F10"})", settings_default(),
         "duplicate field `hotkey` at line 1 column 40"},
        {"{\"hotkey\": \"KEY_F9\"}\nx", settings_default(),
         "trailing characters at line 2 column 1"},
        {"{\"hotkey\": null}", settings_default(),
         "invalid type: null, expected a string at line 1 column 15"},
        {"{\"language\": 5}", settings_default(),
         "invalid type: integer, expected a string at line 1 column 15"},
        {"[]", settings_default(),
         "invalid type: sequence, expected struct Settings at line 1 column 2"},
        {"\"text\"", settings_default(),
         "invalid type: string, expected struct Settings at line 1 column 6"},
        {"", settings_default(), "EOF while parsing a value at line 1 column 0"},
        {"{\n  \"hotkey\": \"KEY_F9\",\n", settings_default(),
         "EOF while parsing a value at line 3 column 0"},
        {"{\"hotkey\" \"KEY_F9\"}", settings_default(), "syntax error at line 1 column 18"},
        // Nesting up to the reader's limit is read; deeper is unreadable, so a start still works.
        {R"({"x": )" + test::nested_json(kJsonMaxDepth - 1) + R"(, "hotkey": "KEY_F9"})",
         with_hotkey("KEY_F9"), ""},
        {R"({"x": )" + test::nested_json(kJsonMaxDepth) + R"(, "hotkey": "KEY_F9"})",
         settings_default(), "nested deeper than 512 levels at line 1 column 518"},
        {R"({"x": )" + test::nested_json(100000) + "}", settings_default(),
         "nested deeper than 512 levels at line 1 column 518"},
        // Only white space may surround the object.
        {"\xEF\xBB\xBF{\"hotkey\": \"KEY_F9\"}", settings_default(),
         "byte-order mark before the value at line 1 column 3"},
        {std::string("{\"hotkey\": \"KEY_F9\"}\0", 21), settings_default(),
         "trailing characters at line 1 column 21"},
        {std::string("{\"hotkey\": \"KEY_F9\"}\n\0{}", 24), settings_default(),
         "trailing characters at line 2 column 1"},
        {std::string("{\"hotkey\": \"KEY_F9\"\0}", 21), settings_default(),
         "syntax error at line 1 column 20"},
    };
    test::TempDir tmp;
    fs::path file = tmp.path() / "settings.json";
    for (const auto& c : cases) {
        write_file(file, c.text);
        log::Capture capture;
        EXPECT_EQ(load_settings_file(tmp.path()), c.expected) << c.text;
        auto records = capture.records();
        if (c.error.empty()) {
            EXPECT_TRUE(records.empty()) << c.text;
        } else {
            ASSERT_EQ(records.size(), 1u) << c.text;
            EXPECT_EQ(records[0].target, "tirva_lib::settings");
            EXPECT_EQ(records[0].level, log::Level::Warn);
            EXPECT_EQ(records[0].message, warning_for(file, c.error)) << c.text;
        }
    }
}

TEST(SettingsFiles, UnreadableFilesGiveDefaultsSilently) {
    test::TempDir tmp;
    log::Capture capture;
    write_file(tmp.path() / "settings.json", "{\"hotkey\": \"KEY_\xff\"}");
    write_file(tmp.path() / "session.json", "{\"token\": \"\xc3\", \"email\": \"a@b\"}");
    EXPECT_EQ(load_settings_file(tmp.path()), settings_default());
    EXPECT_EQ(load_session_file(tmp.path()), std::nullopt);
    fs::remove(tmp.path() / "settings.json");
    fs::create_directory(tmp.path() / "settings.json");
    EXPECT_EQ(load_settings_file(tmp.path()), settings_default());
    EXPECT_TRUE(capture.records().empty());
}

// Loads on a thread of its own. A load that waits in open() for a FIFO's writer is let go by
// becoming that writer, after far longer than any open of a file takes; the writer's text then
// shows in the result, so such a wait fails the test instead of hanging it.
template <class Load>
auto load_without_waiting(const fs::path& file, Load load) {
    std::packaged_task<decltype(load())()> task(load);
    auto result = task.get_future();
    std::thread loader(std::move(task));
    if (result.wait_for(test::kPatience) != std::future_status::ready && fs::is_fifo(file)) {
        int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            const std::string_view text =
                R"({"hotkey": "KEY_F9", "token": "from the writer", "email": "w@x"})";
            EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            ::close(fd);
        }
    }
    loader.join();
    return result.get();
}

// A file that cannot be opened or read gives the defaults without any message: only a regular
// file up to the bound is read at all.
TEST(SettingsFiles, OnlyARegularFileUpToTheBoundIsRead) {
    const std::string padded_f9 = R"({"hotkey": "KEY_F9"})";
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        bool read;
    };
    const Case cases[] = {
        {"a FIFO that nobody writes", [](const fs::path& f) { ::mkfifo(f.c_str(), 0600); }, false},
        {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
         false},
        {"one byte past the bound",
         [&](const fs::path& f) {
             write_file(f,
                        padded_f9 + std::string(kMaxStoredFileBytes + 1 - padded_f9.size(), ' '));
         },
         false},
        {"exactly at the bound",
         [&](const fs::path& f) {
             write_file(f, padded_f9 + std::string(kMaxStoredFileBytes - padded_f9.size(), ' '));
         },
         true},
        {"a link to a regular file",
         [&](const fs::path& f) {
             write_file(f.parent_path() / "real.json", padded_f9);
             fs::create_symlink(f.parent_path() / "real.json", f);
         },
         true},
    };
    for (const auto& c : cases) {
        test::TempDir tmp;
        const fs::path file = tmp.path() / "settings.json";
        c.make(file);
        log::Capture capture;
        const Settings loaded =
            load_without_waiting(file, [&] { return load_settings_file(tmp.path()); });
        EXPECT_EQ(loaded, c.read ? with_hotkey("KEY_F9") : settings_default()) << c.name;
        EXPECT_TRUE(capture.records().empty()) << c.name;
    }

    // The session file is read the same way.
    test::TempDir tmp;
    const fs::path session = tmp.path() / "session.json";
    ASSERT_EQ(::mkfifo(session.c_str(), 0600), 0);
    log::Capture capture;
    EXPECT_EQ(load_without_waiting(session, [&] { return load_session_file(tmp.path()); }),
              std::nullopt);
    EXPECT_TRUE(capture.records().empty());
}

// Every file a save writes is one the next start reads back: a record whose file would pass the
// reader's bound is refused, and nothing on disk changes.
TEST(SettingsFiles, ASaveTheReaderWouldRefuseChangesNothing) {
    test::TempDir tmp;
    const Settings before = with_hotkey("KEY_F1");
    ASSERT_TRUE(save_settings_file(tmp.path(), before));
    const Session signed_in{"tk", "a@b.example"};
    ASSERT_TRUE(save_session_file(tmp.path(), signed_in));
    const std::string settings_text = read_file(tmp.path() / "settings.json");
    const std::string session_text = read_file(tmp.path() / "session.json");

    // The file form adds the keys, quotes and indentation around the values: its exact size
    // decides, so the address that fills the file to the bound is found from the form.
    Settings at_bound = before;
    at_bound.backend_url = "https://";
    const std::size_t form = json_text(settings_to_json(at_bound), 2).size();
    at_bound.backend_url += std::string(kMaxStoredFileBytes - form, 'a');
    ASSERT_EQ(json_text(settings_to_json(at_bound), 2).size(), kMaxStoredFileBytes);
    Settings past_bound = at_bound;
    past_bound.backend_url += 'a';

    const auto refused = std::make_error_code(std::errc::file_too_large);
    EXPECT_EQ(save_settings_file(tmp.path(), past_bound), std::unexpected(refused));
    EXPECT_EQ(save_settings_file_dropping_session(tmp.path(), past_bound),
              std::unexpected(refused));
    EXPECT_EQ(save_session_file(tmp.path(), Session{std::string(kMaxStoredFileBytes, 't'), "e"}),
              std::unexpected(refused));
    EXPECT_TRUE(read_file(tmp.path() / "settings.json") == settings_text);
    EXPECT_TRUE(read_file(tmp.path() / "session.json") == session_text);
    EXPECT_FALSE(fs::exists(tmp.path() / "settings.json.tmp"));
    EXPECT_FALSE(fs::exists(tmp.path() / "session.json.tmp"));

    // At the bound it is written, and read back.
    ASSERT_TRUE(save_settings_file(tmp.path(), at_bound));
    EXPECT_TRUE(load_settings_file(tmp.path()) == at_bound);
}

TEST(SettingsFiles, AnExtraKeyIsGoneAfterTheNextSave) {
    test::TempDir tmp;
    write_file(tmp.path() / "settings.json", R"({"legacy": true, "language": "fi"})");
    Settings loaded = load_settings_file(tmp.path());
    EXPECT_EQ(loaded.language, "fi");
    ASSERT_TRUE(save_settings_file(tmp.path(), loaded).has_value());
    EXPECT_EQ(read_file(tmp.path() / "settings.json").find("legacy"), std::string::npos);
}

TEST(SessionFiles, ReadsBothKeysOrNothing) {
    test::TempDir tmp;
    fs::path file = tmp.path() / "session.json";
    write_file(file, R"({"email": "a@b.example", "token": "tk", "plan": "pro"})");
    EXPECT_EQ(load_session_file(tmp.path()), (Session{"tk", "a@b.example"}));

    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {R"({"token": "secret-tk"})", "missing field `email` at line 1 column 22"},
        {R"({"email": "a@b"})", "missing field `token` at line 1 column 16"},
        {R"({"token": "secret-tk", "email": 5})",
         "invalid type: integer, expected a string at line 1 column 34"},
        // A cut-off file: the token itself must not reach the log.
        {R"({"token": "secret-tk)", "EOF while parsing a value at line 1 column 20"},
        {"null", "invalid type: null, expected struct Session at line 1 column 4"},
        {R"({"token": "tk", "email": "e", "x": {"y": )" + test::nested_json(100000) + "}}",
         "nested deeper than 512 levels at line 1 column 552"},
        {"\xEF\xBB\xBF{\"token\": \"tk\", \"email\": \"e\"}",
         "byte-order mark before the value at line 1 column 3"},
        {std::string("{\"token\": \"tk\", \"email\": \"e\"}\0\0", 31),
         "trailing characters at line 1 column 30"},
    };
    for (const auto& c : cases) {
        write_file(file, c.text);
        log::Capture capture;
        EXPECT_EQ(load_session_file(tmp.path()), std::nullopt) << c.text;
        EXPECT_TRUE(
            capture.contains("tirva_lib::settings", log::Level::Warn, warning_for(file, c.error)))
            << c.text << "\n"
            << (capture.records().empty() ? "" : capture.records()[0].message);
        EXPECT_EQ(capture.records().size(), 1u);
    }
}

TEST(SettingsFiles, SaveWritesTheExactFormPrivatelyAndRemovesAStaleTemporaryFile) {
    test::TempDir tmp;
    fs::path stale = tmp.path() / "settings.json.tmp";
    write_file(stale, "half a save");
    ::chmod(stale.c_str(), 0644);
    Settings s{.backend_url = "http://localhost:8000",
               .hotkey = "KEY_F9",
               .language = "fi",
               .onboarded = true,
               .autostart_set = false};
    ASSERT_TRUE(save_settings_file(tmp.path(), s).has_value());
    fs::path file = tmp.path() / "settings.json";
    EXPECT_EQ(read_file(file),
              "{\n"
              "  \"backend_url\": \"http://localhost:8000\",\n"
              "  \"hotkey\": \"KEY_F9\",\n"
              "  \"language\": \"fi\",\n"
              "  \"onboarded\": true,\n"
              "  \"autostart_set\": false\n"
              "}");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(load_settings_file(tmp.path()), s);

    Session session{"t\"k\\\n\x01", "\u00e9l\u00e8ve@example.com"};
    ASSERT_TRUE(save_session_file(tmp.path(), session).has_value());
    EXPECT_EQ(read_file(tmp.path() / "session.json"),
              "{\n  \"token\": \"t\\\"k\\\\\\n\\u0001\",\n  \"email\": "
              "\"\u00e9l\u00e8ve@example.com\"\n}");
    EXPECT_EQ(mode_of(tmp.path() / "session.json"), 0600u);
    EXPECT_EQ(load_session_file(tmp.path()), session);
}

TEST(SettingsFiles, TmpPathReplacesTheExtension) {
    EXPECT_EQ(json_tmp_path("/a/settings.json"), fs::path("/a/settings.json.tmp"));
    EXPECT_EQ(json_tmp_path("/a/session.json"), fs::path("/a/session.json.tmp"));
}

TEST(SettingsFiles, AFailedSaveLeavesTheOldFile) {
    test::TempDir tmp;
    ASSERT_TRUE(save_settings_file(tmp.path(), with_hotkey("KEY_F1")).has_value());
    std::string before = read_file(tmp.path() / "settings.json");
    {
        test::HonourFilePermissions honour;
        ::chmod(tmp.path().c_str(), 0500);
        auto saved = save_settings_file(tmp.path(), with_hotkey("KEY_F2"));
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error(), std::errc::permission_denied);
        ::chmod(tmp.path().c_str(), 0700);
    }
    EXPECT_EQ(read_file(tmp.path() / "settings.json"), before);

    // A folder where the file's folder should be.
    write_file(tmp.path() / "blocker", "");
    EXPECT_FALSE(
        save_settings_file(tmp.path() / "blocker" / "app", settings_default()).has_value());
}

// A save that fails once its temporary file exists takes that file away, whichever step failed,
// and leaves the target as it was.
TEST(SettingsFiles, AFailedSaveTakesItsTemporaryFileAway) {
    struct Case {
        std::string name;
        std::string file;
        // Makes the save fail: before it, or around it in a child process that runs it.
        std::function<void(const fs::path& dir)> before;
        bool size_limited;
    };
    const Case cases[] = {
        // The write fails part-way: the file size limit stands for a full disk.
        {"settings, write", "settings.json", nullptr, true},
        {"session, write", "session.json", nullptr, true},
        // The rename fails once the file is written and flushed.
        {"settings, rename", "settings.json",
         [](const fs::path& dir) {
             fs::remove(dir / "settings.json");
             fs::create_directories(dir / "settings.json" / "inside");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        ASSERT_TRUE(save_settings_file(tmp.path(), with_hotkey("KEY_F1")));
        ASSERT_TRUE(save_session_file(tmp.path(), Session{"old-token", "a@b.example"}));
        if (c.before) c.before(tmp.path());
        const bool target_is_file = fs::is_regular_file(tmp.path() / c.file);
        const std::string before = target_is_file ? read_file(tmp.path() / c.file) : "";
        const auto save = [&]() -> SaveResult {
            if (c.file == "settings.json") {
                return save_settings_file(tmp.path(), with_hotkey(std::string(500, 'K')));
            }
            return save_session_file(tmp.path(), Session{std::string(500, 't'), "a@b.example"});
        };
        if (c.size_limited) {
            // In a child, which alone lives under the limit; it answers whether the save failed
            // as a full disk makes it fail.
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{100, 100};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                auto saved = save();
                _exit(!saved && saved.error() == std::errc::file_too_large ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        } else {
            EXPECT_FALSE(save());
        }
        EXPECT_FALSE(fs::exists(json_tmp_path(tmp.path() / c.file)));
        if (target_is_file) {
            EXPECT_EQ(read_file(tmp.path() / c.file), before);
        }
    }
}

// A save that answered success is on the disk: the folder is flushed once the file has its new
// content under the target's name. When that flush fails the save still answers success, since
// every reader already sees the new file, and the failure is logged.
TEST(SettingsFiles, ASavedFileOutlivesAPowerCut) {
    test::TempDir tmp;
    const fs::path target = tmp.path() / "settings.json";
    ASSERT_TRUE(save_settings_file(tmp.path(), with_hotkey("KEY_F1")));
    for (const int folder_error : {0, EIO}) {
        SCOPED_TRACE(folder_error);
        const Settings next = with_hotkey(folder_error ? "KEY_F3" : "KEY_F2");
        std::vector<std::string> folder_flushes;  // what the target held at each
        {
            std::lock_guard lock(flushes::mutex);
            flushes::watch = [&](int, bool folder) {
                if (folder) folder_flushes.push_back(read_file(target));
            };
        }
        flushes::folder_error = folder_error;
        log::Capture capture;
        const SaveResult saved = save_settings_file(tmp.path(), next);
        flushes::folder_error = 0;
        {
            std::lock_guard lock(flushes::mutex);
            flushes::watch = nullptr;
        }
        EXPECT_TRUE(saved);
        EXPECT_EQ(load_settings_file(tmp.path()), next);
        ASSERT_EQ(folder_flushes.size(), 1u);
        EXPECT_EQ(folder_flushes[0], read_file(target));
        EXPECT_EQ(capture.contains(kSettingsLog, log::Level::Warn,
                                   "could not flush " + tmp.path().string() +
                                       " to the disk: Input/output error"),
                  folder_error != 0);
    }
}

TEST(SettingsFiles, SavesFromTwoThreadsLeaveACompleteFile) {
    test::TempDir tmp;
    const Settings a = with_hotkey("KEY_F1");
    Settings b = with_hotkey(std::string(2000, 'B'));
    b.language = "sv";
    std::atomic<int> failures = 0;
    auto saver = [&](const Settings& s) {
        for (int i = 0; i < 200; ++i) {
            if (!save_settings_file(tmp.path(), s)) ++failures;
        }
    };
    std::thread one(saver, a);
    std::thread two(saver, b);
    one.join();
    two.join();
    EXPECT_EQ(failures.load(), 0);
    log::Capture capture;
    Settings loaded = load_settings_file(tmp.path());
    EXPECT_TRUE(loaded == a || loaded == b);
    EXPECT_TRUE(capture.records().empty());
    EXPECT_FALSE(fs::exists(tmp.path() / "settings.json.tmp"));
}

}  // namespace
}  // namespace tirva
