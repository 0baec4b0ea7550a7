#include "fake_server/fake_server.hpp"

#include <httplib.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/json_text.hpp"

namespace tirva::fake {
namespace {

constexpr auto kLongestStall = std::chrono::seconds(60);

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string detail_body(std::string_view detail) {
    Json body = Json::object();
    body["detail"] = std::string(detail);
    return json_text(body);
}

}  // namespace

std::optional<std::string> RequestSeen::header(std::string_view name) const {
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
    auto list = nlohmann::json::parse(text.str(), nullptr, false);
    if (!list.is_array()) {
        return std::unexpected(fmt::format("{}: expected a JSON array of accounts", path.string()));
    }
    std::vector<Account> accounts;
    for (const auto& entry : list) {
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

struct FakeServer::Impl {
    httplib::Server server;
    std::thread listener;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable released;
    std::uint64_t releases = 0;
    bool stopping = false;
    std::vector<Account> accounts;
    std::string transcript;
    std::map<std::string, std::string> tokens;  // token -> e-mail
    std::optional<CannedAnswer> canned;
    Stall stall = Stall::None;
    std::vector<RequestSeen> seen;
    std::mt19937_64 random{std::random_device{}()};

    // Holds the calling thread until the stalls are released or the server ends.
    void hold() {
        std::unique_lock lock(mutex);
        auto generation = releases;
        released.wait_for(lock, kLongestStall, [&] { return releases != generation || stopping; });
    }

    std::string new_token_locked(const std::string& email) {
        std::string token = fmt::format("{:016x}{:016x}", random(), random());
        tokens[token] = email;
        return token;
    }

    // The token of "authorization: Token …" when the server knows it.
    std::optional<std::string> known_token_locked(const RequestSeen& request) const {
        auto value = request.header("authorization");
        if (!value || !value->starts_with("Token ")) return std::nullopt;
        std::string token = value->substr(6);
        if (!tokens.contains(token)) return std::nullopt;
        return token;
    }

    CannedAnswer protocol_answer(const RequestSeen& request) {
        std::lock_guard lock(mutex);
        const std::string& path = request.path;
        if (path.ends_with("/api/accounts/signin/")) {
            auto body = nlohmann::json::parse(request.body, nullptr, false);
            if (body.is_object() && body.value("email", nlohmann::json()).is_string() &&
                body.value("password", nlohmann::json()).is_string()) {
                std::string email = body["email"];
                std::string password = body["password"];
                for (const Account& account : accounts) {
                    if (account.email == email && account.password == password) {
                        Json answer = Json::object();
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
            tokens.erase(*token);
            return {200, detail_body("Signed out.")};
        }
        if (path.ends_with("/api/dictation/transcribe/")) {
            if (!known_token_locked(request)) return {401, detail_body("Invalid token.")};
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
        for (const auto& [name, value] : req.headers)
            request.headers.emplace_back(lower(name), value);
        if (req.is_multipart_form_data()) {
            content_reader(
                [&](const httplib::MultipartFormData& head) {
                    FormPartSeen part;
                    part.name = head.name;
                    if (!head.filename.empty()) part.file_name = head.filename;
                    if (!head.content_type.empty()) part.content_type = head.content_type;
                    request.parts.push_back(std::move(part));
                    return true;
                },
                [&](const char* data, std::size_t length) {
                    request.parts.back().data.append(data, length);
                    return true;
                });
        } else {
            content_reader([&](const char* data, std::size_t length) {
                request.body.append(data, length);
                return true;
            });
        }

        request.received_at = std::chrono::steady_clock::now();

        std::optional<CannedAnswer> canned_now;
        Stall stall_now;
        {
            std::lock_guard lock(mutex);
            seen.push_back(request);
            canned_now = canned;
            stall_now = stall;
        }
        if (stall_now == Stall::BeforeHead) hold();
        CannedAnswer answer = canned_now ? *canned_now : protocol_answer(request);

        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) res.set_header(name, value);
        if (stall_now != Stall::InBody) {
            res.set_content(answer.body, answer.content_type.c_str());
            return;
        }
        // The head and the first half of the body go out, then the rest waits.
        auto body = std::make_shared<std::string>(std::move(answer.body));
        res.set_content_provider(
            body->size(), answer.content_type.c_str(),
            [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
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
    Impl* raw = impl.get();
    impl->server.Post(
        R"(/.*)", [raw](const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader) { raw->handle(req, res, reader); });
    if (options.port == 0) {
        impl->port = impl->server.bind_to_any_port("127.0.0.1");
    } else if (impl->server.bind_to_port("127.0.0.1", options.port)) {
        impl->port = options.port;
    }
    if (impl->port <= 0) {
        return std::unexpected(fmt::format("cannot listen on 127.0.0.1:{}", options.port));
    }
    impl->listener = std::thread([raw] { raw->server.listen_after_bind(); });
    while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::unique_ptr<FakeServer>(new FakeServer(std::move(impl)));
}

FakeServer::~FakeServer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->released.notify_all();
    impl_->server.stop();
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
    impl_->canned = std::move(answer);
}

void FakeServer::stall(Stall mode) {
    std::lock_guard lock(impl_->mutex);
    impl_->stall = mode;
}

void FakeServer::release_stalls() {
    {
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
    return impl_->new_token_locked(email);
}

bool FakeServer::token_valid(const std::string& token) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->tokens.contains(token);
}

std::vector<RequestSeen> FakeServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->seen;
}

}  // namespace tirva::fake

// The packaged HTTP library is not built for ThreadSanitizer: the hand-offs inside its own thread
// pool are invisible to the race detector, which then reports its memory copies as races. Only
// accesses made by the library itself are ignored; our handlers stay checked. Weak: a test that
// has a suppression list of its own (the shell's) carries this line in it.
extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n";
}
