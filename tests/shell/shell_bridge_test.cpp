// The page bridge in real web views: application commands with results and errors, the invoke
// key, the access tables on built-in commands, events from other threads, and the navigation
// policy.
#include <thread>

#include "api/json_read.hpp"
#include "common/log.hpp"
#include "shell/bridge_script.hpp"
#include "support/shell_fixture.hpp"

namespace tirva::test {
namespace {

// "echo" answers its arguments, "fail" an error string, "later" answers from another thread.
bool test_commands(const shell::AppHandle&, const shell::CommandCall& call) {
    if (call.name == "echo") {
        // The label goes back with the arguments so that a test can see which window the call was
        // credited to.
        call.respond.resolve(Json{{"args", call.args}, {"window", call.window_label}});
    } else if (call.name == "fail") {
        // Quotes and a closing script tag would come back changed if the error were pasted into
        // the page unescaped.
        call.respond.reject("That did not work: \"x\" </script>");
    } else if (call.name == "later") {
        // The thread needs its own copy of respond, because call is only a reference and may be
        // gone once this function returns. The handler has usually returned before the answer is
        // given.
        std::thread([respond = call.respond] { respond.resolve(Json{{"late", true}}); }).detach();
    } else {
        // False means the name is not known here, and the page then gets a "not found" error; true
        // means an answer has been given or will follow.
        return false;
    }
    return true;
}

class BridgeTest : public ShellTest {};

TEST_F(BridgeTest, ApplicationCommandsAnswerJsonOrTheirErrorString) {
    build(test_commands);
    auto window = open("settings");
    // The members of the arguments may cross from the page in any order.
    auto echoed = Json::parse(invoke(window, "echo", R"({a: [1, null], s: "é\"\\"})"));
    EXPECT_EQ(echoed["ok"]["window"], "settings");
    auto& args = echoed["ok"]["args"];
    // The count rules out extra members that the two checks below would not notice.
    EXPECT_EQ(args.size(), 2u) << args;
    EXPECT_EQ(args["a"], Json::parse("[1,null]"));
    EXPECT_EQ(args["s"], "é\"\\");
    EXPECT_EQ(invoke(window, "fail"), R"({"error":"That did not work: \"x\" </script>"})");
    EXPECT_EQ(invoke(window, "later"), R"({"ok":{"late":true}})");
    // No arguments reach the handler as an empty object.
    EXPECT_EQ(js(window, "return await window.__TIRVA__.invoke('echo');"),
              R"({"args":{},"window":"settings"})");
}

TEST_F(BridgeTest, UnknownCommandsAndWrongKeysAreRefused) {
    build(test_commands);
    auto window = open("settings");
    EXPECT_EQ(invoke(window, "no_such_command"),
              R"({"error":"command no_such_command not found"})");
    log::Capture capture;
    // Posts straight to WebKit's message handler, past the bridge's own invoke, which would add
    // the right key. KEY in capitals is swapped for a JavaScript expression below; the search is
    // case-sensitive, so it does not hit the member name key.
    const std::string forged =
        "try { return {ok: await window.webkit.messageHandlers.tirva.postMessage("
        "{cmd: 'echo', args: {}, key: KEY})}; } catch (e) { return {error: String(e)}; }";
    for (const std::string key : {"'0123'", "undefined", "window.__TIRVA__.label"}) {
        std::string body = forged;
        body.replace(body.find("KEY"), 3, key);
        // The refusal arrives as a normal reply with an error member, not as a rejected promise,
        // which is why it sits inside ok.
        EXPECT_EQ(js(window, body), R"({"ok":{"error":"invalid invoke key"}})") << key;
    }
    // One record for each of the three forged calls.
    EXPECT_EQ(capture.count("tirva_lib::shell", log::Level::Warn,
                            "refused a call with a wrong invoke key from window settings"),
              3u);
    // Arguments that are not an object never reach a command.
    EXPECT_EQ(invoke(window, "echo", "[1, 2]"),
              R"({"error":"command arguments must be an object"})");
    // A call nests its arguments two levels deep; past the JSON reader's limit it is malformed.
    auto nested = [](std::size_t depth) {
        return "(() => { let v = 0; for (let i = 0; i < " + std::to_string(depth) +
               "; ++i) v = [v]; return {v}; })()";
    };
    // Only the start of the reply is compared, which spares writing out all the brackets; find
    // must return 0, so the reply has to begin with this text.
    EXPECT_EQ(invoke(window, "echo", nested(kJsonMaxDepth - 2)).find(R"({"ok":{"args":{"v":[[)"),
              0u);
    // This refusal comes from the bridge in the page, whose limit is one level lower because the
    // call object around the arguments takes a level itself.
    EXPECT_NE(invoke(window, "echo", nested(kJsonMaxDepth - 1))
                  .find("is nested deeper than " + std::to_string(kJsonMaxDepth - 1) + " levels"),
              std::string::npos);
    // Posted past the bridge, it is malformed.
    EXPECT_EQ(js(window,
                 "return await window.webkit.messageHandlers.tirva.postMessage("
                 "{cmd: 'echo', args: " +
                     nested(kJsonMaxDepth - 1) + ", key: ''});"),
              R"({"error":"malformed call"})");
}

TEST_F(BridgeTest, AccessTablesDecideWhichBuiltInCommandsRun) {
    build(test_commands);
    auto window = open("settings");
    // Granted: the event group, window queries, application information.
    EXPECT_EQ(invoke(window, "event.emit", R"({event: "nobody-listens", payload: 1})"),
              R"({"ok":null})");
    EXPECT_EQ(invoke(window, "window.title"), R"({"ok":"settings"})");
    EXPECT_EQ(invoke(window, "window.is_decorated"), R"({"ok":true})");
    EXPECT_NE(invoke(window, "window.inner_size").find(R"("width":)"), std::string::npos);
    EXPECT_EQ(invoke(window, "app.version"), R"({"ok":"0.1.0"})");
    EXPECT_EQ(invoke(window, "app.name"), R"({"ok":"Tirva"})");
    // Refused: changing windows, the opener's and start at login's own commands.
    for (const std::string cmd :
         {"window.show", "window.hide", "window.set_position", "window.close", "opener.open_url",
          "autostart.enable", "autostart.is_enabled"}) {
        // The backslashes belong to the expected text: the quotes around the label are escaped
        // inside the JSON string.
        EXPECT_EQ(invoke(window, cmd),
                  R"({"error":")" + cmd + R"( not allowed on window \"settings\""})");
    }
    // The refused hide and close calls must not have taken effect either.
    EXPECT_TRUE(window.is_open());
}

