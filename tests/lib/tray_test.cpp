// The tray: its menu as the indicator library is given it, the hint kept in the managed state,
// the image file the tray host reads, what each menu item does through GTK's own activation,
// and a desktop without an indicator library.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <span>
#include <thread>

#include "common/glib_handles.hpp"
#include "config/tray_icon.hpp"
#include "lib/run.hpp"
#include "lib/tray.hpp"
#include "shell/main_thread.hpp"
#include "support/scoped_env.hpp"
#include "support/shell_fixture.hpp"
#include "support/test_support.hpp"

namespace tirva::test {
namespace {

// Gives each test its own runtime folder, so that the tray's image file does not land in the
// user's. The helpers look the tray up in the managed state afresh on each call, so they follow a
// rebuilt shell.
class TrayTest : public ShellTest {
  protected:
    TempDir runtime;
    ScopedEnv runtime_env{"XDG_RUNTIME_DIR", runtime.path().string()};

    std::shared_ptr<shell::TrayIcon> tray() { return handle().try_state<shell::TrayIcon>(); }

    // Finds an item by its id, passing over separators, which hold no MenuItem. An unknown id
    // throws, which GoogleTest reports as a failure of the running test. The tray must have been
    // built first, as its pointer is not checked here.
    shell::MenuItem item(const std::string& id) {
        for (const auto& entry : tray()->menu().entries()) {
            if (const auto* found = std::get_if<shell::MenuItem>(&entry);
                found && found->id() == id) {
                return *found;
            }
        }
        throw std::runtime_error("no menu item " + id);
    }
};

TEST(TrayHintText, NamesTheHotkeysLabel) {
    // The first entry spells out std::pair so that the list's type can be deduced; the other
    // braces then convert to it. KEY_FOO stands for a name without a label of its own: it is shown
    // without its prefix.
    for (auto [hotkey, text] : {std::pair{"KEY_RIGHTCTRL", "Hold Right Ctrl to talk"},
                                {"KEY_F9", "Hold F9 to talk"},
                                {"KEY_FOO", "Hold FOO to talk"}}) {
        EXPECT_EQ(tray_hint_text(hotkey), text);
    }
}

TEST_F(TrayTest, TheMenuHoldsTheHintASeparatorSettingsAndQuit) {
    build();
    ASSERT_TRUE(build_tray(handle(), tray_hint_text("KEY_F9")));
    ASSERT_TRUE(tray());
    EXPECT_EQ(tray()->id(), "main");
    EXPECT_EQ(tray()->tooltip(), "Tirva");

    struct Row {
        std::string id, text;
        bool enabled;
    };
    // An empty optional stands for the separator, which has no id, text or enabled state to
    // compare.
    const std::vector<std::optional<Row>> expected = {
        Row{"hint", "Hold F9 to talk", false}, std::nullopt,
        Row{"settings", "Settings\u2026", true}, Row{"quit", "Quit Tirva", true}};
    const auto& entries = tray()->menu().entries();
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto* got = std::get_if<shell::MenuItem>(&entries[i]);
        // Checks the kind of the row before its contents: an item must stand where a Row is
        // expected and a separator where none is. It stops the test on a mismatch, so the expected
        // Row read below is known to exist.
        ASSERT_EQ(got != nullptr, expected[i].has_value()) << i;
        if (!got) continue;
        EXPECT_EQ(got->id(), expected[i]->id);
        EXPECT_EQ(got->text(), expected[i]->text);
        EXPECT_EQ(got->enabled(), expected[i]->enabled);
    }
    // The GTK menu the indicator library exports shows the same four rows.
    GList* rows = gtk_container_get_children(GTK_CONTAINER(tray()->menu().native()));
    ASSERT_EQ(g_list_length(rows), 4u);
    EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(g_list_nth_data(rows, 1)));
    // Frees the list that GTK allocated for the call, not the rows, which still belong to the
    // menu.
    g_list_free(rows);

