// The shell without pages: main-thread posting and waiting, managed state, the exit policy as
// the run-event handler sees it, and the single-instance names.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/main_thread.hpp"
#include "shell/single_instance.hpp"
#include "support/shell_harness.hpp"

namespace tirva::test {
namespace {

// From the main thread, invoke runs its closure at once, so the first call returns 7 with nothing
// pumping the loop. From another thread it blocks until the main thread runs the closure.
TEST(MainThread, InvokeRunsInlineOnTheMainThreadAndWaitsElsewhere) {
    TestConfig config(test_page());
    auto app = shell::Builder().build(config.context());
    ASSERT_TRUE(app);
    EXPECT_TRUE(shell::on_main_thread());
    EXPECT_EQ(shell::invoke([] { return 7; }), 7);  // no loop needed: inline

    // Atomic because the main thread polls it while the caller may be writing; ran_on_main needs
    // no such care, being read only after the join.
    std::atomic<bool> answered{false};
    std::optional<bool> ran_on_main;
    std::thread caller([&] {
        ran_on_main = shell::invoke([] { return shell::on_main_thread(); });
        answered = true;
    });
    // Pump before joining: the caller waits for a closure that only this thread can run, so
    // joining first would deadlock.
    ASSERT_TRUE(pump_until([&] { return answered.load(); }));
    caller.join();
    EXPECT_EQ(ran_on_main, std::optional<bool>(true));

    // Posts keep their order.
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) shell::post([&order, i] { order.push_back(i); });
    pump_pending();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(MainThread, AWaitingCallerIsReleasedWhenTheLoopDropsItsClosure) {
    TestConfig config(test_page());
    auto app = shell::Builder().build(config.context());
    ASSERT_TRUE(app);
    shell::close_main_loop();
    // Starts with a value, so the nullopt expected below can only have come from invoke.
    std::optional<int> got = 1;
    // Nothing pumps here, so the join returns only if the closed loop releases the waiting caller.
    std::thread([&] { got = shell::invoke([] { return 5; }); }).join();
    EXPECT_EQ(got, std::nullopt);
    // The loop's state outlives this test's app, so it is opened again for later tests in the
    // process.
    shell::open_main_loop();
}

TEST(ManagedState, OneValuePerTypeFoundFromAnyThread) {
    TestConfig config(test_page());
    auto app = shell::Builder().build(config.context());
    ASSERT_TRUE(app);
    auto handle = app->handle();
    EXPECT_EQ(handle.try_state<int>(), nullptr);
    EXPECT_TRUE(handle.manage(std::make_shared<int>(4)));
    // A second value of the same type is refused and the first stays, hence the 4 read below.
    EXPECT_FALSE(handle.manage(std::make_shared<int>(5)));
    std::shared_ptr<int> seen;
    std::thread([&] { seen = handle.try_state<int>(); }).join();
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, 4);
}

TEST(ExitPolicy, TheHandlerSeesEveryRequestAndMayKeepTheLoopRunning) {
    TestConfig config(test_page());
    shell::Builder builder;
    std::vector<std::optional<int>> requests;
    // Setup runs inside run(), not build(), so the handler given to run() sees the requests made
    // here.
    builder.setup([](const shell::AppHandle& app) -> std::expected<void, std::string> {
        shell::WindowOptions options;
        options.label = "settings";
        auto window = app.create_window(options);
        if (!window) return std::unexpected(window.error());
        (void)window->close();                // the last window: a request without a code
        app.exit(4);                          // refused below as well
        // Posted, so it runs after setup has returned; the handle is captured by value to outlast
        // the reference parameter.
        shell::post([app] { app.exit(3); });  // let through
        return {};
    });
    auto app = builder.build(config.context());
    ASSERT_TRUE(app);
    auto code = app->run([&](const shell::AppHandle&, shell::RunEvent& event) {
        if (event.kind != shell::RunEvent::Kind::ExitRequested) return;
        requests.push_back(event.code);
        // An empty optional also compares unequal to 3, so the request without a code is refused
        // along with 4.
        if (event.code != 3) event.prevent_exit = true;
    });
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 3);
    EXPECT_EQ(requests, (std::vector<std::optional<int>>{std::nullopt, 4, 3}));
}

TEST(ExitPolicy, ASetupErrorEndsTheRunBeforeTheLoop) {
    TestConfig config(test_page());
    shell::Builder builder;
    builder.setup([](const shell::AppHandle&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("no tray"));
    });
    auto app = builder.build(config.context());
    ASSERT_TRUE(app);
    auto code = app->run();
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error(), "no tray");
}

TEST(SingleInstance, NamesFollowTheIdentifier) {
    EXPECT_EQ(shell::single_instance_bus_name("app.tirva.desktop"),
              "app.tirva.desktop.SingleInstance");
    // Dots become slashes and the hyphen an underscore, as D-Bus path elements allow only letters,
    // digits and underscores.
    EXPECT_EQ(shell::single_instance_object_path("a.b-c.d.SingleInstance"),
              "/a/b_c/d/SingleInstance");
    EXPECT_EQ(shell::single_instance_object_path("app.tirva.desktop.SingleInstance"),
              "/app/tirva/desktop/SingleInstance");
    // A leading dot must not give "//x", since D-Bus forbids empty path elements.
    EXPECT_EQ(shell::single_instance_object_path(".x"), "/x");
}

}  // namespace
}  // namespace tirva::test