TEST_F(BridgeTest, AWindowWithAnotherLabelGetsNoBuiltInCommand) {
    build(test_commands);
    auto window = open("elsewhere");
    for (const std::string cmd : {"event.listen", "event.emit", "window.title", "app.version"}) {
        EXPECT_EQ(invoke(window, cmd, R"({event: "x", handler: 1})"),
                  R"({"error":")" + cmd + R"( not allowed on window \"elsewhere\""})");
    }
    // Nor does it get one by naming a window that has them, though both pages share a process.
    auto settings = open("settings");
    // A label placed in the message does not help: without this window's key the call is refused.
    EXPECT_EQ(js(window,
                 "return await window.webkit.messageHandlers.tirva.postMessage("
                 "{cmd: 'window.title', args: {}, key: '', label: 'settings'});"),
              R"({"error":"invalid invoke key"})");
    // A label among the arguments is ignored as well; the refusal names the window that made the
    // call.
    EXPECT_EQ(invoke(window, "window.title", R"({label: "settings"})"),
              R"({"error":"window.title not allowed on window \"elsewhere\""})");
    // The same command works from the other page, so the refusal depends on the caller and not on
    // the command.
    EXPECT_EQ(invoke(settings, "window.title"), R"({"ok":"settings"})");
    // The page's listen() goes through the event commands, so it is refused as well.
    EXPECT_EQ(js(window,
                 "try { await window.__TIRVA__.listen('x', () => {}); return 'listening'; }"
                 " catch (e) { return e; }"),
              R"("event.listen not allowed on window \"elsewhere\"")");
    // The application's own commands are not access-checked.
    EXPECT_EQ(invoke(window, "echo"), R"({"ok":{"args":{},"window":"elsewhere"}})");
}

