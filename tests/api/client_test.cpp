// The client against the loopback server over real HTTP on 127.0.0.1.
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "api/answer.hpp"
#include "api/api.hpp"
#include "api/backend_url.hpp"
#include "api/json_read.hpp"
#include "commands/account_commands.hpp"
#include "common/log.hpp"
#include "fake_server/fake_server.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tirva {

void PrintTo(const ApiError& error, std::ostream* os) {
    *os << "ApiError(" << static_cast<int>(error.kind) << ", \"" << error.message << "\")";
}

namespace {

using namespace std::chrono_literals;
using fake::CannedAnswer;
using fake::FakeServer;
using fake::Stall;

constexpr const char* kEmail = "ada@example.com";
constexpr const char* kPassword = "pw-Zq81-never-logged";

const std::vector<std::uint8_t> kWav = {'R', 'I', 'F', 'F', 0, 1, 2, '\r', '\n', '-', '-', 255};

class ClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = FakeServer::start({.accounts = {{kEmail, kPassword}}}).value();
    }

    std::string base() const { return server_->base_url(); }
    const HttpClient& client() const { return *client_; }

    std::unique_ptr<FakeServer> server_;
    HttpClientPtr client_ = build_http_client({.connect_timeout = 5s, .request_timeout = 20s});
};

TEST_F(ClientTest, SignInSendsTheExactBodyAndHeaders) {
    log::Capture capture;
    auto signed_in = api_sign_in(client(), base(), kEmail, kPassword);
    ASSERT_TRUE(signed_in.has_value());
    EXPECT_EQ(signed_in->email, kEmail);
    EXPECT_TRUE(server_->token_valid(signed_in->token));

    auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/accounts/signin/");
    EXPECT_EQ(r.body, std::string(R"({"client":"desktop","email":"ada@example.com","password":")") +
                          kPassword + "\"}");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("user-agent"), "Tirva/0.1.0");
    EXPECT_EQ(r.header("accept"), "*/*");
    EXPECT_EQ(r.header("authorization"), std::nullopt);
    EXPECT_EQ(r.header("expect"), std::nullopt);

    // A wrong password: the server's message comes back, and the password is in no log line.
    auto refused = api_sign_in(client(), base(), kEmail, "wrong");
    EXPECT_EQ(refused.error(), ApiError::rejected("Unable to log in with provided credentials."));
    for (const auto& record : capture.records()) {
        EXPECT_EQ(record.message.find(kPassword), std::string::npos) << record.message;
    }
}

TEST_F(ClientTest, SignInEscapesTheTexts) {
    std::string email = "q\"uo\\te\n\u00e9@example.com";
    std::string password = "tab\there";
    server_ = FakeServer::start({.accounts = {{email, password}}}).value();
    auto signed_in = api_sign_in(client(), base(), email, password);
    ASSERT_TRUE(signed_in.has_value());
    EXPECT_EQ(signed_in->email, email);
    EXPECT_EQ(server_->requests().at(0).body,
              "{\"client\":\"desktop\",\"email\":\"q\\\"uo\\\\te\\n\u00e9@example.com\","
              "\"password\":\"tab\\there\"}");
}

TEST_F(ClientTest, SignOutRevokesTheToken) {
    std::string token = server_->issue_token(kEmail);
    EXPECT_TRUE(api_sign_out(client(), base(), token).has_value());
    EXPECT_FALSE(server_->token_valid(token));
    auto r = server_->requests().at(0);
    EXPECT_EQ(r.path, "/api/accounts/signout/");
    EXPECT_EQ(r.header("authorization"), "Token " + token);
    EXPECT_EQ(r.header("user-agent"), "Tirva/0.1.0");
    EXPECT_EQ(r.header("content-type"), std::nullopt);
    EXPECT_EQ(r.body, "");

    EXPECT_EQ(api_sign_out(client(), base(), token).error(), ApiError::unauthorized());
}

