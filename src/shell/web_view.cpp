// The web view of a window: the page bridge (one user script at document start, one message
// channel with replies), the navigation policy that keeps the view on the page origin and off the
// network, the page's recovery when its web process ends, and the transparent background. Main
// thread.
//
// Page calls are untrusted input: each must come from a page of the page origin, carry the
// per-launch invoke key and name a command; built-in commands must be granted to the calling
// window. Answers go back as data (a string the bridge parses as JSON), never as script.
#include <array>

#include "common/glib_handles.hpp"
#include "common/log.hpp"
#include "shell/bridge_script.hpp"
#include "shell/core.hpp"
#include "shell/main_thread.hpp"
#include "shell/page_call.hpp"

namespace tirva::shell {

struct Responder::Slot {
    WebKitScriptMessageReply* reply = nullptr;  // main thread
    JSCContext* context = nullptr;              // main thread
    std::atomic<bool> answered{false};

    static void answer(const std::shared_ptr<Slot>& slot, bool ok, std::string text);
    ~Slot();
};

namespace detail {
namespace {

constexpr const char* kChannel = "tirva";
constexpr unsigned kReloadsWithoutCall = 2;

void send_reply(WebKitScriptMessageReply* reply, JSCContext* context, bool ok,
                const std::string& text) {
    JSCValue* envelope = jsc_value_new_object(context, nullptr, nullptr);
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    jsc_value_object_set_property(envelope, ok ? "ok" : "error", value);
    webkit_script_message_reply_return_value(reply, envelope);
    g_object_unref(value);
    g_object_unref(envelope);
}

struct ViewLink {
    std::weak_ptr<AppCore> app;
    std::weak_ptr<WindowCore> window;
};

void free_view_link(gpointer data, GClosure*) {
    delete static_cast<ViewLink*>(data);
}

bool on_page_origin(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri && std::string_view(uri).starts_with(kOrigin);
}

void dispatch(AppCore& app, WindowCore& window, PageCall page_call, const Responder& respond) {
    const std::string& name = page_call.cmd;
    Json& args = page_call.args;
    if (app.context.is_builtin(name)) {
        if (!app.context.allows(window.label, name)) {
            return respond.reject(
                fmt::format("{} not allowed on window {}", name, json_string(window.label)));
        }
        return run_builtin(app, window, name, args, respond);
    }
    if (app.handler) {
        CommandCall call{name, std::move(args), window.label, respond};
        if (app.handler(app.handle(), call)) return;
    }
    respond.reject(fmt::format("command {} not found", name));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* link = static_cast<ViewLink*>(data);
    auto slot = std::make_shared<Responder::Slot>();
    slot->reply = webkit_script_message_reply_ref(reply);
    slot->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    Responder respond(slot);
    auto app = link->app.lock();
    auto window = link->window.lock();
    if (!app || !window || !window->view) {
        respond.reject("the window is closing");
        return TRUE;
    }
    if (!on_page_origin(window->view)) {
        log::warn(kShellLog, "refused a call from a page outside the app in window {}",
                  window->label);
        respond.reject("calls are accepted only from the app's own pages");
        return TRUE;
    }
    GCharPtr text(jsc_value_to_json(value, 0));
    auto call = decode_page_call(text ? text.get() : "", app->invoke_key);
    if (!call) {
        if (call.error().kind == PageCallRefusal::Kind::WrongKey) {
            log::warn(kShellLog, "refused a call with a wrong invoke key from window {}",
                      window->label);
        }
        respond.reject(call.error().message);
        return TRUE;
    }
    window->reloads_unanswered = 0;  // the page is back: it calls
    try {
        dispatch(*app, *window, std::move(*call), respond);
    } catch (const std::exception& e) {
        respond.reject(fmt::format("the command failed: {}", e.what()));
    }
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        log::warn(kShellLog, "blocked a new window");
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // What the view cannot show, WebKit would save as a download: the program keeps no files
        // of the page's.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
        const char* uri =
            webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        log::warn(kShellLog, "blocked a download of {}", uri ? uri : "");
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && std::string_view(uri).starts_with(kOrigin)) return FALSE;
    log::warn(kShellLog, "blocked navigation to {}", uri ? uri : "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

// Listeners belong to a document, so they go when a new one commits. Not when a load starts:
// WebKit may abandon that load (a download refused, a navigation stopped) and keep the old page,
// which must go on hearing its events.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto window = static_cast<ViewLink*>(data)->window.lock();
    if (!window) return;
    window->listeners.clear();
    if (const char* uri = webkit_web_view_get_uri(view)) window->page_uri = uri;
}

std::string_view termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "out of memory";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "ended by the program";
    }
    return "ended";
}

// The page went with its process (a kill, the memory limit, a crash): without a reload the
// window stays blank until the next launch. A page that takes its process down as it loads would
// be reloaded forever, so a page is back only once it calls the program; after a few reloads
// without a call, the window is left as it is. (A finished load is no sign: the process may end
// just after it.)
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    auto window = static_cast<ViewLink*>(data)->window.lock();
    if (!window || !window->view) return;
    window->listeners.clear();
    if (window->reloads_unanswered >= kReloadsWithoutCall) {
        log::error(kShellLog,
                   "the web process of window {} ended again before its page was back ({}); "
                   "not reloading it again",
                   window->label, termination_text(reason));
        return;
    }
    log::warn(kShellLog, "the web process of window {} ended ({}); reloading its page",
              window->label, termination_text(reason));
    ++window->reloads_unanswered;
    // Out of the signal: WebKit is still taking the old process down.
    post([weak = std::weak_ptr<WindowCore>(window)] {
        auto window = weak.lock();
        if (window && window->view)
            webkit_web_view_load_uri(window->view, window->page_uri.c_str());
    });
}

