// The pure parts of the commands: the snapshot's JSON text, the language rule, the sign-up
// address, and the texts of the permission setup.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "api/backend_url.hpp"
#include "commands/account_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands/snapshot.hpp"
#include "setup/one_time_setup.hpp"

namespace tirva::commands {
namespace {

constexpr std::string_view kHotkeysJson =
    R"([{"id":"KEY_RIGHTCTRL","label":"Right Ctrl"},{"id":"KEY_RIGHTALT","label":"Right Alt"},)"
    R"({"id":"KEY_RIGHTMETA","label":"Right Super"},{"id":"KEY_INSERT","label":"Insert"},)"
    R"({"id":"KEY_PAUSE","label":"Pause"},{"id":"KEY_SCROLLLOCK","label":"Scroll Lock"},)"
    R"({"id":"KEY_F9","label":"F9"},{"id":"KEY_F10","label":"F10"},{"id":"KEY_F12","label":"F12"},)"
    R"({"id":"KEY_F13","label":"F13"}])";

StateSnapshot sample() {
    StateSnapshot s;
    s.settings = {"https://api.tirva.app", "KEY_F9", "de", true, false};
    s.hotkeys.assign(SUPPORTED_HOTKEYS.begin(), SUPPORTED_HOTKEYS.end());
    s.permissions.keyboards = 2;
    s.permissions.can_type = true;
    s.permissions.ready = true;
    s.status = Status::idle();
    s.version = "0.1.0";
    return s;
}

TEST(Snapshot, SignedOutWritesNullsAndEveryKeyInOrder) {
    auto text = serialize_snapshot(sample());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              std::string(R"({"settings":{"backend_url":"https://api.tirva.app","hotkey":"KEY_F9",)"
                          R"("language":"de","onboarded":true,"autostart_set":false},"email":null,)"
                          R"("hotkeys":)") +
                  std::string(kHotkeysJson) +
                  R"(,"permissions":{"supported":true,"keyboards":2,"can_type":true,"ready":true,)"
                  R"("setup_command":null,"can_run_setup":false,"accessibility":null,)"
                  R"("input_monitoring":null,"microphone":"granted"},"status":{"state":"idle"},)"
                  R"("microphone_error":null,"start_at_login":false,"version":"0.1.0"})");
}

TEST(Snapshot, TextsAreEscapedAsTheFilesAre) {
    auto s = sample();
    s.email = "ada@example.com";
    s.status = Status::error("say \"hi\"\nnaïve\t\x01");
    s.microphone_error = "no microphone";
    s.permissions.setup_command = "sudo bash '/opt/my app/setup-input.sh'";
    s.permissions.accessibility = true;
    s.permissions.input_monitoring = false;
    s.permissions.microphone = MicrophoneAccess::Restricted;
    s.start_at_login = true;
    auto text = serialize_snapshot(std::move(s));
    ASSERT_TRUE(text);
    for (std::string_view part :
         {R"("email":"ada@example.com")",
          R"("status":{"state":"error","message":"say \"hi\"\nnaïve\t\u0001"})",
          R"("microphone_error":"no microphone")",
          R"("setup_command":"sudo bash '/opt/my app/setup-input.sh'")",
          R"("accessibility":true,"input_monitoring":false,"microphone":"restricted")",
          R"("start_at_login":true)"}) {
        EXPECT_NE(text->find(part), std::string::npos) << part << " in " << *text;
    }
    EXPECT_TRUE(Json::accept(*text));
}

TEST(Snapshot, FieldWriters) {
    std::string out;
    write_opt_bool_field(out, "a", std::nullopt);
    out += ',';
    write_opt_bool_field(out, "b", false);
    out += ',';
    write_microphone_field(out, MicrophoneAccess::Undetermined);
    out += ',';
    write_status_field(out, Status::transcribing());
    out += ',';
    write_version_field(out, "0.1.0");
    EXPECT_EQ(out,
              R"("a":null,"b":false,"microphone":"undetermined","status":{"state":"transcribing"},)"
              R"("version":"0.1.0")");
}

