// The web view of a window: the page bridge (one user script at document start, one message
// channel with replies), the navigation policy that keeps the view on the page origin, and the
// transparent background. Main thread.
//
// Page calls are untrusted input: each must come from a page of the page origin, carry the
// per-launch invoke key and name a command; built-in commands must be granted to the calling
// window. Answers go back as data (a string the bridge parses as JSON), never as script.
#include "common/log.hpp"
#include "shell/bridge_script.hpp"
#include "shell/core.hpp"
#include "shell/gobject.hpp"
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
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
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

// A new document starts without listeners: the old page's handlers are gone with it.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_STARTED) return;
    if (auto window = static_cast<ViewLink*>(data)->window.lock()) window->listeners.clear();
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

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);  // the view holds it
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed),
                          new ViewLink{app.weak_from_this(), window}, free_view_link,
                          GConnectFlags{});
    if (options.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    if (!options.focusable) gtk_widget_set_can_focus(GTK_WIDGET(view), FALSE);
    const std::string url = std::string(kOrigin) + options.url;
    webkit_web_view_load_uri(view, url.c_str());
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
