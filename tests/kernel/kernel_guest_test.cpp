// The program's own device code under a real kernel: runs inside the qemu guest that
// run_in_qemu.sh boots, with evdev and uinput loaded and nothing else under /dev/input.
//
// Without arguments it runs the checks below as root. Two helper modes serve guest.sh's check of
// the one-time setup as an ordinary user:
//   probe <hotkey>   prints the permission probe's answer as
//                    "keyboards=N can_type=B ready=B setup_command=C"
//   keyboard         makes a stand-in physical keyboard, prints its node, and keeps it until
//                    standard input closes
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/channel.hpp"
#include "common/handles.hpp"
#include "hotkey/linux/devices.hpp"
#include "hotkey/linux/watcher.hpp"
#include "lib/setup_app.hpp"
#include "setup/permissions.hpp"
#include "support/test_support.hpp"
#include "typing/keymap/keymap.hpp"
#include "typing/linux/identity.hpp"
#include "typing/linux/virtual_keyboard.hpp"

namespace tirva {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Software emulation on a loaded machine is slow; every wait is for a condition, bounded by this.
constexpr auto kDeadline = 30s;

// Says what a test has checked, once its checks so far have passed.
void note(const std::string& what) {
    if (!::testing::Test::HasFailure()) std::cout << "checked: " << what << std::endl;
}

// The event node ("/dev/input/eventN") of the input device with this name, once the kernel has
// made it.
std::optional<std::filesystem::path> node_named(const std::string& name) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/input", ec)) {
        const auto file = entry.path().filename().string();
        if (!file.starts_with("event")) continue;
        std::ifstream in(entry.path() / "device" / "name");
        std::string found;
        if (std::getline(in, found) && found == name) return "/dev/input/" + file;
    }
    return std::nullopt;
}

std::filesystem::path wait_for_node(const std::string& name) {
    std::optional<std::filesystem::path> node;
    test::eventually([&] { return (node = node_named(name)).has_value(); }, kDeadline);
    if (!node) throw std::runtime_error("no event node for " + name);
    return *node;
}

// A keyboard that stands for a physical one: a uinput device made with the kernel's requests
// directly, so the program's virtual keyboard code is not what makes it.
class StandInKeyboard {
  public:
    StandInKeyboard(const std::string& name, std::initializer_list<std::uint16_t> keys)
        : name_(name), fd_(::open("/dev/uinput", O_RDWR | O_CLOEXEC)) {
        if (!fd_) throw std::runtime_error("cannot open /dev/uinput");
        request(UI_SET_EVBIT, EV_KEY);
        for (auto key : keys) request(UI_SET_KEYBIT, key);
        // Scan codes give a way to wake a reader without any key event.
        request(UI_SET_EVBIT, EV_MSC);
        request(UI_SET_MSCBIT, MSC_SCAN);
        uinput_setup setup{};
        setup.id.bustype = BUS_USB;
        setup.id.vendor = 0x0001;
        setup.id.product = 0x0002;
        std::strncpy(setup.name, name.c_str(), sizeof setup.name - 1);
        if (::ioctl(fd_.get(), UI_DEV_SETUP, &setup) < 0) throw std::runtime_error("UI_DEV_SETUP");
        if (::ioctl(fd_.get(), UI_DEV_CREATE) < 0) throw std::runtime_error("UI_DEV_CREATE");
        node_ = wait_for_node(name);
    }

    void key(std::uint16_t code, std::int32_t value) {
        send(EV_KEY, code, value);
        send(EV_SYN, SYN_REPORT, 0);
    }
    void scan_code() {
        send(EV_MSC, MSC_SCAN, 0x70004);
        send(EV_SYN, SYN_REPORT, 0);
    }
    // Closing the file makes the kernel remove the device, as when it is unplugged.
    void unplug() { fd_ = UniqueFd(); }
    const std::filesystem::path& node() const { return node_; }

  private:
    void request(unsigned long what, int value) {
        if (::ioctl(fd_.get(), what, value) < 0) throw std::runtime_error("uinput request");
    }
    void send(std::uint16_t type, std::uint16_t code, std::int32_t value) {
        input_event ev{};
        ev.type = type;
        ev.code = code;
        ev.value = value;
        if (::write(fd_.get(), &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev)) {
            throw std::runtime_error("uinput write");
        }
    }