TEST(Language, TrimmedLowerCaseCodeOfAtMostEightLetters) {
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"  EN ", "en"},
        {"", ""},
        {" \t\u00a0", ""},
        {"abcdefgh", "abcdefgh"},
        {"\u212a", "k"},  // KELVIN SIGN lower-cases to the letter k
        {"en-us", std::nullopt},
        {"pt_BR", std::nullopt},
        {"abcdefghi", std::nullopt},
        {"e n", std::nullopt},
        {"fr1", std::nullopt},
        {"\u00e9", std::nullopt},
        {"\xff", std::nullopt},
        {std::string_view("en\0x", 4), std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        auto got = normalize_language(input);
        if (expected) {
            EXPECT_EQ(got, std::string(*expected)) << input;
        } else {
            ASSERT_FALSE(got) << input;
            EXPECT_EQ(got.error(),
                      "Language must be a code such as \"en\", or empty for automatic.");
        }
    }
}

TEST(SignupUrl, OriginOfTheNormalisedAddressAndSignup) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"https://api.tirva.app", "https://api.tirva.app/signup"},
        {" https://Example.COM/api/ ", "https://example.com/signup"},
        {"https://example.com:8443/x?y#z", "https://example.com:8443/signup"},
        {"https://example.com:443", "https://example.com/signup"},
        {"https://example.com:0443", "https://example.com/signup"},
        {"https://user:secret@example.com/", "https://example.com/signup"},
        {"http://[::1]", "http://[::1]/signup"},
        {"http://[::1]:80/", "http://[::1]/signup"},
        {"http://localhost:8000", "http://localhost:8000/signup"},
        {"http://127.0.0.1", "http://127.0.0.1/signup"},
        {"https://[0:0:0:0:0:0:0:1]:9", "https://[::1]:9/signup"},
        {"https://[2001:DB8:0:0:1:0:0:1]", "https://[2001:db8::1:0:0:1]/signup"},
        {"https://[::ffff:1.2.3.4]", "https://[::ffff:102:304]/signup"},
        {"https://b\u00fccher.de", "https://xn--bcher-kva.de/signup"},
        {"https://%61pi.example", "https://api.example/signup"},
        {"https://0x7f.1", "https://127.0.0.1/signup"},
        {"https://3232235777", "https://192.168.1.1/signup"},
        {"https://example.com.", "https://example.com./signup"},
        {"https://example.com\\path", "https://example.com/signup"},
    };
    for (const auto& [stored, expected] : cases) {
        EXPECT_EQ(signup_url(stored), std::string(expected)) << stored;
    }
}

// International hosts go through UTS 46 as the URL Standard uses it: compatibility forms folded,
// "ß" kept, symbols allowed, and a joiner (U+200C, U+200D) kept only where the CONTEXTJ rules
// allow it: after a virama, or a ZWNJ between joining letters. Elsewhere the host does not parse.
TEST(SignupUrl, InternationalHostsAndTheJoinerRule) {
    const std::pair<std::string_view, std::string_view> parsed[] = {
        {"https://\uff21\uff22.com", "https://ab.com/signup"},
        {"https://fa\u00df.de", "https://xn--fa-hia.de/signup"},
        {"https://\u2603.com", "https://xn--n3h.com/signup"},
        {"https://a\u00adb.com", "https://ab.com/signup"},
        // A ZWNJ between a dual-joining and a right-joining letter (a Persian word).
        {"https://\u0646\u0627\u0645\u0647\u200c\u0627\u06cc.com",
         "https://xn--mgba3gch31f060k.com/signup"},
        // ... with transparent marks on either side.
        {"https://\u0628\u064b\u200c\u064b\u0628.com", "https://xn--ngba8ha8704a.com/signup"},
        // Either joiner after a virama, in any label, whatever dot separates them.
        {"https://\u0915\u094d\u200d\u0937.com", "https://xn--11b2ezcw70k.com/signup"},
        {"https://\u0915\u094d\u200c\u0937.com", "https://xn--11b2ezcs70k.com/signup"},
        {"https://\u0915\u094d\u200d\u0937\u3002\u0915\u094d\u200d\u0937.com",
         "https://xn--11b2ezcw70k.xn--11b2ezcw70k.com/signup"},
        {"https://A\u0915\u094D\u200DB.com/x", "https://xn--ab-mnf8t235h.com/signup"},
    };
    for (const auto& [stored, expected] : parsed) {
        EXPECT_EQ(signup_url(stored), std::string(expected)) << stored;
    }
    for (std::string_view stored : {
             "https://a\u200db.com",
             "https://a\u200cb.com",
             "https://\u200d.com",
             "https://example.com\u200d",
             "https://x.a\u200db.com:8443/api/",
             // A ZWJ has no joining-letter context; a ZWNJ needs joining letters on both sides.
             "https://\u0628\u200d\u0628.com",
             "https://\u0627\u200c\u0628.com",
             "https://\u0628\u200c.com",
             "https://\u200c\u0628.com",
             // A virama must come right before the joiner.
             "https://\u0915\u094d\u0937\u200d.com",
         }) {
        EXPECT_EQ(signup_url(stored), std::unexpected(std::string(kServerAddressInvalid)))
            << stored;
    }
}

