// A new hotkey saved from a page relabels the tray menu's hint, as a tray host reads the menu
// over the session bus.
#include <future>

#include "commands_fixture.hpp"
#include "lib/tray.hpp"
#include "support/tray_menu.hpp"

namespace tirva::test {
namespace {

class TrayHintTest : public CommandsTest {
  protected:
    // The tray writes its image under the runtime folder.
    TempDir runtime_;
    ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().string()};

    // The first row's label as the exported menu gives it, once it reads `expected` (the
    // indicator exports its menu a little after it is built), else the last answer. The menu is
    // exported by this very process, so the bus is asked from another thread while this one
    // turns the main loop.
    std::string hint_on_the_bus(const std::string& expected) {
        std::string last;
        pump_until([&] {
            auto asked = std::async(std::launch::async, [app = handle()]() -> std::string {
                GError* error = nullptr;
                GObjectPtr<GDBusConnection> own(
                    g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
                if (!own) {
                    std::string text = error_text(error);
                    if (error) g_error_free(error);
                    return "no session bus: " + text;
                }
                auto menu = TrayMenu::find("", g_dbus_connection_get_unique_name(own.get()),
                                           std::string(app.context().identifier) + ".main");
                if (!menu) return menu.error();
                auto rows = menu->rows();
                if (!rows) return rows.error();
                return rows->empty() ? std::string("no rows") : rows->front().label;
            });
            pump_until([&] {
                return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            });
            last = asked.get();
            return last == expected;
        });
        return last;
    }
};

TEST_F(TrayHintTest, SavingANewHotkeyRelabelsTheHint) {
    register_state();
    ASSERT_TRUE(build_tray(handle(), tray_hint_text("KEY_RIGHTCTRL")));
    EXPECT_EQ(hint_on_the_bus("Hold Right Ctrl to talk"), "Hold Right Ctrl to talk");

    auto page = open("settings");
    const std::string answer = invoke(
        page, "save_settings",
        "{backendUrl: " + json_string(server_->base_url()) + ", hotkey: 'KEY_FOO', language: ''}");
    ASSERT_TRUE(Json::parse(answer).contains("ok")) << answer;
    EXPECT_EQ(hint_on_the_bus("Hold FOO to talk"), "Hold FOO to talk");
}

}  // namespace
}  // namespace tirva::test