    std::string name_;
    UniqueFd fd_;
    std::filesystem::path node_;
};

// Reads an event node directly, beside the program's readers, to see what the kernel delivers.
class RawReader {
  public:
    explicit RawReader(const std::filesystem::path& node)
        : fd_(::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        if (!fd_) throw std::runtime_error("cannot open " + node.string());
    }

    // The next event, or nothing when none came before the deadline or the device is gone.
    std::optional<input_event> next(Clock::duration within = kDeadline) {
        const auto until = Clock::now() + within;
        for (;;) {
            input_event ev{};
            const ssize_t n = ::read(fd_.get(), &ev, sizeof ev);
            if (n == static_cast<ssize_t>(sizeof ev)) return ev;
            if (n < 0 && errno != EAGAIN && errno != EINTR) return std::nullopt;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left <= 0ms) return std::nullopt;
            pollfd p{fd_.get(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        }
    }
    int fd() const { return fd_.get(); }

  private:
    UniqueFd fd_;
};

// The real event devices, with a gate in front of each device's reads: closing it holds the
// watcher's keyboard readers back, so the kernel's buffers fill while they wait. It also notes
// which devices the watcher reads and how often it scanned.
class GatedInput : public std::enable_shared_from_this<GatedInput> {
  public:
    DeviceEnumerator enumerator() {
        return [self = shared_from_this()] {
            auto devices = enumerate_event_devices("/dev/input");
            for (auto& d : devices) {
                d.device = std::make_unique<Device>(self, d.path, std::move(d.device));
            }
            std::lock_guard lock(self->mutex_);
            ++self->scans_;
            self->changed_.notify_all();
            return devices;
        };
    }

    void close_gate() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open_gate() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int scans() {
        std::lock_guard lock(mutex_);
        return scans_;
    }
    bool read(const std::filesystem::path& node) {
        std::lock_guard lock(mutex_);
        return reads_.contains(node);
    }
    bool parked(const std::filesystem::path& node) {
        std::lock_guard lock(mutex_);
        return parked_.contains(node);
    }

  private:
    class Device final : public EventReader {
      public:
        Device(std::shared_ptr<GatedInput> gate, std::filesystem::path path,
               std::unique_ptr<EventReader> inner)
            : gate_(std::move(gate)), path_(std::move(path)), inner_(std::move(inner)) {}
        std::expected<std::vector<InputEventRecord>, int> read_batch() override {
            {
                std::unique_lock lock(gate_->mutex_);
                gate_->reads_.insert(path_);
                gate_->parked_.insert(path_);
                gate_->changed_.wait(lock, [&] { return gate_->open_; });
                gate_->parked_.erase(path_);
            }
            auto batch = inner_->read_batch();
            if (!batch && batch.error() != EINTR) {
                // The device is gone; a later device may get the same node.
                std::lock_guard lock(gate_->mutex_);
                gate_->reads_.erase(path_);
            }
            return batch;
        }

      private:
        std::shared_ptr<GatedInput> gate_;
        std::filesystem::path path_;
        std::unique_ptr<EventReader> inner_;
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int scans_ = 0;
    std::set<std::filesystem::path> reads_;
    std::set<std::filesystem::path> parked_;
};

const char* event_name(HotkeyEvent e) {
    switch (e) {
        case HotkeyEvent::Pressed:
            return "Pressed";
        case HotkeyEvent::Released:
            return "Released";
        case HotkeyEvent::Cancelled:
            return "Cancelled";
    }
    return "?";
}

// A running watcher over the gated real devices, and the events its callback received.
class Watch {
  public:
    explicit Watch(std::string_view hotkey) : gate_(std::make_shared<GatedInput>()) {
        auto [tx, rx] = make_channel<HotkeyEvent>();
        events_.emplace(std::move(rx));
        auto started = start_hotkey_listener(
            hotkey, [tx](HotkeyEvent e) { (void)tx.send(e); },
            WatcherSystem{gate_->enumerator(), [] { return Clock::now(); }});
        if (!started) throw std::runtime_error("watcher did not start");
        listener_.emplace(std::move(*started));
        if (!test::eventually([&] { return gate_->scans() > 0; }, kDeadline)) {
            throw std::runtime_error("watcher never scanned");
        }
    }

