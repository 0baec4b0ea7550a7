/*
 * Answers sign-in, sign-out and transcription over cpp-httplib and records what was asked. A pool
 * thread enters Impl::handle, which reads the whole body, splits a form into parts, then under the
 * mutex stores the request and copies the canned answer and stall mode. Only after that does it
 * pick the answer, either the canned one or the one protocol_answer works out from accounts and
 * tokens. The public setters change this state under the same mutex, so a new canned answer or
 * stall mode applies to requests recorded after it. Held answers wait on one condition variable,
 * which release_stalls and the destructor signal.
 */
#include "fake_server/fake_server.hpp"

#include <httplib.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/json_text.hpp"

namespace tirva::fake {
namespace {

// Bounds a single hold(), so a test that never releases its stalls gets a late answer instead of a
// pool thread blocked for good.
constexpr auto kLongestStall = std::chrono::seconds(60);

std::string lower(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which a plain char above 0x7f can give.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string detail_body(std::string_view detail) {
    Json body = Json::object();
    body["detail"] = std::string(detail);
    return json_text(body);
}

// The boundary of a multipart/form-data body, from its Content-Type.
std::optional<std::string> form_boundary(std::string_view content_type) {
    if (!lower(content_type).starts_with("multipart/form-data")) return std::nullopt;
    // Searches a lowered copy but cuts from the original: lowering keeps every offset, and the
    // boundary itself is case-sensitive.
    auto at = lower(content_type).find("boundary=");
    if (at == std::string::npos) return std::nullopt;
    // Skips the 9 characters of "boundary=". From `boundary="aB1"; x=y` the steps leave `"aB1";
    // x=y`, then `"aB1"`, then `aB1`.
    std::string_view value = content_type.substr(at + 9);
    value = value.substr(0, value.find(';'));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

// The value of `key="…"` in a Content-Disposition header, if present.
std::optional<std::string> disposition_value(std::string_view header, std::string_view key) {
    // The leading "; " keeps `name` from matching inside `filename`: in `form-data;
    // filename="a.wav"; name="audio"` only the last parameter matches.
    const std::string wanted = "; " + std::string(key) + "=\"";
    auto at = header.find(wanted);
    if (at == std::string_view::npos) return std::nullopt;
    std::string value;
    for (std::size_t i = at + wanted.size(); i < header.size(); ++i) {
        // A backslash makes the next character literal, so `a\"b` gives `a"b` instead of ending at
        // the inner quote.
        if (header[i] == '\\' && i + 1 < header.size()) {
            value.push_back(header[++i]);
        } else if (header[i] == '"') {
            return value;
        } else {
            value.push_back(header[i]);
        }
    }
    // Without a closing quote the value counts as absent rather than being returned cut short.
    return std::nullopt;
}

// The parts of a multipart/form-data body; what does not parse ends the list.
std::vector<FormPartSeen> form_parts(std::string_view body, const std::string& boundary) {
    std::vector<FormPartSeen> parts;
    const std::string delimiter = "--" + boundary;
    // At the top of each round `at` stands on the first dash of a delimiter.
    std::size_t at = body.find(delimiter);
    while (at != std::string_view::npos) {
        at += delimiter.size();
        if (body.substr(at, 2) != "\r\n") break;  // "--" after the last part, or garbage
        // The search starts on the CRLF that ends the delimiter line, so a part without headers,
        // where the two CRLFs touch, is found too and gets an empty head.
        const std::size_t head_end = body.find("\r\n\r\n", at);
        if (head_end == std::string_view::npos) break;
        FormPartSeen part;
        // Leaves out the delimiter's own CRLF but keeps the one after the last header, so every
        // header line ends the same way.
        std::string_view head = body.substr(at + 2, head_end + 2 - (at + 2));
        while (!head.empty()) {
            const std::size_t eol = head.find("\r\n");
            const std::string_view line = head.substr(0, eol);
            head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            const std::string name = lower(line.substr(0, colon));
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            if (name == "content-disposition") {
                part.name = disposition_value(value, "name").value_or("");
                // Stays empty when there is no file name, which tells a plain field from an
                // uploaded file.
                part.file_name = disposition_value(value, "filename");
            } else if (name == "content-type") {
                part.content_type = std::string(value);
            }
        }
        const std::size_t data_start = head_end + 4;
        // The CRLF before a delimiter belongs to the delimiter, so data that ends in a newline of
        // its own keeps it. Empty data gives next == data_start.
        const std::size_t next = body.find("\r\n" + delimiter, data_start);
        // A part with no delimiter after it is dropped, so a body cut short yields its complete
        // parts only.
        if (next == std::string_view::npos) break;
        part.data = std::string(body.substr(data_start, next - data_start));
        parts.push_back(std::move(part));
        // Steps over the CRLF onto the delimiter, which both closes this part and opens the next.
        at = next + 2;
    }
    return parts;
}

}  // namespace

std::optional<std::string> RequestSeen::header(std::string_view name) const {
    // Only the wanted name needs lowering, because handle() stores the header names in lower case.
    std::string wanted = lower(name);
    for (const auto& [key, value] : headers) {
        if (key == wanted) return value;
    }
    return std::nullopt;
}

std::expected<std::vector<Account>, std::string> load_accounts(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(fmt::format("cannot open {}", path.string()));
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, malformed text gives a discarded value, which is not an array, so a
    // syntax error ends in the same message as a wrong top-level type.
    auto list = nlohmann::json::parse(text.str(), nullptr, false);
    if (!list.is_array()) {
        return std::unexpected(fmt::format("{}: expected a JSON array of accounts", path.string()));
    }
    std::vector<Account> accounts;
    for (const auto& entry : list) {
        // One bad entry rejects the whole file. The contains() checks come first because
        // operator[] on a const object must not be given a missing key. An empty array is accepted
        // and gives no accounts.
        if (!entry.is_object() || !entry.contains("email") || !entry.contains("password") ||
            !entry["email"].is_string() || !entry["password"].is_string()) {
            return std::unexpected(fmt::format(
                "{}: every account needs the texts \"email\" and \"password\"", path.string()));
        }
        accounts.push_back(
            {entry["email"].get<std::string>(), entry["password"].get<std::string>()});
    }
    return accounts;
}

// Lives at one heap address for the server's whole life, since the route handler and the listener
// thread keep raw pointers to it.
struct FakeServer::Impl {
    httplib::Server server;
    std::thread listener;
    int port = 0;

    // Guards the data below it. `port` needs no lock: it is set before the listener thread starts
    // and does not change afterwards.
    mutable std::mutex mutex;
    std::condition_variable released;
    // A count rather than a flag: each waiter compares it with the value it found on entry, so one
    // release frees all current waiters and nothing has to be reset for later ones.
    std::uint64_t releases = 0;
    bool stopping = false;
    std::vector<Account> accounts;
    std::string transcript;
    // A token is valid exactly as long as it is a key here; sign-out erases it, while ever_issued
    // keeps it.
    std::map<std::string, std::string> tokens;  // token -> e-mail
    std::set<std::string> ever_issued;          // revoked ones included
    std::optional<CannedAnswer> canned;
    Stall stall = Stall::None;
    // A deque: an element stays where it is while others are added, so a handler can go on
    // reading its own request without a copy of a whole clip.
    std::deque<RequestSeen> seen;
    std::mt19937_64 random{std::random_device{}()};

    // Holds the calling thread until the stalls are released or the server ends.
    void hold() {
        // The caller must not hold the mutex. The wait gives it up while sleeping, so other
        // requests are still recorded and answered.
        std::unique_lock lock(mutex);
        auto generation = releases;
        released.wait_for(lock, kLongestStall, [&] { return releases != generation || stopping; });
    }

    // The caller holds the mutex. Zero padding makes each token 32 hex digits: a draw of 255
    // becomes 00000000000000ff.
    std::string new_token_locked(const std::string& email) {
        std::string token = fmt::format("{:016x}{:016x}", random(), random());
        tokens[token] = email;
        ever_issued.insert(token);
        return token;
    }

    // The token of "authorization: Token …" when the server knows it.
    std::optional<std::string> known_token_locked(const RequestSeen& request) const {
        // The caller holds the mutex. A missing header, another scheme and an unknown or revoked
        // token all give nothing, so callers treat them alike.
        auto value = request.header("authorization");
        if (!value || !value->starts_with("Token ")) return std::nullopt;
        std::string token = value->substr(6);
        if (!tokens.contains(token)) return std::nullopt;
        return token;
    }

    CannedAnswer protocol_answer(const RequestSeen& request) {
        // Held to the end, so checking a token and changing the table are one step; the _locked
        // helpers rely on it.
        std::lock_guard lock(mutex);
        const std::string& path = request.path;
        if (path.ends_with("/api/accounts/signin/")) {
            auto body = nlohmann::json::parse(request.body, nullptr, false);
            // value() throws on anything but an object, hence the order. A missing field becomes
            // null, fails is_string() and ends in the 400 below.
            if (body.is_object() && body.value("email", nlohmann::json()).is_string() &&
                body.value("password", nlohmann::json()).is_string()) {
                std::string email = body["email"];
                std::string password = body["password"];
                for (const Account& account : accounts) {
                    if (account.email == email && account.password == password) {
                        Json answer = Json::object();
                        // Each sign-in adds a token; earlier ones for the same account stay valid.
                        answer["token"] = new_token_locked(email);
                        answer["email"] = email;
                        return {200, json_text(answer)};
                    }
                }
            }
            Json answer = Json::object();
            answer["non_field_errors"] =
                Json::array({"Unable to log in with provided credentials."});
            return {400, json_text(answer)};
        }
        if (path.ends_with("/api/accounts/signout/")) {
            auto token = known_token_locked(request);
            if (!token) return {401, detail_body("Invalid token.")};
            // A second sign-out with the same token therefore gets 401.
            tokens.erase(*token);
            return {200, detail_body("Signed out.")};
        }
        if (path.ends_with("/api/dictation/transcribe/")) {
            // Checked before the form, so a request lacking both token and audio gets 401, not
            // 400.
            if (!known_token_locked(request)) return {401, detail_body("Invalid token.")};
            // Only the part's name counts, not its content. A form that did not parse has no parts
            // and is refused here as well.
            bool has_audio = std::ranges::any_of(
                request.parts, [](const FormPartSeen& part) { return part.name == "audio"; });
            if (!has_audio) {
                Json answer = Json::object();
                answer["audio"] = Json::array({"No file was submitted."});
                return {400, json_text(answer)};
            }
            Json answer = Json::object();
            answer["text"] = transcript;
            return {200, json_text(answer)};
        }
        return {404, detail_body("Not found.")};
    }

    void handle(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader& content_reader) {
        RequestSeen request;
        request.method = req.method;
        request.path = req.path;
        // Copied before Content-Type is erased below, so the recorded request still shows it.
        for (const auto& [name, value] : req.headers)
            request.headers.emplace_back(lower(name), value);
        // The body is read whole and a form is taken apart afterwards: the library's own form
        // reader takes several milliseconds a clip, which would pass for the client's upload.
        // It reads every body with a form's type as a form, so the type is put aside first (the
        // request object is the library's own, made for this call).
        const std::string content_type = req.get_header_value("Content-Type");
        const_cast<httplib::Request&>(req).headers.erase("Content-Type");
        std::string raw;
        content_reader([&](const char* data, std::size_t length) {
            raw.append(data, length);
            return true;
        });
        // Taken before the form is split, so parsing time does not count as upload time.
        request.received_at = std::chrono::steady_clock::now();
        if (auto boundary = form_boundary(content_type)) {
            request.parts = form_parts(raw, *boundary);
        } else {
            request.body = std::move(raw);
        }

        std::optional<CannedAnswer> canned_now;
        Stall stall_now;
        const RequestSeen* stored = nullptr;
        {
            // Storing the request and reading the steering state are one locked step. It comes
            // before any stall, so requests() already shows a request whose answer is held.
            std::lock_guard lock(mutex);
            stored = &seen.emplace_back(std::move(request));
            canned_now = canned;
            stall_now = stall;
        }
        // Runs without the lock, which hold() takes itself. protocol_answer comes after the wait,
        // so a transcript or token changed during the stall counts.
        if (stall_now == Stall::BeforeHead) hold();
        CannedAnswer answer = canned_now ? *canned_now : protocol_answer(*stored);

        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) res.set_header(name, value);
        if (stall_now != Stall::InBody) {
            res.set_content(answer.body, answer.content_type.c_str());
            return;
        }
        // The head and the first half of the body go out, then the rest waits.
        auto body = std::make_shared<std::string>(std::move(answer.body));
        // The provider runs after this function has returned, so the body is shared with the
        // lambda rather than referenced on the stack.
        res.set_content_provider(
            body->size(), answer.content_type.c_str(),
            [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // With 11 bytes, the first call sends 5, and the call at offset 5 waits and then
                // sends the other 6. A 1-byte body has half == 0, so it waits before sending
                // anything.
                std::size_t half = body->size() / 2;
                if (offset == 0 && half > 0) return sink.write(body->data(), half);
                hold();
                return sink.write(body->data() + offset, body->size() - offset);
            });
    }
};

FakeServer::FakeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<FakeServer>, std::string> FakeServer::start(Options options) {
    auto impl = std::make_unique<Impl>();
    impl->accounts = std::move(options.accounts);
    impl->transcript = std::move(options.transcript);
    // Stays valid when the unique_ptr moves into the FakeServer, because the Impl itself does not
    // move.
    Impl* raw = impl.get();
    impl->server.Post(
        R"(/.*)", [raw](const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader) { raw->handle(req, res, reader); });
    if (options.port == 0) {
        impl->port = impl->server.bind_to_any_port("127.0.0.1");
    } else if (impl->server.bind_to_port("127.0.0.1", options.port)) {
        impl->port = options.port;
    }
    // A failed fixed bind leaves port at 0 and a failed free-port bind gives a negative number, so
    // this covers both. The listener thread does not exist yet, so dropping impl here is fine.
    if (impl->port <= 0) {
        return std::unexpected(fmt::format("cannot listen on 127.0.0.1:{}", options.port));
    }
    // The caller gets the server only once its loop runs, so the destructor's stop() cannot come
    // before there is a loop to stop.
    impl->listener = std::thread([raw] { raw->server.listen_after_bind(); });
    while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::unique_ptr<FakeServer>(new FakeServer(std::move(impl)));
}

FakeServer::~FakeServer() {
    {
        // Held handlers must wake before the join, or it would wait for them until their time
        // limit. Setting the flag under the mutex keeps a handler about to sleep from missing it.
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->released.notify_all();
    impl_->server.stop();
    // Must finish before impl_ is destroyed, since the server's threads use it.
    impl_->listener.join();
}

int FakeServer::port() const {
    return impl_->port;
}

std::string FakeServer::base_url() const {
    return fmt::format("http://127.0.0.1:{}", impl_->port);
}

void FakeServer::answer_with(std::optional<CannedAnswer> answer) {
    std::lock_guard lock(impl_->mutex);
    // While an answer is set protocol_answer does not run, so a sign-in issues no token and a
    // sign-out revokes none.
    impl_->canned = std::move(answer);
}

void FakeServer::stall(Stall mode) {
    std::lock_guard lock(impl_->mutex);
    impl_->stall = mode;
}

void FakeServer::release_stalls() {
    {
        // The mode is cleared together with the count, so requests recorded from here on are not
        // held.
        std::lock_guard lock(impl_->mutex);
        impl_->stall = Stall::None;
        ++impl_->releases;
    }
    impl_->released.notify_all();
}

void FakeServer::set_transcript(std::string text) {
    std::lock_guard lock(impl_->mutex);
    impl_->transcript = std::move(text);
}

std::string FakeServer::issue_token(const std::string& email) {
    std::lock_guard lock(impl_->mutex);
    // The e-mail is not checked against the accounts.
    return impl_->new_token_locked(email);
}

bool FakeServer::token_valid(const std::string& token) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->tokens.contains(token);
}

bool FakeServer::issued(const std::string& token) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->ever_issued.contains(token);
}

std::vector<RequestSeen> FakeServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    // A copy, bodies included, so the caller can read it while handlers add more.
    return {impl_->seen.begin(), impl_->seen.end()};
}

}  // namespace tirva::fake

// The packaged HTTP library is not built for ThreadSanitizer: the hand-offs inside its own thread
// pool are invisible to the race detector, which then reports its memory copies as races. Only
// accesses made by the library itself are ignored; our handlers stay checked. Weak: a test that
// has a suppression list of its own (the shell's) carries this line in it.
extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n";
}