    auto hint = handle().try_state<TrayHint>();
    ASSERT_TRUE(hint);
    // The managed hint and the menu's first row must share one GTK widget; otherwise relabelling
    // through the managed state would leave the visible menu unchanged.
    EXPECT_EQ(hint->item.native(), item("hint").native());
}

TEST_F(TrayTest, TheImageFileHoldsTheTrayImage) {
    build();
    ASSERT_TRUE(build_tray(handle(), "Hold Right Ctrl to talk"));
    const auto file = tray()->image_file();
    EXPECT_EQ(file.parent_path(), runtime.path() / "tirva");
    GError* error = nullptr;
    auto image = adopt(gdk_pixbuf_new_from_file(file.c_str(), &error));
    ASSERT_TRUE(image) << error_text(error);
    ASSERT_EQ(gdk_pixbuf_get_width(image.get()), 32);
    ASSERT_EQ(gdk_pixbuf_get_height(image.get()), 32);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(image.get()));
    const std::span<const std::uint8_t> expected = config::kTrayIconRgba;
    const int stride = gdk_pixbuf_get_rowstride(image.get());
    const guchar* pixels = gdk_pixbuf_get_pixels(image.get());
    // Compared row by row because a pixbuf may pad its rows, while the expected bytes are packed:
    // 32 pixels of 4 bytes make 128 a row. Row 2, for example, starts at byte 256 of the expected
    // data but at 2 * stride in the pixbuf.
    for (int row = 0; row < 32; ++row) {
        ASSERT_TRUE(std::equal(expected.begin() + row * 128, expected.begin() + (row + 1) * 128,
                               pixels + row * stride))
            << "row " << row;
    }
}