    std::string next() {
        auto e = events_->recv_timeout(kDeadline);
        return e ? event_name(*e) : "(nothing)";
    }
    std::vector<std::string> next(int count) {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) out.push_back(next());
        return out;
    }
    // Waits until the watcher reads this node: from then on every key reaches it.
    bool reading(const std::filesystem::path& node) {
        return test::eventually([&] { return gate_->read(node); }, kDeadline);
    }
    GatedInput& gate() { return *gate_; }
    HotkeyListener& listener() { return *listener_; }

  private:
    std::shared_ptr<GatedInput> gate_;
    std::optional<Receiver<HotkeyEvent>> events_;
    std::optional<HotkeyListener> listener_;
};

using Events = std::vector<std::string>;

struct Typed {
    std::uint16_t code;
    std::int32_t value;
    bool operator==(const Typed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Typed& t) {
    return out << "{" << t.code << "," << t.value << "}";
}

TEST(KernelInput, VirtualKeyboardTypesMixedTextThatReadsBackFromItsEventNode) {
    ::unsetenv("XDG_SESSION_TYPE");  // no fallback program: everything goes through uinput
    auto keyboard = create_virtual_keyboard();
    ASSERT_TRUE(keyboard.has_value()) << to_string(keyboard.error());
    const auto node = wait_for_node(std::string(kVirtualKeyboardName));
    RawReader reader(node);

    input_id id{};
    ASSERT_EQ(::ioctl(reader.fd(), EVIOCGID, &id), 0);
    EXPECT_EQ(id.bustype, kVirtualKeyboardBus);
    EXPECT_EQ(id.vendor, kVirtualKeyboardVendor);
    EXPECT_EQ(id.product, kVirtualKeyboardProduct);
    EXPECT_EQ(id.version, kVirtualKeyboardVersion);
    unsigned char bits[KEY_MAX / 8 + 1] = {};
    ASSERT_GE(::ioctl(reader.fd(), EVIOCGBIT(EV_KEY, sizeof bits), bits), 0);
    std::vector<std::uint16_t> keys;
    for (unsigned code = 0; code <= KEY_MAX; ++code) {
        if (bits[code / 8] & (1u << (code % 8))) keys.push_back(static_cast<std::uint16_t>(code));
    }
    EXPECT_EQ(keys, virtual_keyboard_keys());
    note("the kernel made \"Tirva virtual keyboard\" at " + node.string() +
         " with its identity and its 52 keys");

    // Capitals, punctuation, a tab and a line feed; curly quotes and a dash that are typed in
    // their plain form; and a letter outside the US layout that is skipped. Typed in two parts,
    // each small enough for the kernel's buffer of the reader, which reads only afterwards.
    auto plain = [](std::uint16_t code) { return std::vector<Typed>{{code, 1}, {code, 0}}; };
    auto shifted = [](std::uint16_t code) {
        return std::vector<Typed>{{KEY_LEFTSHIFT, 1}, {code, 1}, {code, 0}, {KEY_LEFTSHIFT, 0}};
    };
    auto join = [](std::initializer_list<std::vector<Typed>> parts) {
        std::vector<Typed> out;
        for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    const std::pair<std::string, std::vector<Typed>> cases[] = {
        {"Hi, 5%\t", join({shifted(KEY_H), plain(KEY_I), plain(KEY_COMMA), plain(KEY_SPACE),
                           plain(KEY_5), shifted(KEY_5), plain(KEY_TAB)})},
        {"\u201ca\u201d\u2014\u00fc\n",
         join({shifted(KEY_APOSTROPHE), plain(KEY_A), shifted(KEY_APOSTROPHE), plain(KEY_MINUS),
               shifted(KEY_ENTER)})},
    };
    for (const auto& [text, expected] : cases) {
        ASSERT_TRUE((*keyboard)->type_text(text, [] {}).has_value());
        std::vector<Typed> typed;
        int unreported = 0;  // key events not followed by their synchronisation report
        bool pending = false;
        bool dropped = false;
        while (typed.size() < expected.size()) {
            auto ev = reader.next();
            if (!ev) break;
            if (ev->type == EV_KEY) {
                if (pending) ++unreported;
                typed.push_back({ev->code, ev->value});
                pending = true;
            } else if (ev->type == EV_SYN && ev->code == SYN_REPORT) {
                pending = false;
            } else if (ev->type == EV_SYN && ev->code == SYN_DROPPED) {
                dropped = true;
            }
        }
        // The last report follows the last key.
        auto last = reader.next();
        EXPECT_TRUE(last && last->type == EV_SYN && last->code == SYN_REPORT);
        EXPECT_FALSE(dropped);
        EXPECT_EQ(typed, expected) << "typing " << text;
        EXPECT_EQ(unreported, 0);
    }
    note(
        "type_text of a mixed text gave exactly its key events, each with its report, the "
        "curly quotes and dash in plain form, the untypeable letter skipped");

    keyboard->reset();
    EXPECT_TRUE(test::eventually([&] { return !node_named(std::string(kVirtualKeyboardName)); },
                                 kDeadline));
    note("dropping the virtual keyboard removes its device");
}

TEST(KernelInput, WatcherFollowsAKeyboardThatArrivesWhileItRuns) {
    auto own = create_virtual_keyboard();
    ASSERT_TRUE(own.has_value()) << to_string(own.error());
    const auto own_node = wait_for_node(std::string(kVirtualKeyboardName));

    Watch watch("KEY_RIGHTCTRL");
    StandInKeyboard keyboard("Test keyboard", {KEY_RIGHTCTRL, KEY_A, KEY_LEFTSHIFT});
    ASSERT_TRUE(watch.reading(keyboard.node())) << "the watcher never picked up the keyboard";
    note("the watcher picked up a keyboard plugged in while it runs: " + keyboard.node().string());

    keyboard.key(KEY_RIGHTCTRL, 1);
    keyboard.key(KEY_RIGHTCTRL, 2);
    keyboard.key(KEY_RIGHTCTRL, 2);
    keyboard.key(KEY_RIGHTCTRL, 0);
    EXPECT_EQ(watch.next(2), (Events{"Pressed", "Released"}));
    note("hold and release: Pressed, Released; auto-repeat adds nothing");

    keyboard.key(KEY_RIGHTCTRL, 1);
    keyboard.key(KEY_A, 1);
    keyboard.key(KEY_A, 0);
    keyboard.key(KEY_RIGHTCTRL, 0);
    EXPECT_EQ(watch.next(3), (Events{"Pressed", "Cancelled", "Released"}));
    note("another key while held: Cancelled; its release nothing; the hotkey's release Released");

    // A key that the program's own keyboard reports as well: the watcher must still leave it.
    const int scans = watch.gate().scans();
    set_hotkey_code(watch.listener(), KEY_A);
    ASSERT_TRUE(test::eventually([&] { return watch.gate().scans() > scans; }, kDeadline));
    ASSERT_TRUE((*own)->type_text("aaa", [] {}).has_value());
    keyboard.key(KEY_A, 1);
    keyboard.key(KEY_A, 0);
    EXPECT_EQ(watch.next(2), (Events{"Pressed", "Released"}));
    EXPECT_FALSE(watch.gate().read(own_node));
    note("with a hotkey that \"Tirva virtual keyboard\" reports, its typing is never read");
    set_hotkey_code(watch.listener(), KEY_RIGHTCTRL);

    keyboard.key(KEY_RIGHTCTRL, 1);
    EXPECT_EQ(watch.next(), "Pressed");
    keyboard.unplug();
    EXPECT_EQ(watch.next(), "Released");
    note("the keyboard holding the hotkey is unplugged: Released");

    StandInKeyboard second("Second test keyboard", {KEY_RIGHTCTRL});
    ASSERT_TRUE(watch.reading(second.node()));
    second.key(KEY_RIGHTCTRL, 1);
    second.key(KEY_RIGHTCTRL, 0);
    EXPECT_EQ(watch.next(2), (Events{"Pressed", "Released"}));
    note("a later keyboard is picked up as well: " + second.node().string());
}

TEST(KernelInput, ReleaseLostInAFloodOfDroppedEventsStillEndsTheHold) {
    Watch watch("KEY_RIGHTCTRL");
    StandInKeyboard keyboard("Test keyboard", {KEY_RIGHTCTRL, KEY_A});
    ASSERT_TRUE(watch.reading(keyboard.node()));
    RawReader witness(keyboard.node());  // a second reader of the node, kept waiting as well

    keyboard.key(KEY_RIGHTCTRL, 1);
    ASSERT_EQ(watch.next(), "Pressed");

    // Hold the reader back: it finishes the read it is in (woken by a scan code), then waits at
    // the gate while the kernel's buffer for it overflows.
    watch.gate().close_gate();
    keyboard.scan_code();
    ASSERT_TRUE(test::eventually([&] { return watch.gate().parked(keyboard.node()); }, kDeadline));
    for (int i = 0; i < 200; ++i) keyboard.key(KEY_RIGHTCTRL, 2);
    keyboard.key(KEY_RIGHTCTRL, 0);
    for (int i = 0; i < 1000; ++i) {
        keyboard.key(KEY_A, 1);
        keyboard.key(KEY_A, 0);
    }

    bool dropped = false;
    bool release_seen = false;
    while (auto ev = witness.next(1s)) {
        if (ev->type == EV_SYN && ev->code == SYN_DROPPED) dropped = true;
        if (ev->type == EV_KEY && ev->code == KEY_RIGHTCTRL && ev->value == 0) release_seen = true;
    }
    ASSERT_TRUE(dropped) << "the kernel dropped nothing; the flood was too small";
    ASSERT_FALSE(release_seen) << "the release survived the flood";
    note("the kernel dropped events (SYN_DROPPED) and the hotkey's release was among them");

    watch.gate().open_gate();
    EXPECT_EQ(watch.next(), "Released");
    note("after the resynchronisation the watcher saw the key up: Released, nothing else");

    keyboard.key(KEY_RIGHTCTRL, 1);
    keyboard.key(KEY_RIGHTCTRL, 0);
    EXPECT_EQ(watch.next(2), (Events{"Pressed", "Released"}));
    note("the key state is in step afterwards: the next hold is Pressed, Released");
}

TEST(KernelInput, ProbeCountsKeyboardsButNotItsOwnAndFindsUinputWritable) {
    auto own = create_virtual_keyboard();
    ASSERT_TRUE(own.has_value()) << to_string(own.error());
    StandInKeyboard keyboard("Test keyboard", {KEY_RIGHTCTRL, KEY_A});
    StandInKeyboard mouse("Test mouse", {BTN_LEFT, BTN_RIGHT});

    const std::filesystem::path script = "/usr/share/tirva/linux/setup-input.sh";
    const Permissions p = probe_permissions("KEY_RIGHTCTRL", script);
    EXPECT_EQ(p.keyboards, 1u);
    EXPECT_TRUE(p.can_type);
    EXPECT_TRUE(p.ready);
    EXPECT_EQ(p.setup_command, "sudo bash /usr/share/tirva/linux/setup-input.sh");
    // The program's own keyboard reports KEY_A too, and is still not counted.
    EXPECT_EQ(probe_permissions("KEY_A", std::nullopt).keyboards, 1u);
    EXPECT_EQ(probe_permissions("KEY_F13", std::nullopt).keyboards, 0u);
    EXPECT_EQ(probe_permissions("KEY_FOO", std::nullopt).keyboards, 0u);
    note(
        "probe_permissions counts the one keyboard with the hotkey (not the mouse, not its own "
        "virtual keyboard) and finds /dev/uinput writable");
}

int probe_mode(const char* hotkey) {
    // The script is looked for as the program's setup step does, beside this binary.
    const Permissions p = probe_permissions(hotkey, find_setup_script());
    std::printf("keyboards=%llu can_type=%s ready=%s setup_command=%s\n",
                static_cast<unsigned long long>(p.keyboards), p.can_type ? "true" : "false",
                p.ready ? "true" : "false", p.setup_command.value_or("none").c_str());
    return 0;
}

int keyboard_mode() {
    StandInKeyboard keyboard("Test keyboard", {KEY_RIGHTCTRL, KEY_A});
    std::printf("%s\n", keyboard.node().c_str());
    std::fflush(stdout);
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}

}  // namespace
}  // namespace tirva

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::string_view(argv[1]) == "probe") return tirva::probe_mode(argv[2]);
        if (argc == 2 && std::string_view(argv[1]) == "keyboard") return tirva::keyboard_mode();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
