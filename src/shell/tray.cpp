#include "shell/tray.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "common/glib_handles.hpp"
#include "common/handles.hpp"
#include "common/log.hpp"
#include "shell/main_thread.hpp"
#include "shell/paths.hpp"

namespace tirva::shell {
namespace {

// The few functions of the indicator library that are called; both libraries share this
// interface. The indicator is a GObject.
struct IndicatorApi {
    using New = GObject* (*)(const char* id, const char* icon_name, int category);
    using SetStatus = void (*)(GObject*, int status);
    using SetMenu = void (*)(GObject*, GtkMenu*);
    using SetText = void (*)(GObject*, const char*);
    using SetIcon = void (*)(GObject*, const char* icon_name, const char* description);

    static constexpr int kCategoryApplicationStatus = 0;
    static constexpr int kStatusActive = 1;

    New create = nullptr;
    SetStatus set_status = nullptr;
    SetMenu set_menu = nullptr;
    SetText set_icon_theme_path = nullptr;
    SetIcon set_icon_full = nullptr;
};

template <class F>
bool find(void* library, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(library, name));
    return out != nullptr;
}

// The library stays loaded for the life of the process: it registers GObject types, which can
// never be unregistered.
std::expected<IndicatorApi, std::string> load_indicator_api(
    std::span<const std::string_view> libraries) {
    static std::mutex mutex;
    static std::map<std::string, IndicatorApi, std::less<>> loaded;
    std::lock_guard lock(mutex);
    std::string tried;
    for (auto name : libraries) {
        if (auto it = loaded.find(name); it != loaded.end()) return it->second;
        const std::string file(name);
        void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            if (const char* why = dlerror()) tried += std::string(tried.empty() ? "" : "; ") + why;
            continue;
        }
        IndicatorApi api;
        if (find(library, "app_indicator_new", api.create) &&
            find(library, "app_indicator_set_status", api.set_status) &&
            find(library, "app_indicator_set_menu", api.set_menu) &&
            find(library, "app_indicator_set_icon_theme_path", api.set_icon_theme_path) &&
            find(library, "app_indicator_set_icon_full", api.set_icon_full)) {
            loaded.emplace(file, api);
            return api;
        }
        tried += std::string(tried.empty() ? "" : "; ") + file + ": functions missing";
        dlclose(library);
    }
    return std::unexpected("no tray indicator library could be loaded (" + tried + ")");
}

// Releases a GTK object on the main thread, whichever thread lets go of it.
void release_on_main(GObject* object) {
    if (!object) return;
    if (on_main_thread()) {
        g_object_unref(object);
    } else {
        post([object] { g_object_unref(object); });
    }
}

// Takes `folder` for files of this user's alone: makes it (mode 0700) or finds it there, as a
// folder (not a link) owned by this user, whose mode is then narrowed to 0700. Its parent must
// exist. An empty text on success, else why it cannot be used; `made` tells whether this call
// made it.
std::string take_private_folder(const std::filesystem::path& folder, bool& made) {
    const auto failure = [] { return std::error_code(errno, std::system_category()).message(); };
    made = ::mkdir(folder.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) return failure();
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return failure();
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return failure();
    if (info.st_uid != ::geteuid()) return "owned by another user";
    if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return failure();
    return {};
}

// Writes the PNG as "tray-icon.png" in `folder`: one fixed file, replaced whole, so that
// launches leave nothing behind to collect. Gives its path in the folder's canonical form, so
// that what the indicator library makes of the folder is this path.
std::expected<std::filesystem::path, std::string> write_png(const std::filesystem::path& folder,
                                                            GdkPixbuf* pixbuf) {
    std::error_code error;
    const auto file = std::filesystem::weakly_canonical(folder, error) / "tray-icon.png";
    if (error) return std::unexpected(error.message());
    const auto partial = folder / ("tray-icon.png." + std::to_string(getpid()));
    GError* raw = nullptr;
    if (!gdk_pixbuf_save(pixbuf, partial.c_str(), "png", &raw, nullptr)) {
        GErrorPtr failure(raw);
        std::filesystem::remove(partial, error);
        return std::unexpected(error_text(failure.get()));
    }
    std::filesystem::rename(partial, file, error);
    if (error) {
        const std::string why = error.message();
        std::filesystem::remove(partial, error);
        return std::unexpected(why);
    }
    return file;
}

// Removes the folder when it is empty, and nothing else.
void remove_empty_folder(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::remove(folder, ignored);
}

