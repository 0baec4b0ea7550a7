// The program's windows as a screen reader finds them: the real embedded page in the real
// windows, read over the accessibility bus by a separate program (a11y_tree) while this one
// serves its part of the tree from its main loop. What counts is the tree, not the document:
// WebKit leaves out of the tree some text that the page shows. Every test runs on an X server,
// a session bus and an accessibility bus of its own (the bus launcher publishes its address on
// the display), so that tests beside it neither see its tree nor take its focus; the other
// suites keep the accessibility bridge off. One test per process (ctest runs them so).
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <gio/gio.h>
#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "common/glib_handles.hpp"
#include "support/child_process.hpp"
#include "support/embedded_page.hpp"
#include "support/private_x_server.hpp"
#include "support/shell_fixture.hpp"
#include "windows/windows.hpp"

namespace tirva::test {
namespace {

constexpr const char* kFinishFailed = "Could not save settings: the disk is full.";

// An accessibility bus for this process's windows and web process, found by the bridge that GTK
// loads at start-up (so this must live before the first window is built).
class AccessibilityBus {
  public:
    AccessibilityBus() {
        if (!x_.running()) return;
        launcher_ = spawn_child({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
        // The launcher owns its name on the session bus once its own bus runs.
        auto session = adopt(g_dbus_connection_new_for_address_sync(
            session_.address().c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
        if (!session) return;
        eventually([&] {
            GVariant* reply = g_dbus_connection_call_sync(
                session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
                nullptr);
            if (!reply) return false;
            const gchar* address = nullptr;
            g_variant_get(reply, "(&s)", &address);
            address_ = address ? address : "";
            g_variant_unref(reply);
            return !address_.empty();
        });
        if (!address_.empty()) address_env_.emplace("AT_SPI_BUS_ADDRESS", address_);
    }
    ~AccessibilityBus() { end_child(launcher_); }
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    bool ok() const { return !address_.empty(); }

  private:
    PrivateXServer x_;
    PrivateBus session_;
    ScopedEnv bridge_{"NO_AT_BRIDGE", std::nullopt};
    pid_t launcher_ = -1;
    std::string address_;
    std::optional<ScopedEnv> address_env_;
};

// Where an object lies, in its window's coordinates.
struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    int bottom() const { return y + height; }
};

struct Node {
    int depth = 0;
    std::string role, name, text, states;
    std::optional<Box> box;

    bool has(std::string_view state) const {
        std::istringstream list(states);
        for (std::string one; std::getline(list, one, ',');)
            if (one == state) return true;
        return false;
    }
};

struct Tree {
    std::vector<Node> nodes;
    std::string dump;

    // The indexes of the nodes below `at`.
    std::vector<std::size_t> below(std::size_t at) const {
        std::vector<std::size_t> out;
        for (std::size_t i = at + 1; i < nodes.size() && nodes[i].depth > nodes[at].depth; ++i)
            out.push_back(i);
        return out;
    }
    std::vector<std::size_t> children(std::size_t at) const {
        std::vector<std::size_t> out;
        for (std::size_t i : below(at))
            if (nodes[i].depth == nodes[at].depth + 1) out.push_back(i);
        return out;
    }
    std::vector<std::size_t> with_role(std::string_view role) const {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].role == role) out.push_back(i);
        return out;
    }
    // The first node of `role` (any role when empty) named `name`.
    const Node* named(std::string_view role, std::string_view name) const {
        auto found = std::ranges::find_if(nodes, [&](const Node& n) {
            return (role.empty() || n.role == role) && n.name == name;
        });
        return found == nodes.end() ? nullptr : &*found;
    }
    // Whether a screen reader finds `words` in the tree, as a name or as text.
    bool reads(std::string_view words) const {
        return std::ranges::any_of(nodes, [&](const Node& n) {
            return n.name.find(words) != std::string::npos ||
                   n.text.find(words) != std::string::npos;
        });
    }
    // All that a screen reader says for `at`: its name and the text of it and its descendants.
    std::string said(std::size_t at) const {
        std::string out = nodes[at].name + " " + nodes[at].text;
        for (std::size_t i : below(at)) out += " " + nodes[i].name + " " + nodes[i].text;
        return out;
    }
};

Tree parse(const std::string& dump) {
    Tree tree;
    tree.dump = dump;
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        if (fields.size() != 6) continue;
        Node node{std::stoi(fields[0]), fields[1], fields[2], fields[3], fields[4], std::nullopt};
        Box box;
        if (std::sscanf(fields[5].c_str(), "%d,%d,%d,%d", &box.x, &box.y, &box.width,
                        &box.height) == 4)
            node.box = box;
        tree.nodes.push_back(std::move(node));
    }
    return tree;
}

// The snapshot with the settings' microphone notice at the top.
std::string with_microphone_error(std::string snapshot) {
    auto changed = Json::parse(snapshot);
    changed["microphone_error"] = "No microphone found.";
    return json_text(changed);
}

// A key pressed and let go in the window that holds `view`, as the X server would hand it over.
void press(GtkWidget* view, guint keyval) {
    GdkWindow* window = gtk_widget_get_window(view);
    GdkDisplay* display = gdk_window_get_display(window);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(window));
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = keyval;
        event->key.hardware_keycode = count > 0 ? guint16(keys[0].keycode) : 0;
        event->key.group = count > 0 ? guint8(keys[0].group) : 0;
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    g_free(keys);
}

class PageAccessibility : public ShellTest, public ::testing::WithParamInterface<bool> {
  protected:
    PageAccessibility() : ShellTest(embedded_page()) {}