// The image's folder is this user's alone; a runtime folder that cannot give one (gone bad after
// su, say) does not keep the tray from being built.
TEST_F(TrayTest, TheImageGoesToTheFirstFolderThatCanBeTheUsersAlone) {
    // Root can give a folder to another user, here 12345. Anyone else cannot, so the id stays
    // their own, and the loop takes that equality as the sign to skip the case that needs a
    // foreign owner.
    const uid_t other = ::geteuid() == 0 ? 12345 : ::geteuid();
    struct Case {
        std::string name;
        // Makes the case in `base`; gives the XDG_RUNTIME_DIR value.
        std::function<std::string(const std::filesystem::path& base)> make;
        std::string expected;  // below `base`; empty: a fresh "tirva-" folder in tmp
    };
    auto file = [](const std::filesystem::path& path) { std::ofstream(path) << "x"; };
    // The mode is set by chmod after the folder is made, since the umask would otherwise affect
    // it. A group of -1 leaves the group as it is.
    auto folder_of = [](const std::filesystem::path& path, uid_t owner, unsigned mode) {
        std::filesystem::create_directories(path);
        EXPECT_EQ(::chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    };
    // The fixed fallback folder carries the effective user id, for example tmp/tirva-1000 for user
    // 1000.
    const std::string own_tmp = "tmp/tirva-" + std::to_string(::geteuid());
    // The cases walk down the order of choice: the runtime folder, the cache folder, the fixed
    // folder in the temporary one, then a fresh folder there. Each case spoils the choices before
    // the one it expects.
    const std::vector<Case> cases = {
        {"a runtime folder of ours",
         [](const auto& base) {
             std::filesystem::create_directories(base / "run");
             return (base / "run").string();
         },
         "run/tirva"},
        {"ours but open to others",
         [&](const auto& base) {
             // This folder is accepted although others can read it, but the mode check in the loop
             // wants 0700, so the build has to tighten it.
             folder_of(base / "run/tirva", ::geteuid(), 0755);
             return (base / "run").string();
         },
         "run/tirva"},
        {"the runtime variable names a file",
         [&](const auto& base) {
             file(base / "run");
             return (base / "run").string();
         },
         "cache/tirva"},
        {"a file where the folder belongs",
         [&](const auto& base) {
             std::filesystem::create_directories(base / "run");
             file(base / "run/tirva");
             return (base / "run").string();
         },
         "cache/tirva"},
        {"a link where the folder belongs",
         [&](const auto& base) {
             std::filesystem::create_directories(base / "run");
             std::filesystem::create_directories(base / "elsewhere");
             // The link leads to a real folder of the same user, so code that followed it would
             // find nothing amiss. The expected result shows that the link itself rules the place
             // out.
             std::filesystem::create_directory_symlink(base / "elsewhere", base / "run/tirva");
             return (base / "run").string();
         },
         "cache/tirva"},
        {"a relative runtime variable", [](const auto&) { return std::string("run"); },
         "cache/tirva"},
        {"no runtime or cache folder",
         [&](const auto& base) {
             file(base / "run");
             file(base / "cache");
             return (base / "run").string();
         },
         own_tmp},
        {"and the temporary one taken too",
         [&](const auto& base) {
             file(base / "run");
             file(base / "cache");
             // Mode 0700 is what the build wants, so the foreign owner is the one thing that
             // spoils this folder.
             folder_of(base / own_tmp, other, 0700);
             return (base / "run").string();
         },
         ""},
    };
    for (const auto& c : cases) {
        // The skip is tied to the word "taken" in the case's name; renaming that case or using the
        // word in another changes what runs without root.
        if (c.name.find("taken") != std::string::npos && other == ::geteuid()) continue;
        TempDir base;
        std::filesystem::create_directories(base.path() / "tmp");
        const std::string runtime_value = c.make(base.path());
        // These three variables hide the fixture's setting for one round and are restored at its
        // end. They must be set before build_tray, which chooses the folder from them.
        ScopedEnv runtime_var{"XDG_RUNTIME_DIR", runtime_value};
        ScopedEnv cache_var{"XDG_CACHE_HOME", (base.path() / "cache").string()};
        ScopedEnv tmp_var{"TMPDIR", (base.path() / "tmp").string()};
        build();
        auto built = build_tray(handle(), "Hold Right Ctrl to talk");
        ASSERT_TRUE(built) << c.name << ": " << built.error();
        const auto image = tray()->image_file();
        const auto folder = image.parent_path();
        // The fresh folder's name cannot be known beforehand, so its parent and prefix are
        // checked. The fixed folder has the same prefix, hence the extra check that it was not the
        // one used.
        if (c.expected.empty()) {
            EXPECT_EQ(folder.parent_path(), base.path() / "tmp") << c.name;
            EXPECT_TRUE(folder.filename().string().starts_with("tirva-")) << c.name;
            EXPECT_NE(folder, base.path() / own_tmp) << c.name;
        } else {
            EXPECT_EQ(folder, base.path() / c.expected) << c.name;
        }
        struct stat info {};
        // lstat does not follow links, so a link in place of the folder would fail the directory
        // check below instead of passing as its target.
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0) << c.name;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << c.name;
        EXPECT_EQ(info.st_uid, ::geteuid()) << c.name;
        // The mask takes in the set-id and sticky bits too, so the mode must be exactly 0700.
        EXPECT_EQ(info.st_mode & 07777, 0700u) << c.name;
        GError* error = nullptr;
        auto pixbuf = adopt(gdk_pixbuf_new_from_file(image.c_str(), &error));
        EXPECT_TRUE(pixbuf) << c.name << ": " << error_text(error);
        if (error) g_error_free(error);
        // The shell is taken down while this round's folders and variables still exist, and the
        // pending work is run, so that the next round starts with a new shell and no tray.
        app_.reset();
        pump_pending();
    }
}