TEST_F(ClientTest, TranscribeSendsTheClipAndTheLanguage) {
    std::string token = server_->issue_token(kEmail);
    server_->set_transcript("  hei maailma ");
    auto text = api_transcribe(client(), base(), token, kWav, "fi");
    EXPECT_EQ(text, "  hei maailma ");

    auto r = server_->requests().at(0);
    EXPECT_EQ(r.path, "/api/dictation/transcribe/");
    EXPECT_EQ(r.header("authorization"), "Token " + token);
    EXPECT_EQ(r.header("user-agent"), "Tirva/0.1.0");
    EXPECT_TRUE(
        r.header("content-type").value_or("").starts_with("multipart/form-data; boundary="));
    // The parts are read in place, and the body still goes with its length, not in chunks.
    EXPECT_TRUE(r.header("content-length").has_value());
    EXPECT_EQ(r.header("transfer-encoding"), std::nullopt);
    ASSERT_EQ(r.parts.size(), 2u);
    EXPECT_EQ(r.parts[0].name, "audio");
    EXPECT_EQ(r.parts[0].file_name, "speech.wav");
    EXPECT_EQ(r.parts[0].content_type, "audio/wav");
    EXPECT_EQ(r.parts[0].data, std::string(kWav.begin(), kWav.end()));
    EXPECT_EQ(r.parts[1].name, "language");
    EXPECT_EQ(r.parts[1].file_name, std::nullopt);
    EXPECT_EQ(r.parts[1].content_type, std::nullopt);
    EXPECT_EQ(r.parts[1].data, "fi");
}

TEST_F(ClientTest, EmptyLanguageSendsNoLanguagePart) {
    std::string token = server_->issue_token(kEmail);
    ASSERT_TRUE(api_transcribe(client(), base(), token, kWav, "").has_value());
    auto r = server_->requests().at(0);
    ASSERT_EQ(r.parts.size(), 1u);
    EXPECT_EQ(r.parts[0].name, "audio");
}

TEST_F(ClientTest, BaseWithPrefixAndTrailingSlash) {
    std::string token = server_->issue_token(kEmail);
    EXPECT_TRUE(api_transcribe(client(), base() + "/prefix/", token, kWav, "").has_value());
    EXPECT_EQ(server_->requests().at(0).path, "/prefix/api/dictation/transcribe/");
}

TEST_F(ClientTest, StatusTable) {
    struct Case {
        int status;
        const char* body;
        ApiError expected;
    };
    const Case cases[] = {
        {400, R"({"detail": "Clip too long."})", ApiError::rejected("Clip too long.")},
        {400, R"({"detail": 3, "audio": ["Not a WAV file.", "x"]})",
         ApiError::rejected("Not a WAV file.")},
        {400, R"({"zz": ["from zz"], "aa": ["from aa"]})", ApiError::rejected("from aa")},
        {400, R"({"aa": ["from aa"], "zz": ["from zz"]})", ApiError::rejected("from aa")},
        {400, "", ApiError::rejected("The request was rejected.")},
        {400, "<html><body>Bad Request</body></html>",
         ApiError::rejected("The request was rejected.")},
        {400, "17", ApiError::rejected("The request was rejected.")},
        {400, R"({"detail": ""})", ApiError::rejected("")},
        {401, R"({"detail": "Invalid token."})", ApiError::unauthorized()},
        {403, "", ApiError::unauthorized()},
        {429, "", ApiError::busy()},
        {503, "", ApiError::busy()},
        {500, R"({"detail": "boom"})", ApiError::server()},
        {404, "", ApiError::server()},
        {402, "", ApiError::server()},
        {409, "", ApiError::server()},
        {502, "", ApiError::server()},
        {504, "", ApiError::server()},
        {418, "", ApiError::server()},
    };
    for (const auto& c : cases) {
        server_->answer_with(CannedAnswer{.status = c.status, .body = c.body});
        EXPECT_EQ(api_transcribe(client(), base(), "t", kWav, "").error(), c.expected)
            << c.status << " " << c.body;
        // The same mapping holds for the other two requests.
        if (c.status != 400) {
            EXPECT_EQ(api_sign_out(client(), base(), "t").error(), c.expected) << c.status;
            EXPECT_EQ(api_sign_in(client(), base(), kEmail, kPassword).error(), c.expected)
                << c.status;
        }
    }
}