    // The program's commands answer from `snapshot`; a sign-in is refused as the server does,
    // and so is the end of onboarding, as on a full disk.
    void start(std::string snapshot) {
        snapshot_ = std::move(snapshot);
        build([this](const shell::AppHandle&, const shell::CommandCall& call) {
            if (call.name == "sign_in") {
                call.respond.reject("Unable to log in with provided credentials.");
            } else if (call.name == "finish_onboarding") {
                call.respond.reject(kFinishFailed);
            } else if (call.name == "save_settings" || call.name == "sign_out") {
                // Taken as asked, so that each choice is a new one; a new server signs out.
                auto changed = Json::parse(snapshot_);
                if (call.name == "save_settings") {
                    ++saves_;
                    const std::string server = call.args.value("backendUrl", "");
                    if (server != changed["settings"].value("backend_url", "")) {
                        changed["email"] = nullptr;
                    }
                    changed["settings"]["backend_url"] = server;
                    changed["settings"]["hotkey"] = call.args.value("hotkey", "");
                    changed["settings"]["language"] = call.args.value("language", "");
                } else {
                    changed["email"] = nullptr;
                }
                snapshot_ = json_text(changed);
                call.respond.resolve(snapshot_);
            } else {
                call.respond.resolve(call.name == "get_state" ? snapshot_ : std::string("null"));
            }
            return true;
        });
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", GetParam(),
                     nullptr);
    }

    shell::Window show(const char* label, const char* title, double width, double height,
                       const std::string& selector) {
        windows::show_window(handle(), label, title, width, height);
        auto window = windows::get_window(handle(), label);
        EXPECT_TRUE(window);
        EXPECT_TRUE(pump_until([&] {
            auto found = run_js(window->native_view(),
                                "return !!document.querySelector(" + json_string(selector) + ");");
            return found && *found == "true";
        }));
        return *window;
    }

    // The window has the keyboard focus, and in it the page's `selector`: as after a click there.
    bool focus_on(const shell::Window& window, const std::string& selector) {
        GtkWidget* view = GTK_WIDGET(window.native_view());
        return pump_until([&] {
            gtk_window_present(GTK_WINDOW(window.native_window()));
            gtk_widget_grab_focus(view);
            return gtk_widget_has_focus(view) &&
                   js(window,
                      "const target = document.querySelector(" + json_string(selector) +
                          "); target.focus();"
                          "return document.hasFocus() && document.activeElement === target;") ==
                       "true";
        });
    }