// A start that fails once it has made a folder for the image (a full disk; a later step of the
// tray) takes that folder away again: failed launches leave no folder each behind. Folders it
// found already there stay.
TEST_F(TrayTest, AFailedStartTakesAwayTheImageFoldersItMade) {
    TempDir base;
    std::filesystem::create_directories(base.path() / "run");
    std::filesystem::create_directories(base.path() / "tmp");
    // A plain file where the cache folder belongs rules that choice out, leaving the runtime
    // folder and the temporary one.
    std::ofstream(base.path() / "cache") << "x";
    // The fixed folder in the temporary folder cannot be taken, so each start makes a fresh one.
    std::ofstream(base.path() / "tmp" / ("tirva-" + std::to_string(::geteuid()))) << "x";
    ScopedEnv runtime_var{"XDG_RUNTIME_DIR", (base.path() / "run").string()};
    ScopedEnv cache_var{"XDG_CACHE_HOME", (base.path() / "cache").string()};
    ScopedEnv tmp_var{"TMPDIR", (base.path() / "tmp").string()};
    // Lists the direct entries of both places relative to the base and sorted, as directory order
    // is unspecified. At first that is just the blocking file in tmp, so a folder left behind
    // would show up as an extra name.
    auto folders = [&] {
        std::vector<std::string> names;
        for (const auto& folder : {base.path() / "run", base.path() / "tmp"}) {
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                names.push_back(std::filesystem::relative(entry.path(), base.path()).string());
            }
        }
        std::ranges::sort(names);
        return names;
    };
    const std::vector<std::string> before = folders();
    build();
    {
        // A full disk: no file can grow past a few bytes.
        struct FileSizeLimit {
            rlimit old{};
            // Going over the size limit raises SIGXFSZ, which by default ends the process. With
            // the signal ignored, the write fails with an error instead. This member is
            // initialised before the constructor's body lowers the limit, and the destructor
            // undoes the two in the opposite order.
            void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
            FileSizeLimit() {
                ::getrlimit(RLIMIT_FSIZE, &old);
                rlimit tiny = old;
                // Lowers the soft limit and keeps the hard one, so the destructor may raise it
                // again without privileges. The limit holds for the whole process, which is why
                // the block ends before the rest of the test goes on.
                tiny.rlim_cur = 16;
                ::setrlimit(RLIMIT_FSIZE, &tiny);
            }
            ~FileSizeLimit() {
                ::setrlimit(RLIMIT_FSIZE, &old);
                std::signal(SIGXFSZ, old_handler);
            }
        } full;
        auto built = build_tray(handle(), "Hold Right Ctrl to talk");
        ASSERT_FALSE(built);
        EXPECT_TRUE(built.error().starts_with("cannot write the tray image: ")) << built.error();
    }
    EXPECT_EQ(folders(), before);
    // The failed build must not have registered anything either, or the next build would be
    // refused as a second tray.
    EXPECT_FALSE(tray());

    // With room again the tray is built, its image in the runtime folder. A second tray, whose
    // image goes to a fresh folder as the runtime folder is gone bad meanwhile, fails after
    // writing it.
    ASSERT_TRUE(build_tray(handle(), "Hold Right Ctrl to talk"));
    const std::vector<std::string> built = folders();
    // The one new entry is the image folder in the runtime folder; the listing does not go down to
    // the image inside it.
    EXPECT_EQ(built.size(), before.size() + 1);
    // The variable now names the plain file, so the runtime, cache and fixed temporary choices are
    // all out and the second build has to make a fresh folder before it is refused.
    ScopedEnv runtime_gone{"XDG_RUNTIME_DIR", (base.path() / "cache").string()};
    auto second = build_tray(handle(), "Hold Right Ctrl to talk");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "a tray icon is already registered");
    // The fresh folder is gone again, while the first tray's folder, which that tray still uses,
    // has stayed.
    EXPECT_EQ(folders(), built);
}