TEST_F(ClientTest, SuccessBodies) {
    struct Case {
        const char* body;
        std::expected<std::string, ApiError> expected;
    };
    const Case cases[] = {
        {R"( {"text": "hello", "language": "en", "extra": {"text": 1}} )", "hello"},
        {R"({"text": ""})", ""},
        {R"({"language": "en"})", std::unexpected(ApiError::server())},
        {R"({"text": null})", std::unexpected(ApiError::server())},
        {R"({"text": 12})", std::unexpected(ApiError::server())},
        {R"({"text": "a", "text": "b"})", std::unexpected(ApiError::server())},
        {R"(["text"])", std::unexpected(ApiError::server())},
        {R"({"text": "a"} trailing)", std::unexpected(ApiError::server())},
        {"not json", std::unexpected(ApiError::server())},
        {"", std::unexpected(ApiError::server())},
    };
    for (const auto& c : cases) {
        server_->answer_with(CannedAnswer{.status = 200, .body = c.body});
        EXPECT_EQ(api_transcribe(client(), base(), "t", kWav, ""), c.expected) << c.body;
    }
    server_->answer_with(CannedAnswer{.status = 201, .body = R"({"token": "tk", "email": "e@x"})"});
    EXPECT_EQ(api_sign_in(client(), base(), kEmail, kPassword), (SignedIn{"tk", "e@x"}));
    server_->answer_with(CannedAnswer{.status = 200, .body = R"({"token": "tk"})"});
    EXPECT_EQ(api_sign_in(client(), base(), kEmail, kPassword).error(), ApiError::server());
    // Sign-out reads no body at all.
    server_->answer_with(CannedAnswer{.status = 204, .body = ""});
    EXPECT_TRUE(api_sign_out(client(), base(), "t").has_value());
    server_->answer_with(CannedAnswer{.status = 200, .body = "not json"});
    EXPECT_TRUE(api_sign_out(client(), base(), "t").has_value());
}

// Bodies built to hurt the reader: nesting past its limit and bytes around the document. Each is
// unreadable like any other bad body, for success answers and for rejections alike.
TEST_F(ClientTest, HostileBodiesAreUnreadable) {
    const std::string rejected(kRejectedDefault);
    const std::string too_deep = test::nested_json(100000, R"("deep")");
    // A chain of "detail" members holding no text: each is searched once, however deep.
    std::string details;
    for (std::size_t i = 0; i + 1 < kJsonMaxDepth; ++i) details += R"({"a": 1, "detail": )";
    details += R"({"detail": null})" + std::string(kJsonMaxDepth - 1, '}');
    struct Case {
        int status;
        std::string body;
        std::expected<std::string, ApiError> expected;
    };
    const Case cases[] = {
        {200, R"({"text": "hi", "x": )" + test::nested_json(kJsonMaxDepth - 1) + "}", "hi"},
        {200, R"({"text": "hi", "x": )" + test::nested_json(kJsonMaxDepth) + "}",
         std::unexpected(ApiError::server())},
        {200, R"({"x": )" + too_deep + R"(, "text": "hi"})", std::unexpected(ApiError::server())},
        {200, " \r\n\t{\"text\": \"hi\"}\n ", "hi"},
        {200, "\xEF\xBB\xBF{\"text\": \"hi\"}", std::unexpected(ApiError::server())},
        {200, std::string("{\"text\": \"hi\"}\0", 15), std::unexpected(ApiError::server())},
        {200, std::string("{\"text\": \"hi\"}\0{}", 17), std::unexpected(ApiError::server())},
        {400, test::nested_json(kJsonMaxDepth, R"("deep")"),
         std::unexpected(ApiError::rejected("deep"))},
        {400, test::nested_json(kJsonMaxDepth + 1, R"("deep")"),
         std::unexpected(ApiError::rejected(rejected))},
        {400, too_deep, std::unexpected(ApiError::rejected(rejected))},
        {400, details, std::unexpected(ApiError::rejected(rejected))},
        {400, "\xEF\xBB\xBF{\"detail\": \"x\"}", std::unexpected(ApiError::rejected(rejected))},
        {400, std::string("{\"detail\": \"x\"}\0", 16),
         std::unexpected(ApiError::rejected(rejected))},
        {400, std::string("\"x\"\0\"y\"", 7), std::unexpected(ApiError::rejected(rejected))},
    };
    for (const auto& c : cases) {
        server_->answer_with(CannedAnswer{.status = c.status, .body = c.body});
        EXPECT_EQ(api_transcribe(client(), base(), "t", kWav, ""), c.expected)
            << c.status << " " << c.body.substr(0, 80);
    }
}

