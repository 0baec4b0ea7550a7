// The X11 fallback against the real thing: a text the US map cannot type goes through the real
// "xdotool" and must arrive intact in a real X window that holds the keyboard focus.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "common/utf8.hpp"
#include "support/private_x_server.hpp"
#include "support/test_support.hpp"
#include "typing/linux/programs.hpp"
#include "typing/linux/virtual_keyboard.hpp"
#include "typing_fakes.hpp"

// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace tirva {
namespace {

// Latin-1 keysyms are their code points; others carry the code point above 0x01000000.
char32_t keysym_char(KeySym sym) {
    if (sym == XK_Return) return U'\n';
    if ((sym >= 0x20 && sym <= 0x7e) || (sym >= 0xa0 && sym <= 0xff)) return char32_t(sym);
    if ((sym & 0xff000000) == 0x01000000) return char32_t(sym & 0x00ffffff);
    return 0;
}

// A plain window that takes the keyboard focus and collects the characters typed into it.
class FocusedWindow {
  public:
    FocusedWindow() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        const int screen = DefaultScreen(display_);
        window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 300, 100, 0,
                                      BlackPixel(display_, screen), WhitePixel(display_, screen));
        XSelectInput(display_, window_, KeyPressMask | StructureNotifyMask);
        XMapWindow(display_, window_);
        XEvent ev;
        do {
            XNextEvent(display_, &ev);
        } while (ev.type != MapNotify);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
        reader_ = std::thread([this] { read_events(); });
    }
    ~FocusedWindow() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (display_) XCloseDisplay(display_);
    }
    bool open() const { return display_ != nullptr; }
    std::string typed() {
        std::lock_guard lock(mutex_);
        return typed_;
    }

  private:
    // Keys are translated as they arrive, while the scratch key binding of the typing program
    // still holds.
    void read_events() {
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        while (!stop_) {
            while (XPending(display_)) {
                XEvent ev;
                XNextEvent(display_, &ev);
                if (ev.type == MappingNotify) {
                    XRefreshKeyboardMapping(&ev.xmapping);
                } else if (ev.type == KeyPress) {
                    char buf[16];
                    KeySym sym = NoSymbol;
                    XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
                    if (char32_t c = keysym_char(sym)) {
                        std::lock_guard lock(mutex_);
                        utf8::append(typed_, c);
                    }
                }
            }
            poll(&fd, 1, 20);
        }
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string typed_;
};

TEST(X11Fallback, XdotoolTypesTheWholeTextIntoTheFocusedWindow) {
    if (!find_program_in_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    // Its own X server: windows of other tests must not take the focus while xdotool types.
    test::PrivateXServer x_server;
    ASSERT_TRUE(x_server.running()) << "Xvfb did not start";
    FocusedWindow window;
    ASSERT_TRUE(window.open());
    test::ScopedEnv session("XDG_SESSION_TYPE", "x11");

    auto device = std::make_shared<test::UinputRecord>();
    int before_each = 0;
    const std::string text = "Caf\u00E9 na\u00EFve, \u201Cok\u201D";
    ASSERT_TRUE(test::recording_keyboard(device)->type_text(text, [&] { ++before_each; }));
    const std::string expected = "Caf\u00E9 na\u00EFve, \"ok\"";
    EXPECT_TRUE(
        test::eventually([&] { return window.typed() == expected; }, std::chrono::seconds(20)))
        << window.typed();
    EXPECT_TRUE(device->bytes.empty());
    EXPECT_EQ(before_each, 1);
}

}  // namespace
}  // namespace tirva