    // The tree as read now; this process keeps serving its part while the reader runs.
    Tree read_tree() {
        const auto out = folder_.path() / "tree.txt";
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return {};
        const pid_t reader = spawn_child({TIRVA_A11Y_TREE, std::to_string(getpid())}, fd);
        close(fd);
        int status = 0;
        const bool ended = pump_until([&] { return waitpid(reader, &status, WNOHANG) == reader; });
        if (!ended) {
            end_child(reader);
            return {};
        }
        std::ifstream in(out);
        return parse(std::string(std::istreambuf_iterator<char>(in), {}));
    }

    // The texts that the window's page shows and that the tree does not carry, each as it stands
    // in the document (a text split over several nodes is looked for piece by piece).
    std::vector<std::string> unread(const shell::Window& window, const Tree& tree) {
        const std::string shown = js(window, R"(
            const texts = [];
            const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
            for (let node = walker.nextNode(); node; node = walker.nextNode()) {
                const text = node.data.replace(/\s+/g, ' ').trim();
                const parent = node.parentElement;
                if (!text || parent.closest('[aria-hidden="true"], select')) continue;
                const range = document.createRange();
                range.selectNodeContents(node);
                if (range.getClientRects().length === 0) continue;
                if (getComputedStyle(parent).visibility !== 'visible') continue;
                texts.push(text);
            }
            return texts;)");
        std::vector<std::string> missing;
        auto texts = Json::parse(shown, nullptr, false);
        if (!texts.is_array()) return {"(no texts: " + shown + ")"};
        for (const auto& text : texts) {
            if (!tree.reads(text.get<std::string>())) missing.push_back(text.get<std::string>());
        }
        return missing;
    }

    // Reads the tree until `holds` does: the page and its tree come up in their own time.
    Tree read_until(const std::function<bool(const Tree&)>& holds) {
        Tree tree;
        pump_until([&] {
            tree = read_tree();
            if (holds(tree)) return true;
            pump_until([] { return false; }, std::chrono::milliseconds(200));
            return false;
        });
        return tree;
    }

    AccessibilityBus bus_;
    TempDir folder_;
    std::string snapshot_;
    int saves_ = 0;
};

TEST_P(PageAccessibility, OnboardingReadsItsStepAndListsTheAccessRows) {
    ASSERT_TRUE(bus_.ok());
    start(snapshot_json("null", kNeedsAccess, R"({"state":"idle"})"));
    auto window = show("onboarding", "Welcome to Tirva", 520, 490, ".access-row");

    const auto two_rows = [](const Tree& t) {
        return std::ranges::any_of(t.with_role("list"), [&](std::size_t list) {
            auto items = t.children(list);
            return items.size() == 2 && std::ranges::all_of(items, [&](std::size_t i) {
                       return t.nodes[i].role == "list item";
                   });
        });
    };
    // The window's title is in the tree before the page is: wait for the page's own texts.
    Tree tree = read_until([&](const Tree& t) {
        return t.reads("Type into other apps: not ready yet") && two_rows(t) &&
               t.reads("Step 1 of 3");
    });
    ASSERT_TRUE(tree.reads("Type into other apps: not ready yet")) << tree.dump;
    EXPECT_TRUE(tree.reads("Step 1 of 3")) << tree.dump;
    EXPECT_TRUE(two_rows(tree)) << tree.dump;
    // Each row is named as one sentence: the title and, right after it, how it stands.
    std::vector<std::string> rows;
    for (std::size_t at : tree.with_role("list item")) rows.push_back(tree.nodes[at].name);
    EXPECT_THAT(rows, ::testing::ElementsAre("Reading the Right Ctrl key (1 keyboard): ready",
                                             "Type into other apps: not ready yet"))
        << tree.dump;
    EXPECT_THAT(unread(window, tree), ::testing::IsEmpty()) << tree.dump;
}