TEST_F(TrayTest, SettingsBringsOneSettingsWindowForwardAndOtherItemsDoNothing) {
    build();
    ASSERT_TRUE(build_tray(handle(), "Hold Right Ctrl to talk"));
    on_menu_event(handle(), {"hint"});
    on_menu_event(handle(), {"no-such-item"});
    // Runs posted work before looking, so that a window opened later from the main loop would be
    // noticed as well.
    pump_pending();
    EXPECT_TRUE(handle().window_labels().empty());

    // Through GTK's activation, as the indicator library delivers a click.
    gtk_menu_item_activate(GTK_MENU_ITEM(item("settings").native()));
    // Looked up without turning the loop, so the menu handler must have made the window by the
    // time the activation returns.
    auto settings = handle().get_window("settings");
    ASSERT_TRUE(settings);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(settings->native_window())), "Tirva Settings");
    gtk_window_iconify(GTK_WINDOW(settings->native_window()));
    gtk_menu_item_activate(GTK_MENU_ITEM(item("settings").native()));
    // The second click came while the window was iconified; the single label shows that it used
    // the existing window instead of making another.
    EXPECT_EQ(handle().window_labels(), std::vector<std::string>{"settings"});
}

TEST_F(TrayTest, QuitEndsTheLoopWithStatus0) {
    shell::Builder builder;
    builder.setup([](const shell::AppHandle& app) -> std::expected<void, std::string> {
        if (auto built = build_tray(app, "Hold Right Ctrl to talk"); !built) return built;
        // The click is posted so that it arrives from the running loop, as a user's would, and not
        // in the middle of setup. The handle is captured by value because the callback runs after
        // setup has returned.
        shell::post([app] {
            auto tray = app.try_state<shell::TrayIcon>();
            for (const auto& entry : tray->menu().entries()) {
                const auto* item = std::get_if<shell::MenuItem>(&entry);
                if (item && item->id() == "quit")
                    gtk_menu_item_activate(GTK_MENU_ITEM(item->native()));
            }
        });
        return {};
    });
    auto built = builder.build(config_.context());
    ASSERT_TRUE(built) << built.error();
    // Runs the loop on the test's own thread until the quit item ends it. If that item did
    // nothing, this call would not return.
    auto code = built->run(app_run_event_closure);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
}

TEST_F(TrayTest, TheHintIsRelabelledFromAnyThread) {
    build();
    set_tray_hint(handle(), "Hold F9 to talk");  // no tray yet: nothing happens
    ASSERT_TRUE(build_tray(handle(), "Hold Right Ctrl to talk"));
    std::atomic<bool> done{false};
    std::thread saver([&] {
        set_tray_hint(handle(), "Hold F10 to talk");
        done = true;
    });
    // The main loop is turned while the other thread works, since GTK widgets belong to this
    // thread. Joining first could hang if the call waits for the loop to do the relabelling.
    ASSERT_TRUE(pump_until([&] { return done.load(); }));
    saver.join();
    EXPECT_EQ(item("hint").text(), "Hold F10 to talk");
}

TEST_F(TrayTest, WithoutAnIndicatorLibraryNoTrayIsBuilt) {
    build();
    auto menu = shell::Menu::create({});
    ASSERT_TRUE(menu);
    // The list of library names is passed in, so the test gives the same result on a machine that
    // has an indicator library installed.
    const std::array<std::string_view, 1> none{"libtirva-no-such-indicator.so.1"};
    shell::TrayIconOptions options{.id = "main",
                                   .rgba = handle().context().default_icon_rgba,
                                   .width = 32,
                                   .height = 32,
                                   .tooltip = "Tirva",
                                   .menu = *menu,
                                   .on_menu_event = {}};
    auto built = shell::build_tray_icon(handle(), std::move(options), none);
    ASSERT_FALSE(built);
    EXPECT_NE(built.error().find("no tray indicator library could be loaded"), std::string::npos)
        << built.error();
    // The failure must leave no tray in the managed state, where other code would take it for a
    // working one.
    EXPECT_FALSE(tray());
}

}  // namespace
}  // namespace tirva::test