// The tray image on disk, and the folder that holds it when this start made that folder.
struct ImageFile {
    std::filesystem::path file;
    std::optional<std::filesystem::path> made_folder;

    // Takes away what a start that failed made for the image, so that failed launches leave
    // nothing behind (each could have made a fresh folder).
    void discard() const {
        if (!made_folder) return;
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        remove_empty_folder(*made_folder);
    }
};

// Writes the image where the indicator library (and the tray host it talks to) can read it: it
// reads icons only from files. The folder is the first of "tirva" in the runtime folder, "tirva"
// in the cache folder and "tirva-<uid>" in the temporary folder that can be taken for this user
// alone (a runtime folder left over from another user after su, say, cannot), else a fresh
// folder made there. A folder made for a write that then failed (a full disk) is removed again.
std::expected<ImageFile, std::string> write_image(std::span<const std::uint8_t> rgba, int width,
                                                  int height) {
    if (width <= 0 || height <= 0 ||
        rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        return std::unexpected(std::string("the tray image is not RGBA of its size"));
    }
    auto pixbuf = adopt(gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, width,
                                                 height, width * 4, nullptr, nullptr));
    if (!pixbuf) return std::unexpected(std::string("cannot write the tray image"));

    std::vector<std::filesystem::path> folders;
    if (auto runtime = runtime_dir()) folders.push_back(*runtime / "tirva");
    if (auto cache = cache_dir()) {
        std::error_code ignored;  // a cache folder that cannot be made fails below
        std::filesystem::create_directories(*cache, ignored);
        folders.push_back(*cache / "tirva");
    }
    const auto temporary = temporary_dir();
    folders.push_back(temporary / ("tirva-" + std::to_string(::geteuid())));

    std::string why;
    // Writes into `folder`; a folder this start made is removed again when that fails.
    const auto write_into = [&](const std::filesystem::path& folder,
                                bool made) -> std::optional<ImageFile> {
        auto file = write_png(folder, pixbuf.get());
        if (file) return ImageFile{*file, made ? std::optional(folder) : std::nullopt};
        why = file.error();
        if (made) remove_empty_folder(folder);
        return std::nullopt;
    };
    for (const auto& folder : folders) {
        bool made = false;
        if (why = take_private_folder(folder, made); !why.empty()) {
            if (made) remove_empty_folder(folder);
            continue;
        }
        if (auto image = write_into(folder, made)) return *image;
    }
    // Every usual place is taken by someone else: a folder of its own, made afresh.
    std::string pattern = (temporary / "tirva-XXXXXX").string();
    if (::mkdtemp(pattern.data())) {
        if (auto image = write_into(pattern, true)) return *image;
    } else {
        why = std::error_code(errno, std::system_category()).message();
    }
    return std::unexpected("cannot write the tray image: " + why);
}

// When no tray host answers, the indicator library falls back to a status icon and looks for the
// icon folder in the default icon theme's search path. Its search runs past the end of that list
// when the folder is not in it (a crash, or a read of stray memory), so the folder is put there
// first, in the very form the library is given.
void add_icon_search_folder(const std::filesystem::path& folder) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (!theme) return;
    gchar** paths = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &paths, &count);
    bool listed = false;
    for (gint i = 0; i < count && !listed; ++i) listed = folder.native() == paths[i];
    g_strfreev(paths);
    if (!listed) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

struct ActivateLink {
    WeakAppHandle app;
    MenuEventHandler handler;
    std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
    auto* link = static_cast<ActivateLink*>(data);
    auto app = link->app.lock();
    if (!app || !link->handler) return;
    try {
        link->handler(*app, MenuEvent{link->id});
    } catch (const std::exception& e) {
        log::error(kShellLog, "menu item {}: {}", link->id, e.what());
    }
}

void free_activate_link(gpointer data, GClosure*) {
    delete static_cast<ActivateLink*>(data);
}

}  // namespace

struct MenuItem::Core {
    std::string id;
    GtkWidget* widget = nullptr;  // owned reference
    ~Core() { release_on_main(G_OBJECT(widget)); }
};

std::expected<MenuItem, std::string> MenuItem::create(std::string id, std::string_view text,
                                                      bool enabled) {
    auto core = std::make_shared<Core>();
    core->id = std::move(id);
    const std::string label(text);
    core->widget = gtk_menu_item_new_with_label(label.c_str());
    if (!core->widget) return std::unexpected("cannot create the menu item " + core->id);
    g_object_ref_sink(core->widget);
    gtk_widget_set_sensitive(core->widget, enabled);
    return MenuItem(std::move(core));
}