TEST_P(PageAccessibility, SettingsReadsItsVersionFieldNamesAndFormErrors) {
    ASSERT_TRUE(bus_.ok());
    start(snapshot_json("null", kReady, R"({"state":"idle"})"));
    auto window = show("settings", "Tirva Settings", 460, 590, "form.sign-in");

    Tree tree = read_until(
        [](const Tree& t) { return t.reads("Push-to-talk key") && t.reads("Version 0.1.0"); });
    ASSERT_TRUE(tree.reads("Push-to-talk key")) << tree.dump;
    EXPECT_TRUE(tree.reads("Version 0.1.0")) << tree.dump;

    // An alert (a "notification" in the bus's words) says its message.
    const auto alert_says = [](const Tree& t, std::string_view message) {
        return std::ranges::any_of(t.with_role("notification"), [&](std::size_t at) {
            return t.said(at).find(message) != std::string::npos;
        });
    };
    js(window, "document.querySelector('form.sign-in').requestSubmit(); return true;");
    tree =
        read_until([&](const Tree& t) { return alert_says(t, "Enter your email and password."); });
    EXPECT_TRUE(alert_says(tree, "Enter your email and password.")) << tree.dump;

    // Typed into as a person would; the fields keep the names of their labels.
    js(window,
       "const type = (id, value) => { const field = document.getElementById(id);"
       " field.value = value; field.dispatchEvent(new Event('input', {bubbles: true})); };"
       "type('email', 'trial@example.com'); type('password', 'wrong');"
       "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
       "document.querySelector('form.sign-in').requestSubmit(); return true;");
    const auto named = [](const Tree& t, std::string_view role, std::string_view name) {
        return std::ranges::any_of(t.with_role(role),
                                   [&](std::size_t at) { return t.nodes[at].name == name; });
    };
    tree = read_until([&](const Tree& t) {
        return alert_says(t, "Unable to log in with provided credentials.") &&
               t.reads("trial@example.com");
    });
    EXPECT_TRUE(alert_says(tree, "Unable to log in with provided credentials.")) << tree.dump;
    EXPECT_TRUE(named(tree, "entry", "Email")) << tree.dump;
    EXPECT_TRUE(named(tree, "password text", "Password")) << tree.dump;
    EXPECT_THAT(unread(window, tree), ::testing::IsEmpty()) << tree.dump;
}

// The other views and states, each text of them in the tree.
TEST_P(PageAccessibility, EveryShownTextIsRead) {
    ASSERT_TRUE(bus_.ok());
    start(with_microphone_error(snapshot_json(
        R"("ada@example.com")",
        R"({"supported":true,"keyboards":0,"can_type":false,"ready":false,"setup_command":null,"can_run_setup":false,"accessibility":null,"input_monitoring":null,"microphone":"denied"})",
        R"({"state":"idle"})")));
    auto settings = show("settings", "Tirva Settings", 460, 590, ".notice");
    Tree tree = read_until([](const Tree& t) {
        return t.reads("No microphone found.") && t.reads("Tirva can't use the microphone yet.");
    });
    EXPECT_TRUE(tree.reads("Tirva can't read the Right Ctrl key yet.")) << tree.dump;
    EXPECT_THAT(unread(settings, tree), ::testing::IsEmpty()) << tree.dump;

    // The try-it step, once access is there.
    snapshot_ = snapshot_json(R"("ada@example.com")", kReady, R"({"state":"idle"})");
    auto onboarding = show("onboarding", "Welcome to Tirva", 520, 490, ".try-box");
    tree =
        read_until([](const Tree& t) { return t.reads("Try it here") && t.reads("Step 2 of 2"); });
    EXPECT_TRUE(tree.reads("Step 2 of 2")) << tree.dump;
    EXPECT_THAT(unread(onboarding, tree), ::testing::IsEmpty()) << tree.dump;
}