// A label in ASCII form ("xn--" and Punycode) is decoded and held to the rules of a label typed
// in Unicode, then written anew: a joiner out of context, a control character, a code point that
// mapping would change or drop (a soft hyphen, a capital, a compatibility or decomposed form), a
// leading combining mark, or a decoding that is plain ASCII or no Punycode at all refuses the
// host, in whichever label it stands and in whichever form it was typed.
TEST(SignupUrl, AsciiFormLabelsPassTheSameRulesAsUnicodeOnes) {
    const std::pair<std::string_view, std::string_view> parsed[] = {
        {"https://xn--bcher-kva.de", "https://xn--bcher-kva.de/signup"},
        {"https://XN--BCHER-KVA.de", "https://xn--bcher-kva.de/signup"},
        {"https://api.xn--fa-hia.de:8443", "https://api.xn--fa-hia.de:8443/signup"},
        {"https://xn--n3h.com", "https://xn--n3h.com/signup"},
        {"https://xn--11b2ezcw70k.com", "https://xn--11b2ezcw70k.com/signup"},
        {"https://\uff58\uff4e--bcher-kva.de", "https://xn--bcher-kva.de/signup"},
    };
    for (const auto& [stored, expected] : parsed) {
        EXPECT_EQ(signup_url(stored), std::string(expected)) << stored;
    }
    for (std::string_view stored : {
             // A joiner without its context, a C1 control, a soft hyphen: first or later label.
             "https://xn--ab-m1t.com",
             "https://xn--ab-j1t.com",
             "https://xn--ab-qa.com",
             "https://xn--ab-5da.com",
             "https://api.xn--ab-m1t.com",
             "https://api.example.xn--ab-j1t",
             "https://api.xn--ab-qa.com:8443/x",
             "https://api.XN--AB-5DA.com",
             // A leading combining mark, in either form.
             "https://\u0301a.com",
             "https://api.\u0301a.com",
             "https://xn--a-wbb.com",
             "https://api.xn--a-wbb.com",
             // What mapping would change: a capital, a compatibility form, a decomposed letter.
             "https://xn--ber-ska.com",
             "https://xn--b-yq0i.com",
             "https://xn--e-xbb.com",
             // No Punycode, nothing after the prefix, plain ASCII, a code point past Unicode.
             "https://xn--.com",
             "https://xn--ab-.com",
             "https://xn--a.com",
             "https://xn--99999999999.com",
             "https://xn--\u00fc.com",
         }) {
        EXPECT_EQ(signup_url(stored), std::unexpected(std::string(kServerAddressInvalid)))
            << stored;
    }
}