TEST_F(BridgeTest, ListenersHearEventsFromAnyThreadUntilTheyUnlisten) {
    build(test_commands);
    auto settings = open("settings");
    auto indicator = open("indicator");
    for (const auto* window : {&settings, &indicator}) {
        // The function that ends the ping listener is kept on window because a later script has to
        // call it.
        js(*window,
           "window.unlistenPing = await window.__TIRVA__.listen('ping', (e) => "
           "window.testGot.push([e.event, e.payload]));"
           "await window.__TIRVA__.listen('done', () => window.testGot.push(['done']));"
           "return true;");
    }
    auto app = handle();
    // Joining only makes sure that emit has returned. The pages receive the event while the main
    // loop runs, so the result is polled.
    std::thread([app] { (void)app.emit("ping", R"({"n":1,"text":"a\"b</script>"})"); }).join();
    auto got = [&](const shell::Window& w) { return js(w, "return window.testGot;"); };
    const std::string first = R"([["ping",{"n":1,"text":"a\"b</script>"}]])";
    ASSERT_TRUE(pump_until([&] { return got(settings) == first && got(indicator) == first; }));

    js(settings, "await window.unlistenPing(); return true;");
    // Settings no longer listens for ping, so of these three events only done may reach it. Sent
    // after ping 2, done marks the point at which a stray ping would already have shown up.
    std::thread([app] {
        (void)app.emit("ping", "2");
        (void)app.emit_to("settings", "done", "null");
        (void)app.emit_to("indicator", "ping", "3");
    }).join();
    ASSERT_TRUE(pump_until([&] { return got(settings).find("done") != std::string::npos; }));
    EXPECT_EQ(got(settings), R"([["ping",{"n":1,"text":"a\"b</script>"}],["done"]])");
    // Indicator gets ping 2, sent to every window, and ping 3, sent to it by name. It listens for
    // done too but must not hear it, since that one was addressed to settings.
    ASSERT_TRUE(pump_until([&] {
        return got(indicator) ==
               R"([["ping",{"n":1,"text":"a\"b</script>"}],["ping",2],["ping",3]])";
    }));

    // A page may emit to the others through the event commands.
    EXPECT_EQ(
        invoke(settings, "event.emit_to", R"({target: "indicator", event: "ping", payload: [4]})"),
        R"({"ok":null})");
    // Only the end is compared, as the earlier pings are still in the list.
    ASSERT_TRUE(pump_until([&] { return got(indicator).ends_with(R"(["ping",[4]]])"); }));
}

TEST_F(BridgeTest, EventNamesAndPayloadsAreChecked) {
    build();
    auto app = handle();
    // A name that is empty or contains a blank is refused, and so is a payload that is not JSON
    // text. The text null is valid JSON and passes.
    EXPECT_FALSE(app.emit("bad name", "1"));
    EXPECT_FALSE(app.emit("", "1"));
    EXPECT_FALSE(app.emit("ok", "not json"));
    EXPECT_TRUE(app.emit("state-changed", "null"));
}

TEST_F(BridgeTest, NavigationAwayAndNewWindowsAreBlocked) {
    build();
    auto window = open("settings");
    log::Capture capture;
    // The script returns before the navigation is decided, so the test waits for the log record.
    js(window, "location.href = 'http://127.0.0.1:48213/elsewhere'; return true;");
    ASSERT_TRUE(pump_until([&] {
        return capture.contains("tirva_lib::shell", log::Level::Warn,
                                "blocked navigation to http://127.0.0.1:48213/elsewhere");
    }));
    // The target is the page's own address, so new windows are refused even for the page's origin.
    EXPECT_EQ(js(window, "return window.open('tirva://localhost/index.html', '_blank');"), "null");
    // Lets pending work run first, so that a late navigation or window would show in the checks
    // below.
    pump_pending();
    EXPECT_STREQ(webkit_web_view_get_uri(window.native_view()), "tirva://localhost/index.html");
    EXPECT_EQ(handle().window_labels(), std::vector<std::string>{"settings"});
    // The page still has its bridge.
    EXPECT_EQ(js(window, "return window.__TIRVA__.label;"), R"("settings")");
}

TEST_F(BridgeTest, ArgumentsTravelAsJsonCarriesThem) {
    build(test_commands);
    auto window = open("settings");
    // Undefined members go, array holes and numbers JSON cannot write become null, a date its text.
    EXPECT_EQ(
        nlohmann::json::parse(invoke(window, "echo",
                                     "{u: undefined, a: [undefined, NaN, , 1], "
                                     "d: new Date(0), n: Object.create(null)}")),
        nlohmann::json::parse(R"({"ok":{"args":{"a":[null,null,null,1],)"
                              R"("d":"1970-01-01T00:00:00.000Z","n":{}},"window":"settings"}})"));
}