TEST_P(PageAccessibility, IndicatorSaysTheShownStatus) {
    ASSERT_TRUE(bus_.ok());
    start(snapshot_json("null", kReady, R"({"state":"idle"})"));
    auto pill = windows::create_indicator(handle());
    ASSERT_TRUE(pill);
    windows::show_indicator(*pill);

    // What the status bar (the pill) says, whole.
    const auto says = [](const Tree& t) {
        std::string out;
        for (std::size_t at : t.with_role("status bar")) out += t.said(at);
        return out;
    };
    const std::pair<const char*, const char*> shown[] = {
        {R"({"state":"listening"})", "Listening…"},
        {R"({"state":"transcribing"})", "Transcribing…"},
        {R"({"state":"error","message":"Could not reach the server."})",
         "Could not reach the server."},
    };
    for (const auto& [status, words] : shown) {
        // The page subscribes once it has started; send until the tree has it.
        Tree tree = read_until([&](const Tree& t) {
            (void)handle().emit("status", status);
            return says(t).find(words) != std::string::npos;
        });
        EXPECT_NE(says(tree).find(words), std::string::npos) << words << "\n" << tree.dump;
        // The text of the other state keeps the pill's width, but is not said.
        for (const char* other : {"Listening…", "Transcribing…"}) {
            if (std::string_view(other) != words) {
                EXPECT_EQ(says(tree).find(other), std::string::npos) << words << "\n" << tree.dump;
            }
        }
    }
}

// The keyboard as a person uses it: key presses handed to the window as GTK gets them.
TEST_P(PageAccessibility, ArrowKeysGoOnChangingADropDownThatWasSaved) {
    ASSERT_TRUE(bus_.ok());
    start(snapshot_json("null", kReady, R"({"state":"idle"})"));
    auto window = show("settings", "Tirva Settings", 460, 590, "#language");
    GtkWidget* view = GTK_WIDGET(window.native_view());
    ASSERT_TRUE(focus_on(window, "#language"));
    const auto language = [&] {
        return js(window, "return document.getElementById('language').value;");
    };
    const auto focused = [&] { return js(window, "return document.activeElement.id;"); };

    // Each arrow key picks the next language and saves it; the drop-down waits while it is
    // saved, and has the focus again once the answer came, so the next key works too.
    for (const char* expected : {R"("en")", R"("ur")", R"("hi")"}) {
        const int saves = saves_;
        press(view, GDK_KEY_Down);
        ASSERT_TRUE(pump_until([&] { return saves_ > saves && language() == expected; }))
            << "language " << language() << ", saves " << saves_;
        EXPECT_TRUE(pump_until([&] { return focused() == R"("language")"; })) << focused();
    }
    EXPECT_EQ(saves_, 3);
}

// The node that has the keyboard focus, or null: the innermost of those marked (the scroll
// pane and the document that hold it are marked too).
const Node* focused_node(const Tree& tree) {
    auto found = std::ranges::find_if(tree.nodes.rbegin(), tree.nodes.rend(),
                                      [](const Node& n) { return n.has("focused"); });
    return found == tree.nodes.rend() ? nullptr : &*found;
}

// A sign-out brings the sign-in form without a focus of its own: the section keeps the focus.
TEST_P(PageAccessibility, SignOutLeavesTheFocusWithTheAccountSection) {
    ASSERT_TRUE(bus_.ok());
    start(snapshot_json(R"("ada@example.com")", kReady, R"({"state":"idle"})"));
    auto window = show("settings", "Tirva Settings", 460, 590, ".account-email");
    ASSERT_TRUE(focus_on(window, ".account-email + button"));
    press(GTK_WIDGET(window.native_view()), GDK_KEY_Return);

    Tree tree = read_until([](const Tree& t) {
        const Node* focus = focused_node(t);
        return t.named("entry", "Email") && focus && focus->role != "push button";
    });
    const Node* focus = focused_node(tree);
    ASSERT_TRUE(focus) << tree.dump;
    EXPECT_EQ(focus->name, "Account") << tree.dump;
    EXPECT_TRUE(focus->has("showing")) << tree.dump;
    for (const char* field : {"Email", "Password"}) {
        const Node* node = tree.named("", field);
        ASSERT_TRUE(node) << field << "\n" << tree.dump;
        EXPECT_FALSE(node->has("focused")) << field << "\n" << tree.dump;
    }
}