TEST_F(ClientTest, RedirectsAreNotFollowed) {
    server_->answer_with(
        CannedAnswer{.status = 302, .body = "", .headers = {{"Location", base() + "/elsewhere/"}}});
    EXPECT_EQ(api_transcribe(client(), base(), "t", kWav, "").error(), ApiError::server());
    EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(ClientTest, StallBeforeTheHeadIsNetworkAndInTheBodyIsServer) {
    auto quick = build_http_client({.connect_timeout = 2s, .request_timeout = 600ms});
    std::string token = server_->issue_token(kEmail);

    server_->stall(Stall::BeforeHead);
    EXPECT_EQ(api_transcribe(*quick, base(), token, kWav, "").error(), ApiError::network());
    EXPECT_EQ(api_sign_in(*quick, base(), kEmail, kPassword).error(), ApiError::network());
    server_->release_stalls();

    server_->stall(Stall::InBody);
    EXPECT_EQ(api_transcribe(*quick, base(), token, kWav, "").error(), ApiError::server());
    EXPECT_EQ(api_sign_in(*quick, base(), kEmail, kPassword).error(), ApiError::server());
    // Bodies that are not read cannot hold the request: the status decides.
    EXPECT_TRUE(api_sign_out(*quick, base(), server_->issue_token(kEmail)).has_value());
    server_->answer_with(CannedAnswer{.status = 503, .body = R"({"detail": "later"})"});
    EXPECT_EQ(api_transcribe(*quick, base(), token, kWav, "").error(), ApiError::busy());
    // A rejection whose body never completes has no message.
    server_->answer_with(CannedAnswer{.status = 400, .body = R"({"detail": "cut off here"})"});
    EXPECT_EQ(api_transcribe(*quick, base(), token, kWav, "").error(),
              ApiError::rejected("The request was rejected."));
    server_->release_stalls();
}

TEST_F(ClientTest, NothingIsSentForBadTokensAndAddresses) {
    const std::vector<std::string> tokens = {"abc\ndef", "abc\rdef", std::string("a\0b", 3),
                                             "a\x7f"};
    for (const std::string& token : tokens) {
        EXPECT_EQ(api_transcribe(client(), base(), token, kWav, "").error(), ApiError::network());
        EXPECT_EQ(api_sign_out(client(), base(), token).error(), ApiError::network());
    }
    // A tab is a valid header character.
    EXPECT_EQ(api_sign_out(client(), base(), "a\tb").error(), ApiError::unauthorized());
    EXPECT_EQ(server_->requests().size(), 1u);

    std::string port = std::to_string(server_->port());
    const std::string bases[] = {
        "not a url",
        "",
        "https:",
        "ftp://127.0.0.1:" + port,
        // Plain HTTP is for this machine only, however the address is spelled.
        "HTTP://127.0.0.1:" + port,
        "http://localhost:1@127.0.0.1:" + port,
        "http://127.0.0.1.nip.io:" + port,
        // Read as C strings these would end at the NUL, at this very server's root.
        base() + std::string("\0", 1) + "9",
        base() + std::string("/\0", 2),
        // No control character of any kind is sent on.
        base() + "\x01",
        base() + "/\x7f",
        base() + "/a\u0085b",
        base() + "/\u009b",
        base() + "/a\tb",
        base() + "/a\nb",
    };
    for (const auto& b : bases) {
        EXPECT_EQ(api_sign_in(client(), b, kEmail, kPassword).error(), ApiError::network()) << b;
    }
    EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(ClientTest, NoServerIsNetwork) {
    std::string gone = base();
    server_.reset();
    EXPECT_EQ(api_sign_in(client(), gone, kEmail, kPassword).error(), ApiError::network());
    EXPECT_EQ(api_transcribe(client(), "http://localhost:1", "t", kWav, "").error(),
              ApiError::network());
}

// A backslash ends the host of a plain HTTP address as it does in the browser: the request goes to
// this machine, whose server the sign-up page names, with the rest in its path.
TEST_F(ClientTest, ABackslashEndsTheHostOfALoopbackAddress) {
    const std::string base = "http://localhost:" + std::to_string(server_->port()) + "\\@b.com";
    ASSERT_EQ(normalize_backend_url(base), base);
    EXPECT_EQ(commands::signup_url(base),
              "http://localhost:" + std::to_string(server_->port()) + "/signup");
    auto answer = api_sign_in(client(), base, kEmail, kPassword);
    EXPECT_TRUE(answer.has_value() || answer.error() != ApiError::network());
    auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/@b.com/api/accounts/signin/");
}

// A proxy that answers nothing: it notes the first line of each request and hangs up. Through it
// the client's CONNECT line names the host a request is meant for, without a name lookup.
class ProxyRecorder {
  public:
    ProxyRecorder() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no proxy socket";
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0) return;  // the listener was shut down
                std::string head;
                char c = 0;
                while (head.find("\r\n") == std::string::npos && ::read(client, &c, 1) == 1) {
                    head += c;
                }
                ::close(client);
                std::lock_guard lock(mutex_);
                lines_.push_back(head.substr(0, head.find("\r\n")));
            }
        });
    }
    ~ProxyRecorder() { stop(); }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Every request line heard, once the listener has stopped.
    std::vector<std::string> stop() {
        if (thread_.joinable()) {
            ::shutdown(fd_, SHUT_RDWR);
            thread_.join();
        }
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The host of a request is the one the URL Standard gives: an international name in its ASCII
// form, a joiner kept only where the joiner rule allows it. A host with a joiner the rule refuses
// reaches nobody; the library alone would drop the joiner and ask for another host, and would
// take an ASCII-form label or an IPv6 zone as it stands.
TEST(ClientHosts, InternationalHostsAreAskedForAsTheUrlStandardWritesThem) {
    ProxyRecorder proxy;
    test::ScopedEnv https_proxy("https_proxy", proxy.url());
    test::ScopedEnv no_proxy("no_proxy", std::nullopt);
    test::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
    // The library reads international names in the locale's encoding; the program runs in the
    // desktop's UTF-8 locale, which GTK sets up.
    const std::string old_locale = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    auto client = build_http_client({.connect_timeout = 5s, .request_timeout = 20s});
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"https://b\u00fccher.example", "xn--bcher-kva.example:443"},
        {"https://\uff21\uff22.example:8443/base", "ab.example:8443"},
        {"https://fa\u00df.example", "xn--fa-hia.example:443"},
        {"https://\u0915\u094d\u200d\u0937.example", "xn--11b2ezcw70k.example:443"},
        {"https://a\u200db.example", std::nullopt},
        {"https://a\u200cb.example", std::nullopt},
        {"https://x.\u0628\u200d\u0628.example", std::nullopt},
        // The ASCII form of a label is held to the same rules; a decoding the rules refuse (a
        // joiner out of context, a control character, a soft hyphen, a leading mark) reaches
        // nobody, in any label.
        {"https://XN--BCHER-KVA.example", "xn--bcher-kva.example:443"},
        {"https://xn--11b2ezcw70k.example", "xn--11b2ezcw70k.example:443"},
        {"https://xn--ab-m1t.example", std::nullopt},
        {"https://xn--ab-j1t.example", std::nullopt},
        {"https://xn--ab-qa.example", std::nullopt},
        {"https://api.xn--ab-5da.example", std::nullopt},
        {"https://\u0301a.example", std::nullopt},
        {"https://api.xn--a-wbb.example", std::nullopt},
        // An IPv6 address as the Standard writes it; one with a zone is no host at all.
        {"https://[2001:DB8:0::1]:8443", "[2001:db8::1]:8443"},
        {"https://[fe80::1%25eth0]:8443", std::nullopt},
        {"https://[fe80::1%eth0]:8443", std::nullopt},
    };
    std::vector<std::string> expected;
    for (const auto& [base, target] : cases) {
        EXPECT_EQ(api_sign_in(*client, base, kEmail, kPassword).error(), ApiError::network())
            << base;
        if (target) expected.push_back("CONNECT " + *target + " HTTP/1.1");
    }
    std::setlocale(LC_ALL, old_locale.c_str());
    EXPECT_EQ(proxy.stop(), expected);
}