TEST_F(BridgeTest, ArgumentsThatCannotTravelAreRefusedAtOnce) {
    build(test_commands);
    auto window = open("settings");
    // The 600 levels must stay above kJsonMaxDepth, or this value would be accepted and the last
    // case would fail.
    const std::string nested =
        "(() => { let v = {}; for (let i = 0; i < 600; i++) v = {v}; return v; })()";
    std::string nested_path = "args";
    // Builds the path of the first value that lies too deep. args itself is level one, so with a
    // limit of 4 the path gets three steps, args.v.v.v, which is level four where three are
    // allowed. Writing i + 1 on the left avoids subtracting from an unsigned number.
    for (std::size_t i = 0; i + 1 < kJsonMaxDepth; ++i) nested_path += ".v";
    // Each reason gives the path to the offending value, with array places in brackets. A getter
    // that throws is reported with its own error, and a cycle is named where the object is met
    // again: o holds self, which holds o.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{f: () => 1}", "args.f is a function"},
        {"{list: [1, Symbol('s')]}", "args.list[1] is a symbol"},
        {"{big: 1n}", "args.big is a bigint"},
        {"{node: document.body}", "args.node is not plain data (HTMLBodyElement)"},
        {"{m: new Map()}", "args.m is not plain data (Map)"},
        {"{get g() { throw new Error('boom'); }}", "reading args.g failed: Error: boom"},
        {"(() => { const o = {}; o.self = {o}; return o; })()", "args.self.o contains itself"},
        {nested,
         nested_path + " is nested deeper than " + std::to_string(kJsonMaxDepth - 1) + " levels"},
    };
    for (const auto& [args, reason] : cases) {
        EXPECT_EQ(invoke(window, "echo", args),
                  Json({{"error", "cannot send the arguments of echo: " + reason}}).dump())
            << args;
    }
    // The bridge still answers.
    EXPECT_EQ(invoke(window, "echo", "{ok: [true]}"),
              R"({"ok":{"args":{"ok":[true]},"window":"settings"}})");
}

// The page with a file that WebKit cannot show: following a link to it starts a load that is
// then abandoned.
std::vector<TestAsset> page_with_download() {
    auto assets = test_page();
    assets.push_back({"/assets/data.bin", "application/octet-stream", std::string(64, '\x01')});
    return assets;
}

class AbandonedLoadTest : public ShellTest {
  protected:
    AbandonedLoadTest() : ShellTest(page_with_download()) {}
};

TEST_F(AbandonedLoadTest, ThePageThatStaysKeepsItsListeners) {
    build();
    auto window = open("settings");
    // A variable on window lasts as long as the document, so oldPage tells later whether the page
    // was replaced.
    js(window,
       "await window.__TIRVA__.listen('ping', (e) => window.testGot.push(e.payload));"
       "window.oldPage = true; return true;");
    log::Capture capture;
    js(window,
       "const a = document.createElement('a'); a.href = '/assets/data.bin';"
       "document.body.appendChild(a); a.click(); return true;");
    // Waits for the end of loading as well as for the record, so that the listener is tested after
    // the load has been given up.
    ASSERT_TRUE(pump_until([&] {
        return capture.contains("tirva_lib::shell", log::Level::Warn,
                                "blocked a download of tirva://localhost/assets/data.bin") &&
               !webkit_web_view_is_loading(window.native_view());
    }));
    EXPECT_EQ(js(window, "return window.oldPage;"), "true");
    ASSERT_TRUE(handle().emit("ping", "1"));
    ASSERT_TRUE(pump_until([&] { return js(window, "return window.testGot;") == "[1]"; }));

    // After a load that commits, the new page listens afresh.
    js(window, "location.reload(); return true;");
    // While the page reloads, a script may give no result; an empty one counts as not ready yet
    // and is tried again.
    ASSERT_TRUE(pump_until([&] {
        auto fresh = run_js(window.native_view(),
                            "return !window.oldPage && !!window.__TIRVA__ &&"
                            " document.documentElement.dataset.ready === 'yes';");
        return fresh && *fresh == "true";
    }));
    js(window,
       "await window.__TIRVA__.listen('pong', (e) => window.testGot.push(e.payload));"
       "return true;");
    // Ping goes out first although the new page listens only for pong. The list must be exactly
    // [3], so a ping listener left over from the old page would show up as an extra 2.
    ASSERT_TRUE(handle().emit("ping", "2"));
    ASSERT_TRUE(handle().emit("pong", "3"));
    ASSERT_TRUE(pump_until([&] { return js(window, "return window.testGot;") == "[3]"; }));
}

// Key and label end up as quoted JavaScript strings. A double quote gets a backslash and a line
// break becomes the two characters \n, so neither can end the string early; the single quote stays
// as it is.
TEST(BridgeScript, KeyAndLabelStayData) {
    const std::string script = shell::bridge_script("k\"ey", "a'b\"</script>\n");
    EXPECT_NE(script.find(R"(const key = "k\"ey";)"), std::string::npos);
    EXPECT_NE(script.find(R"(const label = "a'b\"</script>\n";)"), std::string::npos);
}

}  // namespace
}  // namespace tirva::test