// Whether `node` shows whole in the window's body: showing, and above the window's footer.
::testing::AssertionResult in_body(const Tree& tree, const Node* node) {
    const auto footers = tree.with_role("footer");
    const Node* footer = footers.empty() ? nullptr : &tree.nodes[footers.front()];
    if (!node || !footer || !node->box || !footer->box)
        return ::testing::AssertionFailure() << "not found\n" << tree.dump;
    if (!node->has("showing")) return ::testing::AssertionFailure() << "not showing\n" << tree.dump;
    if (node->box->y < 0 || node->box->bottom() > footer->box->y)
        return ::testing::AssertionFailure() << "at " << node->box->y << ".." << node->box->bottom()
                                             << ", footer from " << footer->box->y << "\n"
                                             << tree.dump;
    return ::testing::AssertionSuccess();
}

// A save of a new server signs out, and the sign-in form appears above the server field, which
// keeps the focus and stays in view (below a notice, so that the page is taller than the window).
TEST_P(PageAccessibility, FocusedServerFieldStaysInViewWhenTheSignInFormAppears) {
    ASSERT_TRUE(bus_.ok());
    start(with_microphone_error(
        snapshot_json(R"("ada@example.com")", kReady, R"({"state":"idle"})")));
    auto window = show("settings", "Tirva Settings", 460, 590, ".account-email");
    js(window, "document.querySelector('details.disclosure').open = true; return true;");
    ASSERT_TRUE(focus_on(window, "#backend-url"));
    js(window, R"(
        const field = document.getElementById('backend-url');
        field.value = 'http://127.0.0.1:8000';
        field.dispatchEvent(new Event('input', {bubbles: true}));
        return true;)");
    GtkWidget* view = GTK_WIDGET(window.native_view());
    ASSERT_TRUE(pump_until([&] {
        return js(window, "return !document.querySelector('.server-form button').disabled;") ==
               "true";
    }));
    press(view, GDK_KEY_Return);

    Tree tree = read_until([](const Tree& t) {
        const Node* focus = focused_node(t);
        return t.named("entry", "Email") && focus && focus->name == "Server";
    });
    EXPECT_TRUE(in_body(tree, focused_node(tree)));
}

// On a full access step, a failed end of onboarding is shown in view, not under the footer.
TEST_P(PageAccessibility, FailureToFinishShowsInView) {
    ASSERT_TRUE(bus_.ok());
    start(snapshot_json("null", kNeedsAccess, R"({"state":"idle"})"));
    auto window = show("onboarding", "Welcome to Tirva", 520, 490, ".access-row");
    // The step sets its disclosure once it is shown; opened after that, it stays open.
    ASSERT_TRUE(pump_until([&] {
        return js(window, R"(
            const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r)));
            await frame();
            document.querySelector('details.disclosure').open = true;
            await frame();
            return document.querySelector('details.disclosure').open;)") == "true";
    }));
    ASSERT_TRUE(focus_on(window, ".window-footer button"));
    press(GTK_WIDGET(window.native_view()), GDK_KEY_Return);

    const auto alert = [](const Tree& t) -> const Node* {
        for (std::size_t at : t.with_role("notification"))
            if (t.said(at).find(kFinishFailed) != std::string::npos) return &t.nodes[at];
        return nullptr;
    };
    Tree tree = read_until([&](const Tree& t) { return alert(t) != nullptr; });
    EXPECT_TRUE(tree.named("entry", "Or run this in a terminal:")) << tree.dump;
    EXPECT_TRUE(in_body(tree, alert(tree)));
}

INSTANTIATE_TEST_SUITE_P(Scheme, PageAccessibility, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace tirva::test
