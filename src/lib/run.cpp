/*
 * Brings the process up in a fixed order and then gives the main thread to the event loop. The
 * session bus, web engine and logger come first; then the configuration is built, and its
 * identifier is used to claim the single instance. A process whose claim was forwarded exits there
 * with status 0. Otherwise the claim is moved into the builder's first facility, beside the
 * command handler and the setup step, and the loop's exit code becomes the process status.
 */
#include "lib/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "commands/dispatch.hpp"
#include "common/log.hpp"
#include "config/context.hpp"
#include "lib/setup_app.hpp"
#include "lib/start_at_login.hpp"
#include "shell/instance_forward.hpp"
#include "shell/opener.hpp"
#include "shell/single_instance.hpp"
#include "windows/windows.hpp"

namespace tirva {
namespace {

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

// The configuration is built on a thread of its own with a large stack, as the shell expects of
// its configuration step.
config::Context build_context() {
    struct Slot {
        std::optional<config::Context> context;
    } slot;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_t thread;
    // The thread is created only if the stack size was accepted, so either failure leaves
    // `started` false and `thread` unset; the join below must not be reached then.
    bool started = pthread_attr_setstacksize(&attr, kConfigStack) == 0 &&
                   pthread_create(
                       &thread, &attr,
                       [](void* data) -> void* {
                           // An exception leaving a thread's start function would end the process
                           // through std::terminate, before the message below could be printed.
                           try {
                               static_cast<Slot*>(data)->context = config::generate_context();
                           } catch (...) {
                               // Left empty: reported below, on the main thread.
                           }
                           return nullptr;
                       },
                       &slot) == 0;
    pthread_attr_destroy(&attr);
    if (!started) log::fatal("unable to create thread with 8MiB stack");
    // `slot` lives in this frame and the thread writes to it, so the join must come before both
    // the read and the return.
    pthread_join(thread, nullptr);
    if (!slot.context) {
        std::fputs("the generated configuration failed during creation\n", stderr);
        std::exit(101);
    }
    return *slot.context;
}

}  // namespace

void on_second_instance(const shell::AppHandle& app, std::vector<std::string>, std::string) {
    windows::show_window(app, windows::kSettings.label, windows::kSettings.title,
                         windows::kSettings.width, windows::kSettings.height);
}

void app_run_event_closure(const shell::AppHandle&, shell::RunEvent& event) {
    // Only the presence of a code is tested, not its value: a request carrying code 0 goes
    // through, while one without a code is refused and the loop keeps running.
    if (event.kind == shell::RunEvent::Kind::ExitRequested && !event.code) {
        event.prevent_exit = true;
    }
}

shell::Facility start_at_login() {
    return [](const shell::AppHandle& app) -> std::expected<void, std::string> {
        auto facility = StartAtLogin::for_this_process(std::string(app.context().product_name));
        if (!facility) return std::unexpected(facility.error());
        app.manage(std::make_shared<StartAtLogin>(std::move(*facility)));
        return {};
    };
}

void run_with(shell::SetupStep setup, shell::CommandHandler handler) {
    shell::take_user_session_bus();
    shell::prepare_web_engine();
    log::init();
    const config::Context context = build_context();
    // Before GTK, graphics and WebKit start: a later launch only hands its arguments over, and
    // needs none of them.
    auto claim = shell::claim_single_instance(context.identifier, on_second_instance);
    if (!claim) log::fatal("error while building Tirva", claim.error());
    if (claim->role() == shell::InstanceRole::Forwarded) std::exit(0);
    shell::Builder builder;
    builder.facility(shell::single_instance(std::move(*claim)))
        .facility(start_at_login())
        .facility(shell::opener())
        .command_handler(std::move(handler))
        .setup(std::move(setup));
    auto app = builder.build(context);
    if (!app) log::fatal("error while building Tirva", app.error());
    auto code = app->run(app_run_event_closure);
    if (!code) log::fatal("Failed to setup app", code.error());
    std::exit(*code);
}

void run() {
    run_with([](const shell::AppHandle& app) { return setup_app(app); },
             commands::invoke_handler_shim);
}

}  // namespace tirva