TEST(SignupUrl, RefusesAddressesWithoutAValidOrigin) {
    for (std::string_view stored :
         {"https://exa mple.com", "https://a<b.com", "https://exa%20mple.com", "https://@",
          "https://example.com:99999", "https://example.com:port", "https://[::1",
          "https://1.2.3.256", "https://0x100000000", "https://1.2.3.4.5", "https://example.1",
          // An IPv6 address with a zone: a name of this machine's network interfaces.
          "https://[fe80::1%25eth0]:8443", "https://[fe80::1%eth0]", "https://[::1%25lo]"}) {
        EXPECT_EQ(signup_url(stored), std::unexpected(std::string(kServerAddressInvalid)))
            << stored;
    }
    for (std::string_view stored : {"http://example.com", "https://", "ftp://example.com"}) {
        EXPECT_EQ(signup_url(stored), std::unexpected(std::string(kBackendUrlRefused))) << stored;
    }
}

// The address rules keep a control character inside an address; the URL parser then drops a tab
// or a line break, percent-encodes one in the path and refuses one in the host, a NUL included,
// which must not end the host early.
TEST(SignupUrl, ControlCharactersAsTheUrlParserTakesThem) {
    using namespace std::string_literals;
    const std::pair<std::string, std::string_view> parsed[] = {
        {"https://exa\tmple.com", "https://example.com/signup"},
        {"https://exa\r\nmple.com:84\t43", "https://example.com:8443/signup"},
        {"https://example.com/\u0085x", "https://example.com/signup"},
        {"https://example.com/\0x"s, "https://example.com/signup"},
        {"https://example.com\0"s, "https://example.com/signup"},
        {"https://us\x01er@example.com", "https://example.com/signup"},
    };
    for (const auto& [stored, expected] : parsed) {
        EXPECT_EQ(signup_url(stored), std::string(expected)) << stored;
    }
    for (const std::string& stored :
         {"https://example.com\0.evil.test"s, "https://example.com\0:8443"s,
          "https://exa\x01mple.com"s, "https://exa\u0085mple.com"s,
          "https://example.com:84\x01"
          "43"s,
          "http://localhost:1\x01@example.com"s}) {
        auto answer = signup_url(stored);
        EXPECT_FALSE(answer.has_value()) << stored << " -> " << answer.value_or("");
    }
}

TEST(PermissionSetup, WaitStatusTexts) {
    const std::pair<int, std::string_view> cases[] = {
        {W_EXITCODE(3, 0), "exit status: 3"},
        {W_EXITCODE(255, 0), "exit status: 255"},
        {W_EXITCODE(0, SIGKILL), "signal: 9 (SIGKILL)"},
        {W_EXITCODE(0, SIGSEGV) | WCOREFLAG, "signal: 11 (SIGSEGV) (core dumped)"},
        {W_EXITCODE(0, SIGSYS), "signal: 31 (SIGSYS)"},
        {W_EXITCODE(0, 40), "signal: 40"},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(describe_wait_status(status), text);
}

TEST(PermissionSetup, FolderNameAndRefusal) {
    EXPECT_EQ(setup_dir_name(0x2a), "tirva-setup-000000000000002a");
    EXPECT_EQ(setup_dir_name(~0ULL), "tirva-setup-ffffffffffffffff");
    EXPECT_EQ(permission_refusal("microphone"),
              "\"microphone\" is not a permission on this platform");
    // The name in the one quoted form the other messages use: no control character, C1 ones
    // included, reaches the page or a terminal raw.
    const std::pair<std::string, std::string_view> names[] = {
        {"a\"b\\c\nd", R"("a\"b\\c\nd")"},
        {"\t\r", R"("\t\r")"},
        {"\x1b[2J\x7f", R"("\u001b[2J\u007f")"},
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"\u0085", R"("\u0085")"},
        {"\u009b[2J", R"("\u009b[2J")"},
        {"\u0080\u009f\u00a0\u00e9", "\"\\u0080\\u009f\u00a0\u00e9\""},
    };
    for (const auto& [name, quoted_name] : names) {
        EXPECT_EQ(permission_refusal(name),
                  std::string(quoted_name) + " is not a permission on this platform")
            << name;
    }
}

}  // namespace
}  // namespace tirva::commands
