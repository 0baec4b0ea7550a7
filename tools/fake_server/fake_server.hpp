// A small transcription server on 127.0.0.1 that speaks the program's three requests, for tests
// and local trials: sign-in against accounts from a small file, tokens it issues itself,
// sign-out that revokes them, and transcription that answers a configurable text. Paths are
// matched by their ending, so a base address with a path prefix works.
//
// Tests can steer it: answer every request with a canned status and body, stall before the
// answer head, or stall in the middle of the body (until `release_stalls`, the server's end, or
// 60 s). Every request is recorded with its headers, raw body and form parts.
//
// Threads: the server listens on its own thread and answers on its pool's threads; every public
// function may be called from any thread.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tirva::fake {

struct Account {
    std::string email;
    std::string password;
};

// Reads a JSON array of objects with the texts "email" and "password".
std::expected<std::vector<Account>, std::string> load_accounts(const std::filesystem::path& path);

struct FormPartSeen {
    std::string name;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
    std::string data;
};

struct RequestSeen {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;                                          // when it is not multipart/form-data
    std::vector<FormPartSeen> parts;                    // a multipart/form-data body, in order
    std::chrono::steady_clock::time_point received_at;  // when its whole body had arrived

    // The first value of a header (name in any case), or nothing.
    std::optional<std::string> header(std::string_view name) const;
};

struct CannedAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers = {};
};

enum class Stall { None, BeforeHead, InBody };

class FakeServer {
  public:
    struct Options {
        std::vector<Account> accounts;
        std::string transcript = "Hello from the loopback server.";
        int port = 0;  // 0: any free port
    };

    // Binds 127.0.0.1 and starts answering; the error names what failed.
    static std::expected<std::unique_ptr<FakeServer>, std::string> start(Options options);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int port() const;
    // "http://127.0.0.1:{port}"
    std::string base_url() const;

    // Every following request gets this answer (nothing: the normal protocol again).
    void answer_with(std::optional<CannedAnswer> answer);
    // How following answers are held back.
    void stall(Stall mode);
    // Lets every held answer go and stops stalling.
    void release_stalls();
    void set_transcript(std::string text);
    // A valid token for the account, as a sign-in would give.
    std::string issue_token(const std::string& email);
    bool token_valid(const std::string& token) const;
    // Whether this server ever issued the token, a revoked one included.
    bool issued(const std::string& token) const;
    std::vector<RequestSeen> requests() const;

  private:
    struct Impl;
    explicit FakeServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tirva::fake
