// The X11 fallback against the real thing: a text the US map cannot type goes through the real
// "xdotool" and must arrive intact in a real X window that holds the keyboard focus.
//
// How the text is read back: xdotool types a character that has no key by binding it to a spare
// key code, pressing that key and binding the key code back. A window that translates its key
// events itself asks the server for the key map when it gets to the event, and on a loaded
// machine that can be after the binding was undone: it would read a character as lost although
// the server delivered it. So the characters are rebuilt from what the server itself did, in the
// server's order: the RECORD extension reports every key map change (the ChangeKeyboardMapping
// requests of any client) and every key press and release the server processed, and each press
// is translated with the key map in force at that moment. The window only has to show that the
// key presses reached it, the focused window, all of them and in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "common/utf8.hpp"
#include "support/private_x_server.hpp"
#include "support/test_support.hpp"
#include "typing/linux/programs.hpp"
#include "typing/linux/virtual_keyboard.hpp"
#include "typing_fakes.hpp"

// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/record.h>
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

// A plain window that takes the keyboard focus and notes the key codes pressed in it.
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
    }
    ~FocusedWindow() {
        if (display_) XCloseDisplay(display_);
    }
    bool open() const { return display_ != nullptr; }

    // Reads what has arrived; never blocks.
    const std::vector<unsigned>& pressed() {
        while (XPending(display_)) {
            XEvent ev;
            XNextEvent(display_, &ev);
            if (ev.type == KeyPress && ev.xkey.window == window_) {
                pressed_.push_back(ev.xkey.keycode);
            }
        }
        return pressed_;
    }

  private:
    Display* display_ = nullptr;
    Window window_ = 0;
    std::vector<unsigned> pressed_;
};

// The server's own account of the keyboard, read through RECORD on two connections of its own
// (one carries the recorded data, the other controls the recording).
class ServerKeyboardRecord {
  public:
    ServerKeyboardRecord() {
        control_ = XOpenDisplay(nullptr);
        data_ = XOpenDisplay(nullptr);
        int major = 0, minor = 0;
        if (!control_ || !data_ || !XRecordQueryVersion(control_, &major, &minor)) return;

        XRecordRange* range = XRecordAllocRange();
        if (!range) return;
        range->core_requests.first = range->core_requests.last = X_ChangeKeyboardMapping;
        range->device_events.first = KeyPress;
        range->device_events.last = KeyRelease;
        XRecordClientSpec clients = XRecordAllClients;
        context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
        XFree(range);
        if (!context_) return;
        XSync(control_, False);
        if (!XRecordEnableContextAsync(data_, context_, &ServerKeyboardRecord::intercept,
                                       reinterpret_cast<XPointer>(this))) {
            return;
        }
        enabled_ = true;
        if (!test::eventually([&] {
                XRecordProcessReplies(data_);
                return started_;
            })) {
            return;
        }

        // Nothing changes the key map of this private server before the typing starts, so the
        // map read now is the one the recorded changes apply to.
        int min_code = 0, max_code = 0, per_code = 0;
        XDisplayKeycodes(control_, &min_code, &max_code);
        KeySym* syms = XGetKeyboardMapping(control_, static_cast<KeyCode>(min_code),
                                           max_code - min_code + 1, &per_code);
        if (!syms) return;
        for (int code = min_code; code <= max_code; ++code) {
            const KeySym* first = syms + (code - min_code) * per_code;
            keymap_[static_cast<unsigned>(code)].assign(first, first + per_code);
        }
        XFree(syms);

        XModifierKeymap* modifiers = XGetModifierMapping(control_);
        if (!modifiers) return;
        for (int i = 0; i < modifiers->max_keypermod; ++i) {
            if (KeyCode code =
                    modifiers->modifiermap[ShiftMapIndex * modifiers->max_keypermod + i]) {
                shift_codes_.push_back(code);
            }
        }
        XFreeModifiermap(modifiers);
        ready_ = true;
    }

    ~ServerKeyboardRecord() {
        if (context_) {
            XRecordDisableContext(control_, context_);
            XSync(control_, False);
            // The recording's last reply releases what the library holds for it.
            if (enabled_) {
                test::eventually([&] {
                    XRecordProcessReplies(data_);
                    return ended_;
                });
            }
            XRecordFreeContext(control_, context_);
            XSync(control_, False);
        }
        if (data_) XCloseDisplay(data_);
        if (control_) XCloseDisplay(control_);
    }

    bool ready() const { return ready_; }

    // Reads what has arrived; never blocks.
    void update() { XRecordProcessReplies(data_); }
    const std::string& typed() const { return typed_; }
    const std::vector<unsigned>& pressed() const { return pressed_; }
    bool consistent() const { return consistent_; }

