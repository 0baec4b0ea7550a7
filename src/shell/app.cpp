// Builder, application and handle: GTK start, the per-launch invoke key, facilities in
// registration order, the setup step, the main loop and the exit policy. Main thread, except the
// handle's methods, which post what touches GTK.
#include "shell/app.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/log.hpp"
#include "common/user_environment.hpp"
#include "shell/core.hpp"
#include "shell/main_thread.hpp"

namespace tirva::shell {
namespace {

std::expected<std::string, std::string> random_key() {
    std::array<unsigned char, 16> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::string("cannot make the invoke key: ") +
                                   std::strerror(errno));
        }
        got += static_cast<std::size_t>(n);
    }
    std::string key;
    for (unsigned char b : bytes) key += fmt::format("{:02x}", b);
    return key;
}

}  // namespace

namespace detail {

void request_exit(AppCore& app, std::optional<int> code) {
    RunEvent event{RunEvent::Kind::ExitRequested, code, false};
    if (app.on_run_event) app.on_run_event(app.handle(), event);
    if (event.prevent_exit) return;
    app.exit_code = code.value_or(0);
    if (app.loop) g_main_loop_quit(app.loop);
}

}  // namespace detail

const config::Context& AppHandle::context() const {
    return core_->context;
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
    std::lock_guard lock(core_->windows_mutex);
    auto it = core_->windows.find(label);
    if (it == core_->windows.end()) return std::nullopt;
    return detail::AppCore::window_handle(it->second);
}

std::vector<std::string> AppHandle::window_labels() const {
    std::lock_guard lock(core_->windows_mutex);
    std::vector<std::string> labels;
    for (const auto& [label, _] : core_->windows) labels.push_back(label);
    return labels;
}

std::expected<Window, std::string> AppHandle::create_window(const WindowOptions& options) const {
    auto core = core_;
    auto made = invoke([core, options] { return detail::create_window_on_main(*core, options); });
    if (!made) return std::unexpected(std::string("the main loop is not running"));
    return std::move(*made);
}

std::expected<void, std::string> AppHandle::emit(std::string_view event,
                                                 std::string payload_json) const {
    return emit_to({}, event, std::move(payload_json));
}

std::expected<void, std::string> AppHandle::emit_to(std::string_view label, std::string_view event,
                                                    std::string payload_json) const {
    if (!detail::valid_event_name(event)) {
        return std::unexpected(fmt::format("invalid event name {}", json_string(event)));
    }
    if (!Json::accept(payload_json)) return std::unexpected(std::string("the payload is not JSON"));
    std::weak_ptr<detail::AppCore> weak = core_;
    post([weak, target = std::string(label), name = std::string(event),
          payload = std::move(payload_json)] {
        if (auto core = weak.lock()) detail::deliver_event(*core, target, name, payload);
    });
    return {};
}

void AppHandle::exit(int code) const {
    std::weak_ptr<detail::AppCore> weak = core_;
    post([weak, code] {
        if (auto core = weak.lock()) detail::request_exit(*core, code);
    });
}

bool AppHandle::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
    std::lock_guard lock(core_->state_mutex);
    return core_->managed.try_emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppHandle::state_erased(std::type_index type) const {
    std::lock_guard lock(core_->state_mutex);
    auto it = core_->managed.find(type);
    return it == core_->managed.end() ? nullptr : it->second;
}

void prepare_web_engine() {
    // The engine's own watch on the system's free memory reads several /proc files byte by byte
    // every few seconds, even with no page open; each web process here already keeps under its
    // own limit. The engine's helper processes read the variable; the programs started for the
    // user do not get it.
    if (!std::getenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"))
        set_own_variable("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1");
}

Builder& Builder::facility(Facility init) {
    facilities_.push_back(std::move(init));
    return *this;
}

Builder& Builder::command_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupStep step) {
    setup_ = std::move(step);
    return *this;
}

std::expected<App, std::string> Builder::build(config::Context context) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected(std::string("cannot open the display"));
    }
    mark_main_thread();
    open_main_loop();
    auto key = random_key();
    if (!key) return std::unexpected(key.error());
    auto core = std::make_shared<detail::AppCore>(context, std::move(*key));
    core->handler = std::move(handler_);
    detail::init_web_context(*core);
    App app(core, std::move(setup_));
    for (auto& init : facilities_) {
        if (auto done = init(core->handle()); !done) return std::unexpected(done.error());
    }
    return app;
}

App::App(std::shared_ptr<detail::AppCore> core, SetupStep setup)
    : core_(std::move(core)), setup_(std::move(setup)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;

App::~App() {
    if (!core_) return;
    // The windows and the web context die here, on the main thread, whoever still holds handles;
    // their ends call back into nothing.
    core_->on_run_event = nullptr;
    core_->handler = nullptr;
    std::map<std::string, std::shared_ptr<detail::WindowCore>, std::less<>> windows;
    {
        std::lock_guard lock(core_->windows_mutex);
        windows = core_->windows;
    }
    for (auto& [_, window] : windows) {
        if (window->window) gtk_widget_destroy(window->window);
    }
    {
        std::lock_guard lock(core_->windows_mutex);
        core_->windows.clear();
    }
    if (core_->web_context) g_object_unref(core_->web_context);
    core_->web_context = nullptr;
}

std::expected<int, std::string> App::run(RunEventHandler on_event) {
    auto& core = *core_;
    core.on_run_event = std::move(on_event);
    if (setup_) {
        auto step = std::exchange(setup_, nullptr);
        if (auto done = step(handle()); !done) return std::unexpected(done.error());
    }
    core.loop = g_main_loop_new(nullptr, FALSE);
    open_main_loop();
    g_main_loop_run(core.loop);
    g_main_loop_unref(core.loop);
    core.loop = nullptr;
    // Later posts are dropped and what is queued runs now, so no thread waits on a dead loop.
    close_main_loop();
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    RunEvent exit{RunEvent::Kind::Exit, core.exit_code, false};
    if (core.on_run_event) core.on_run_event(handle(), exit);
    return core.exit_code;
}

}  // namespace tirva::shell