std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// For every address the sign-up page and each request name one host: the origin the URL Standard
// gives (what a browser makes of the address), and the client connects to exactly its host and
// port, or nowhere when the address has no origin. One row for each way an address used to be
// read otherwise: the library's own reading of a backslash, a host percent-decoded twice, a
// percent-encoded colon read as IPv6, international names mapped by other rules than UTS 46, and
// long international addresses.
TEST(ClientHosts, EveryRequestGoesToTheHostOfTheSignupOrigin) {
    ProxyRecorder proxy;
    test::ScopedEnv https_proxy("https_proxy", proxy.url());
    test::ScopedEnv no_proxy("no_proxy", std::nullopt);
    test::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
    auto client = build_http_client({.connect_timeout = 5s, .request_timeout = 20s});
    const std::string long_label = repeated("\u00e9", 60);
    const std::string long_label_ascii = "xn--9ca" + repeated("a", 59);
    const std::pair<std::string, std::optional<std::string>> rows[] = {
        // "\" is "/" in an http or https URL: the "@" after it is in the path.
        {"https://a.com\\@b.com", "https://a.com"},
        {"https://u\\@a.com", "https://u"},
        {"https://[::1]\\@b.com", "https://[::1]"},
        {"https://a.com\\@b.com:8443/x", "https://a.com"},
        // The host is percent-decoded once, and what that gives is a domain, never brackets.
        {"https://a%252eb.com", std::nullopt},
        {"https://%5B%3A%3A1%5D", std::nullopt},
        {"https://a%2eb.com", "https://a.b.com"},
        {"https://%3A%3A1", std::nullopt},
        {"https://%3A%3A1:8443", std::nullopt},
        // UTS 46: its own case mapping (a final sigma stays final; Cherokee maps to capitals),
        {"https://\u039f\u0394\u039f\u03a3.gr", "https://xn--pxavbq.gr"},
        {"https://\uab70.com", "https://xn--58d.com"},
        {"https://\u1c80.com", "https://xn--b1a.com"},
        {"https://\u03f2.com", "https://xn--4xa.com"},
        {"https://\u1f80.com", "https://xn--uxa970l.com"},
        // what it ignores,
        {"https://a\U000E0100.com", "https://a.com"},
        {"https://a\u180f.com", "https://a.com"},
        {"https://a\u2064.com", "https://a.com"},
        {"https://a\U0001BCA0.com", "https://a.com"},
        // the Bidi rule,
        {"https://\u05d0-.com", std::nullopt},
        {"https://\u0627\u0661"
         "1.com",
         std::nullopt},
        {"https://\u05d0"
         "a.com",
         std::nullopt},
        // compatibility forms that would bring a dot,
        {"https://example\u2024com", std::nullopt},
        {"https://a\u2488com", std::nullopt},
        // ASCII-form labels judged by their decoding,
        {"https://xn--kz9a.com", std::nullopt},
        {"https://xn--58d.com", "https://xn--58d.com"},
        // and no DNS length limit.
        {"https://" + repeated("\u00e9", 64) + ".com",
         "https://xn--9ca" + repeated("a", 63) + ".com"},
        {"https://" + repeated(long_label + ".", 40) + "com",
         "https://" + repeated(long_label_ascii + ".", 40) + "com"},
    };
    std::vector<std::string> expected;
    for (const auto& [address, origin] : rows) {
        if (origin) {
            EXPECT_EQ(commands::signup_url(address), *origin + "/signup") << address;
            std::string target = origin->substr(std::string_view("https://").size());
            // An IPv6 host ends in "]", never followed by a port in these rows.
            if (target.find(':', target.rfind(']') + 1) == std::string::npos) target += ":443";
            expected.push_back("CONNECT " + target + " HTTP/1.1");
        } else {
            EXPECT_EQ(commands::signup_url(address),
                      std::unexpected(std::string(commands::kServerAddressInvalid)))
                << address;
        }
        EXPECT_EQ(api_sign_in(*client, address, kEmail, kPassword).error(), ApiError::network())
            << address;
    }
    EXPECT_EQ(proxy.stop(), expected);
}

// An HTTPS server whose certificate no system root vouches for.
TEST(ClientTls, UntrustedCertificateIsNetwork) {
    test::TempDir dir;
    auto cert = dir.path() / "cert.pem";
    auto key = dir.path() / "key.pem";
    std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    httplib::SSLServer server(cert.c_str(), key.c_str());
    ASSERT_TRUE(server.is_valid());
    std::atomic<int> answered = 0;
    server.Post(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
        ++answered;
        res.set_content(R"({"token": "t", "email": "e"})", "application/json");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread listener([&] { server.listen_after_bind(); });
    ASSERT_TRUE(test::eventually([&] { return server.is_running(); }));

    auto client = build_http_client({.connect_timeout = 5s, .request_timeout = 20s});
    auto result =
        api_sign_in(*client, "https://127.0.0.1:" + std::to_string(port), kEmail, kPassword);
    EXPECT_EQ(result.error(), ApiError::network());
    EXPECT_EQ(answered.load(), 0);
    server.stop();
    listener.join();
}

}  // namespace
}  // namespace tirva