const std::string& MenuItem::id() const {
    return core_->id;
}

std::string MenuItem::text() const {
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(core_->widget));
    return label ? label : "";
}

bool MenuItem::enabled() const {
    return gtk_widget_get_sensitive(core_->widget);
}

void MenuItem::set_text(std::string_view text) const {
    const std::string label(text);
    gtk_menu_item_set_label(GTK_MENU_ITEM(core_->widget), label.c_str());
}

GtkWidget* MenuItem::native() const {
    return core_->widget;
}

struct Menu::Core {
    std::vector<MenuEntry> entries;
    GtkWidget* widget = nullptr;  // owned reference
    ~Core() { release_on_main(G_OBJECT(widget)); }
};

std::expected<Menu, std::string> Menu::create(std::vector<MenuEntry> entries) {
    auto core = std::make_shared<Core>();
    core->widget = gtk_menu_new();
    if (!core->widget) return std::unexpected(std::string("cannot create the menu"));
    g_object_ref_sink(core->widget);
    for (const auto& entry : entries) {
        GtkWidget* child = nullptr;
        if (const auto* item = std::get_if<MenuItem>(&entry)) {
            child = item->native();
        } else {
            child = gtk_separator_menu_item_new();
            if (!child) return std::unexpected(std::string("cannot create a menu separator"));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(core->widget), child);
    }
    // The indicator library shows only the items that are shown.
    gtk_widget_show_all(core->widget);
    core->entries = std::move(entries);
    return Menu(std::move(core));
}

const std::vector<MenuEntry>& Menu::entries() const {
    return core_->entries;
}
GtkWidget* Menu::native() const {
    return core_->widget;
}

struct TrayIcon::Core {
    explicit Core(Menu m) : menu(std::move(m)) {}
    std::string id;
    std::string tooltip;
    Menu menu;
    std::filesystem::path image_file;
    GObject* indicator = nullptr;  // owned reference
    ~Core() { release_on_main(indicator); }
};

const std::string& TrayIcon::id() const {
    return core_->id;
}
const std::string& TrayIcon::tooltip() const {
    return core_->tooltip;
}
const Menu& TrayIcon::menu() const {
    return core_->menu;
}
const std::filesystem::path& TrayIcon::image_file() const {
    return core_->image_file;
}

std::expected<void, std::string> build_tray_icon(const AppHandle& app, TrayIconOptions options,
                                                 std::span<const std::string_view> libraries) {
    auto api = load_indicator_api(libraries);
    if (!api) return std::unexpected(api.error());
    auto image = write_image(options.rgba, options.width, options.height);
    if (!image) return std::unexpected(image.error());

    for (const auto& entry : options.menu.entries()) {
        if (const auto* item = std::get_if<MenuItem>(&entry)) {
            g_signal_connect_data(
                item->native(), "activate", G_CALLBACK(on_activate),
                new ActivateLink{WeakAppHandle(app), options.on_menu_event, item->id()},
                free_activate_link, GConnectFlags(0));
        }
    }

    // The indicator's id names this program's item among every program's on the desktop.
    const std::string indicator_id = std::string(app.context().identifier) + "." + options.id;
    const std::string icon_name = image->file.stem().string();
    auto core = std::make_shared<TrayIcon::Core>(options.menu);
    core->id = options.id;
    core->tooltip = options.tooltip;
    core->image_file = image->file;
    core->indicator = api->create(indicator_id.c_str(), icon_name.c_str(),
                                  IndicatorApi::kCategoryApplicationStatus);
    if (!core->indicator) {
        image->discard();
        return std::unexpected(std::string("cannot create the tray icon"));
    }
    if (g_object_is_floating(core->indicator)) g_object_ref_sink(core->indicator);
    const auto folder = image->file.parent_path();
    add_icon_search_folder(folder);
    api->set_icon_theme_path(core->indicator, folder.c_str());
    api->set_icon_full(core->indicator, icon_name.c_str(), core->tooltip.c_str());
    api->set_menu(core->indicator, GTK_MENU(core->menu.native()));
    api->set_status(core->indicator, IndicatorApi::kStatusActive);
    if (!app.manage(std::make_shared<TrayIcon>(std::move(core)))) {
        image->discard();
        return std::unexpected(std::string("a tray icon is already registered"));
    }
    return {};
}

}  // namespace tirva::shell