  private:
    static void intercept(XPointer self, XRecordInterceptData* data) {
        static_cast<ServerKeyboardRecord*>(static_cast<void*>(self))->take(*data);
        XRecordFreeData(data);
    }

    void take(const XRecordInterceptData& data) {
        if (data.category == XRecordStartOfData) started_ = true;
        if (data.category == XRecordEndOfData) ended_ = true;
        if (data.category != XRecordFromClient && data.category != XRecordFromServer) return;
        // Both ends run on this machine; a swapped byte order would mean a misread record.
        if (data.client_swapped) consistent_ = false;
        const std::size_t size = std::size_t(data.data_len) * 4;
        if (size < 4) return;
        if (data.category == XRecordFromClient && data.data[0] == X_ChangeKeyboardMapping) {
            change_mapping(data.data, size);
        } else if (data.category == XRecordFromServer) {
            if (size < sizeof(xEvent)) return;
            const int type = data.data[0] & 0x7f;
            const unsigned code = data.data[1];
            if (type == KeyPress) press(code);
            if (type == KeyRelease) release(code);
        }
    }

    void change_mapping(const unsigned char* bytes, std::size_t size) {
        xChangeKeyboardMappingReq request;
        if (size < sizeof request) {
            consistent_ = false;
            return;
        }
        std::memcpy(&request, bytes, sizeof request);
        const std::size_t per_code = request.keySymsPerKeyCode;
        const std::size_t count = request.keyCodes;
        if (sizeof request + count * per_code * 4 > size) {
            consistent_ = false;
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            std::vector<KeySym> syms;
            for (std::size_t k = 0; k < per_code; ++k) {
                std::uint32_t sym;
                std::memcpy(&sym, bytes + sizeof request + (i * per_code + k) * 4, 4);
                syms.push_back(sym);
            }
            keymap_[request.firstKeyCode + i] = std::move(syms);
        }
    }

    // The core protocol's rule for the first group, with Lock off.
    KeySym keysym(unsigned code) const {
        auto found = keymap_.find(code);
        if (found == keymap_.end() || found->second.empty()) return NoSymbol;
        const auto& syms = found->second;
        KeySym lower = syms[0], upper = syms.size() > 1 ? syms[1] : NoSymbol;
        if (upper == NoSymbol) XConvertCase(syms[0], &lower, &upper);
        return shift_held_.empty() ? lower : upper;
    }

    void press(unsigned code) {
        pressed_.push_back(code);
        if (std::ranges::find(shift_codes_, code) != shift_codes_.end()) {
            shift_held_.push_back(code);
            return;
        }
        if (char32_t c = keysym_char(keysym(code))) utf8::append(typed_, c);
    }

    void release(unsigned code) { std::erase(shift_held_, code); }

    Display* control_ = nullptr;
    Display* data_ = nullptr;
    XRecordContext context_ = 0;
    bool enabled_ = false;
    bool started_ = false;
    bool ended_ = false;
    bool ready_ = false;
    bool consistent_ = true;
    std::map<unsigned, std::vector<KeySym>> keymap_;
    std::vector<unsigned> shift_codes_;
    std::vector<unsigned> shift_held_;
    std::vector<unsigned> pressed_;
    std::string typed_;
};

TEST(X11Fallback, XdotoolTypesTheWholeTextIntoTheFocusedWindow) {
    if (!find_program_in_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    // Its own X server: windows of other tests must not take the focus while xdotool types.
    test::PrivateXServer x_server;
    ASSERT_TRUE(x_server.running()) << "Xvfb did not start";
    FocusedWindow window;
    ASSERT_TRUE(window.open());
    ServerKeyboardRecord server;
    ASSERT_TRUE(server.ready()) << "the X server's RECORD extension is not available";
    test::ScopedEnv session("XDG_SESSION_TYPE", "x11");

    auto device = std::make_shared<test::UinputRecord>();
    int before_each = 0;
    const std::string text = "Caf\u00E9 na\u00EFve, \u201Cok\u201D";
    ASSERT_TRUE(test::recording_keyboard(device)->type_text(text, [&] { ++before_each; }));
    EXPECT_TRUE(device->bytes.empty());
    EXPECT_EQ(before_each, 1);

    // xdotool has ended, but the server may still be working through what it sent.
    const std::string expected = "Caf\u00E9 na\u00EFve, \"ok\"";
    EXPECT_TRUE(test::eventually([&] {
        server.update();
        return server.typed() == expected;
    })) << server.typed();
    EXPECT_TRUE(server.consistent());
    EXPECT_TRUE(test::eventually([&] {
        server.update();
        return window.pressed() == server.pressed();
    })) << window.pressed().size()
        << " key presses reached the window, the server made " << server.pressed().size();
}

}  // namespace
}  // namespace tirva
