#include "api/http_client.hpp"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <mutex>

#include <curl/curl.h>

#include "api/backend_url.hpp"
#include "api/server_url.hpp"
#include "common/handles.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"

namespace tirva {
namespace {

using CurlEasy = Handle<CURL, curl_easy_cleanup>;
using CurlList = Handle<curl_slist, curl_slist_free_all>;
using CurlMime = Handle<curl_mime, curl_mime_free>;

struct Transfer {
    CURL* curl = nullptr;
    bool read_success_body = true;
    bool head_done = false;
    long status = 0;
    std::string body;
};

// Called for every line of every answer head; the empty line ends a head.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    std::string_view line(data, length);
    if (line != "\r\n" && line != "\n") return length;
    long code = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return length;  // an interim head; the real one follows
    transfer->head_done = true;
    transfer->status = code;
    bool wanted = code == 400 || (code / 100 == 2 && transfer->read_success_body);
    // Ending the transfer here drops an answer whose body nobody reads, so a server that
    // stalls in such a body cannot hold the caller.
    return wanted ? length : 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto* transfer = static_cast<Transfer*>(user);
    try {
        transfer->body.append(data, size * count);
    } catch (...) {
        return 0;
    }
    return size * count;
}

// The address as the library is to be given it, when it may be used at all: the URL Standard's
// serialisation, which names its host in plain ASCII and has the user information, path and
// query percent-encoded, so the library has nothing left to read another way.
std::optional<std::string> checked_url(const std::string& url, bool& loopback) {
    // An address holding a control character reaches nobody, although the URL Standard would
    // drop a tab or a line break from it and read on.
    if (utf8::has_control(url)) return std::nullopt;
    auto parsed = parse_server_url(url);
    if (!parsed) return std::nullopt;
    loopback = parsed->scheme == "http" && is_loopback_http(url);
    if (parsed->scheme != "https" && !loopback) return std::nullopt;
    return parsed->href();
}

// A form part read in place: the library would otherwise copy every part (a whole clip) before
// sending it.
struct PartReader {
    std::string_view data;
    std::size_t at = 0;
};

std::size_t read_part(char* buffer, std::size_t size, std::size_t count, void* arg) noexcept {
    auto* part = static_cast<PartReader*>(arg);
    const std::size_t n = std::min(size * count, part->data.size() - part->at);
    if (n > 0) std::memcpy(buffer, part->data.data() + part->at, n);
    part->at += n;
    return n;
}

int seek_part(void* arg, curl_off_t offset, int origin) noexcept {
    auto* part = static_cast<PartReader*>(arg);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > part->data.size()) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    part->at = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

bool is_header_value(std::string_view value) {
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

bool append(CurlList& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    static_cast<void>(list.release());
    list.reset(grown);
    return true;
}

bool has_header(const HttpRequest& request, std::string_view name) {
    for (const auto& line : request.headers) {
        if (line.size() > name.size() && line[name.size()] == ':' &&
            strncasecmp(line.c_str(), name.data(), name.size()) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

HttpClientPtr build_http_client(HttpClientOptions options) {
    static std::once_flag once;
    static CURLcode setup = CURLE_OK;
    std::call_once(once, [] { setup = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (setup != CURLE_OK) log::fatal("HTTP client", curl_easy_strerror(setup));
    return std::make_shared<const HttpClient>(HttpClient{std::string(kUserAgent), options});
}

std::expected<void, ApiError> add_auth_header(HttpRequest& request, std::string_view token) {
    if (!is_header_value(token)) return std::unexpected(ApiError::network());
    request.headers.push_back("authorization: Token " + std::string(token));
    return {};
}

std::expected<HttpAnswer, ApiError> send_request(const HttpClient& client,
                                                 const HttpRequest& request) {
    const auto network = std::unexpected(ApiError::network());
    bool loopback = false;
    const auto url = checked_url(request.url, loopback);
    if (!url) return network;
    CurlEasy curl(curl_easy_init());
    if (!curl) return network;
    CURL* c = curl.get();

    CurlList headers;
    // No "Expect: 100-continue" pause before large uploads.
    bool headers_ok = append(headers, "Expect:");
    // Without a body type of its own, a plain body would be labelled as a form.
    if (request.form.empty() && !has_header(request, "content-type")) {
        headers_ok = headers_ok && append(headers, "Content-Type:");
    }
    for (const auto& line : request.headers) headers_ok = headers_ok && append(headers, line);
    if (!headers_ok) return network;

    // Outlives the form; sized once, so the library's pointers into it stay valid.
    std::vector<PartReader> readers(request.form.size());
    CurlMime form;
    if (!request.form.empty()) {
        form.reset(curl_mime_init(c));
        if (!form) return network;
        for (std::size_t i = 0; i < request.form.size(); ++i) {
            const FormPart& part = request.form[i];
            readers[i].data = part.data;
            curl_mimepart* p = curl_mime_addpart(form.get());
            if (!p || curl_mime_name(p, part.name.c_str()) != CURLE_OK ||
                curl_mime_data_cb(p, static_cast<curl_off_t>(part.data.size()), read_part,
                                  seek_part, nullptr, &readers[i]) != CURLE_OK ||
                (part.file_name && curl_mime_filename(p, part.file_name->c_str()) != CURLE_OK) ||
                (part.content_type && curl_mime_type(p, part.content_type->c_str()) != CURLE_OK)) {
                return network;
            }
        }
    }

    Transfer transfer;
    transfer.curl = c;
    transfer.read_success_body = request.read_success_body;

    bool ok =
        curl_easy_setopt(c, CURLOPT_URL, url->c_str()) == CURLE_OK &&
        // The path is already resolved as the Standard resolves it; it is sent as it stands.
        curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_USERAGENT, client.user_agent.c_str()) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(client.options.connect_timeout.count())) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(client.options.request_timeout.count())) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    // A token sent in plain HTTP to this machine must not pass through a proxy.
    if (ok && loopback) ok = curl_easy_setopt(c, CURLOPT_NOPROXY, "*") == CURLE_OK;
    if (ok && form) {
        ok = curl_easy_setopt(c, CURLOPT_MIMEPOST, form.get()) == CURLE_OK;
    } else if (ok) {
        ok = curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(request.body.size())) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK;
    }
    if (!ok) return network;

    CURLcode result = curl_easy_perform(c);
    if (!transfer.head_done) return network;
    return HttpAnswer{transfer.status, std::move(transfer.body), result == CURLE_OK};
}

}  // namespace tirva
