// The page origin's URL scheme: answers each request from the embedded asset table, decompressed
// on the way out, with its MIME type and the content security policy; a key that is not in the
// table gets 404. Runs on the main thread (WebKit calls scheme handlers there).
#include "config/assets.hpp"
#include "common/log.hpp"
#include "shell/core.hpp"

namespace tirva::shell::detail {
namespace {

void finish(WebKitURISchemeRequest* request, const AppCore& app, int status, std::string_view mime,
            std::string body) {
    const auto size = static_cast<gint64>(body.size());
    // The bytes as they are: fonts and images hold zeros, where a string copy would stop.
    auto* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    const std::string content_type(mime);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const std::string policy(app.context.content_security_policy);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto& app = *static_cast<const AppCore*>(data);
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const config::Asset* asset = nullptr;
    if (uri.starts_with(kOrigin) && path) asset = app.context.find_asset(path);
    if (!asset) {
        finish(request, app, 404, "text/plain", "not found");
        return;
    }
    auto body = config::decompress_asset(*asset);
    if (!body) {
        log::error(kShellLog, "cannot serve {}: {}", asset->key, body.error());
        finish(request, app, 500, "text/plain", "cannot read the file");
        return;
    }
    finish(request, app, 200, asset->mime, std::move(*body));
}

}  // namespace

void init_web_context(AppCore& app) {
    // The pages are small and local: past this, WebKit gives back what it holds in caches and
    // collects, rather than let a program that runs all day grow. It never ends a process for it.
    constexpr guint kMemoryLimitMb = 256;
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kMemoryLimitMb);
    // For the network process, which starts with the first page.
    webkit_website_data_manager_set_memory_pressure_settings(pressure);
    // Ephemeral: the program keeps no web data (storage, caches, HSTS records) on disk.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    app.web_context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                        "memory-pressure-settings", pressure, nullptr));
    g_object_unref(data);
    webkit_memory_pressure_settings_free(pressure);
    // A viewer of local documents: no memory cache of resources and no pages kept for going back.
    webkit_web_context_set_cache_model(app.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    const std::string scheme(kScheme);
    // The scheme handler lives as long as the web context, which App releases before the core.
    webkit_web_context_register_uri_scheme(app.web_context, scheme.c_str(), serve, &app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tirva::shell::detail