// The page's origin is a local scheme, so every connection that WebKit would open ahead of a
// request (resource hints, and the warm-up before a link's navigation is decided) goes elsewhere,
// and opens even though the request itself is then refused.
constexpr std::array kSpeculativeFeatures = {"LinkPreconnect", "LinkPreconnectEarlyHints",
                                             "LinkDNSPrefetch", "LinkPrefetch"};

WebKitSettings* view_settings() {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        const std::string_view id = webkit_feature_get_identifier(feature);
        for (const char* off : kSpeculativeFeatures) {
            if (id == off) webkit_settings_set_feature_enabled(settings, feature, FALSE);
        }
    }
    webkit_feature_list_unref(features);
    return settings;
}

// Any open window's view: they all share one web process.
WebKitWebView* related_view(AppCore& app, const WindowCore& self) {
    std::lock_guard lock(app.windows_mutex);
    for (const auto& [_, other] : app.windows) {
        if (other.get() != &self && other->view) return other->view;
    }
    return nullptr;
}

}  // namespace

WebKitWebView* create_web_view(AppCore& app, const std::shared_ptr<WindowCore>& window,
                               const WindowOptions& options) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string script = bridge_script(app.invoke_key, window->label);
    const std::string allow_pattern = std::string(kOrigin) + "*";
    const char* allow_list[] = {allow_pattern.c_str(), nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    g_signal_connect_data(content, "script-message-with-reply-received::tirva",
                          G_CALLBACK(on_message), new ViewLink{app.weak_from_this(), window},
                          free_view_link, GConnectFlags{});
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel,
                                                                           nullptr);

    WebKitSettings* settings = view_settings();
    // Related to an open view, WebKit puts the page in that view's web process rather than start
    // one of its own. Each view keeps its own content manager, so the handler that receives a
    // message knows which window sent it, whatever the page writes.
    WebKitWebView* related = related_view(app, *window);
    auto* view = WEBKIT_WEB_VIEW(
        related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                               "user-content-manager", content, "settings", settings, nullptr)
                : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context,
                               "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref(content);  // the view holds both
    g_object_unref(settings);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed),
                          new ViewLink{app.weak_from_this(), window}, free_view_link,
                          GConnectFlags{});
    g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                          new ViewLink{app.weak_from_this(), window}, free_view_link,
                          GConnectFlags{});
    if (options.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    if (!options.focusable) gtk_widget_set_can_focus(GTK_WIDGET(view), FALSE);
    window->page_uri = std::string(kOrigin) + options.url;
    webkit_web_view_load_uri(view, window->page_uri.c_str());
    return view;
}

}  // namespace detail

void Responder::Slot::answer(const std::shared_ptr<Slot>& slot, bool ok, std::string text) {
    if (!slot || slot->answered.exchange(true)) return;
    auto deliver = [slot, ok, text = std::move(text)] {
        detail::send_reply(slot->reply, slot->context, ok, text);
    };
    if (on_main_thread()) {
        deliver();
    } else {
        post(std::move(deliver));
    }
}

Responder::Slot::~Slot() {
    // WebKit's reply and the script context belong to the main thread: release them there.
    auto release = [reply = reply, context = context, done = answered.load()] {
        if (!done) detail::send_reply(reply, context, false, "the command gave no answer");
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    };
    if (on_main_thread()) {
        release();
    } else {
        post(std::move(release));
    }
}

void Responder::resolve(std::string json_text) const {
    if (!Json::accept(json_text)) {
        Slot::answer(slot_, false, "the command gave an answer that is not JSON");
        return;
    }
    Slot::answer(slot_, true, std::move(json_text));
}

void Responder::reject(std::string message) const {
    Slot::answer(slot_, false, std::move(message));
}

}  // namespace tirva::shell
