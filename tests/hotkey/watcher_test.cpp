/*
 * Tests the hotkey listener against fake keyboards and a hand-driven clock, so that plugging, key
 * events and the passing of time are under the test's control. The fixture's tests plug in
 * keyboards, call start, wait until a keyboard is being read and then send keys. The callback
 * collects the resulting events under a mutex, and saw compares the whole list with the expected
 * one. The listener works alongside the test, so the tests wait for a condition before they check
 * what depends on it. The last test brings its own enumerator and needs no fixture.
 */
#include "hotkey/linux/watcher.hpp"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "common/log.hpp"
#include "support/fake_keyboards.hpp"
#include "support/test_support.hpp"

namespace tirva {
namespace {

using namespace std::chrono_literals;
using test::FakeKeyboard;
using E = HotkeyEvent;

class Watcher : public ::testing::Test {
  protected:
    // The callback owns a copy of the token, while the fixture keeps only a weak reference. Once
    // start has returned, that reference expires when the last copy of the callback is destroyed,
    // which TearDown uses to learn that nothing can call into the fixture any more.
    void start(std::string_view key = "KEY_RIGHTCTRL") {
        auto token = std::make_shared<int>(0);
        watcher_alive_ = token;
        // Time stands still at base_ plus clock_ms_ until a test calls advance. Counting the clock
        // reads lets first_scan_noted see that the watcher has asked for the time.
        WatcherSystem system{input_.enumerator(), [this] {
                                 ++clock_reads_;
                                 return base_ + std::chrono::milliseconds(clock_ms_.load());
                             }};
        auto started = start_hotkey_listener(
            key,
            [this, token](HotkeyEvent e) {
                std::lock_guard lock(mutex_);
                events_.push_back(e);
            },
            std::move(system));
        // A failed ASSERT leaves only this helper, not the calling test, and listener_ then stays
        // empty.
        ASSERT_TRUE(started);
        listener_.emplace(std::move(*started));
    }

    std::shared_ptr<FakeKeyboard> plug(const std::string& path, const std::string& name,
                                       std::initializer_list<std::uint16_t> codes) {
        auto keyboard = FakeKeyboard::with_keys(path, name, codes);
        plug(keyboard);
        return keyboard;
    }
    // The extra reference in all_ outlives an unplug, so TearDown can still check the handles of a
    // keyboard that has left the input folder.
    void plug(std::shared_ptr<FakeKeyboard> keyboard) {
        all_.push_back(keyboard);
        input_.plug(std::move(keyboard));
    }

    void TearDown() override {
        // The listener has to go first and explicitly: members are destroyed in reverse order, so
        // mutex_ and events_, which the callback uses, would otherwise be gone before listener_.
        listener_.reset();
        EXPECT_TRUE(test::eventually([&] { return watcher_alive_.expired(); }));
        // ENODEV is the error of a vanished device. After it, every keyboard plugged through the
        // fixture must end with no open handle, so a leaked reader fails the test.
        for (auto& keyboard : all_) keyboard->fail(ENODEV);
        for (auto& keyboard : all_) {
            EXPECT_TRUE(test::eventually([&] { return keyboard->open_handles() == 0; }));
        }
    }

    std::vector<HotkeyEvent> events() {
        // Returns a copy, so callers compare and print without holding the lock the callback
        // needs.
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits for exactly these events so far.
    ::testing::AssertionResult saw(std::vector<HotkeyEvent> expected) {
        // Order and length must both match, so an unexpected extra event fails the next call of
        // saw. The call returns at the first match and does not wait to see whether more events
        // follow.
        if (test::eventually([&] { return events() == expected; })) {
            return ::testing::AssertionSuccess();
        }
        auto got = events();
        std::string text;
        for (auto e : got) text += std::to_string(static_cast<int>(e)) + " ";
        return ::testing::AssertionFailure() << "events were: " << text;
    }
    // The count is never reset here, so this shows only that reading has begun. To see that a
    // later record was taken, compare the count itself, as the test with two keyboards does.
    static bool reading(const std::shared_ptr<FakeKeyboard>& keyboard) {
        return test::eventually([&] { return keyboard->reads() > 0; });
    }
    void advance(std::chrono::milliseconds by) { clock_ms_ += by.count(); }
    // The watcher notes the time of its first scan just after the scan; advancing the clock
    // before that would move the scan itself.
    bool first_scan_noted() {
        return test::eventually([&] { return clock_reads_.load() > 0; });
    }

    log::Capture logs_;
    test::FakeInputFolder input_;
    std::optional<HotkeyListener> listener_;

  private:
    const std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
    std::atomic<long long> clock_ms_{0};
    std::atomic<int> clock_reads_{0};
    std::mutex mutex_;
    std::vector<HotkeyEvent> events_;
    std::weak_ptr<int> watcher_alive_;
    std::vector<std::shared_ptr<FakeKeyboard>> all_;
};

TEST_F(Watcher, HotkeyHeldOnTwoKeyboardsIsReleasedWithTheLastOne) {
    auto a = plug("/dev/input/event0", "Laptop keyboard", {KEY_RIGHTCTRL, KEY_A});
    auto b = plug("/dev/input/event1", "USB keyboard", {KEY_RIGHTCTRL});
    start();
    ASSERT_TRUE(reading(a) && reading(b));
    EXPECT_TRUE(logs_.contains(kHotkeyLog, log::Level::Info,
                               "listening on /dev/input/event0 (Laptop keyboard)"));
    EXPECT_TRUE(logs_.contains(kHotkeyLog, log::Level::Info,
                               "listening on /dev/input/event1 (USB keyboard)"));

    a->key(KEY_RIGHTCTRL, 1);
    ASSERT_TRUE(saw({E::Pressed}));
    // This press yields no event because the hotkey is already held, so there is nothing for saw
    // to wait for.
    b->key(KEY_RIGHTCTRL, 1);
    // The second keyboard's press is on the channel once its reader reads again.
    ASSERT_TRUE(test::eventually([&] { return b->reads() >= 2; }));
    a->key(KEY_RIGHTCTRL, 0);
    // Still held through the second keyboard, so another key on the first one cancels.
    a->key(KEY_A, 1);
    ASSERT_TRUE(saw({E::Pressed, E::Cancelled}));
    b->key(KEY_RIGHTCTRL, 0);
    EXPECT_TRUE(saw({E::Pressed, E::Cancelled, E::Released}));
}

TEST_F(Watcher, UnpluggingTheHoldingKeyboardReleasesAndARescanFindsItAgain) {
    auto a = plug("/dev/input/event3", "Keyboard", {KEY_RIGHTCTRL});
    start();
    ASSERT_TRUE(reading(a));
    a->key(KEY_RIGHTCTRL, 1);
    ASSERT_TRUE(saw({E::Pressed}));
    // No key release is sent: the loss of the keyboard alone must end the hold.
    input_.unplug(a);
    ASSERT_TRUE(saw({E::Pressed, E::Released}));
    EXPECT_TRUE(logs_.contains(kHotkeyLog, log::Level::Info, "keyboard gone: /dev/input/event3"));

    auto back = plug("/dev/input/event3", "Keyboard", {KEY_RIGHTCTRL});
    // Reaches the 3 s rescan interval without real waiting. The new keyboard has the same path, so
    // the listening line must appear a second time.
    advance(3s);
    ASSERT_TRUE(reading(back));
    EXPECT_EQ(
        logs_.count(kHotkeyLog, log::Level::Info, "listening on /dev/input/event3 (Keyboard)"), 2u);
}

TEST_F(Watcher, AutoRepeatAndInterruptedReadsAreIgnored) {
    auto a = plug("/dev/input/event0", "Keyboard", {KEY_RIGHTCTRL});
    start();
    ASSERT_TRUE(reading(a));
    a->key(KEY_RIGHTCTRL, 1);
    a->interrupt_once();
    // Value 2 is the kernel's auto-repeat, and the records of type 0 and 4 are not key events.
    // None of the five may add anything between Pressed and Released.
    a->batch({{kEventTypeKey, KEY_RIGHTCTRL, 2},
              {0, 0, 0},
              {kEventTypeKey, KEY_RIGHTCTRL, 2},
              {4, 4, 97},
              {0, 0, 0}});
    a->key(KEY_RIGHTCTRL, 0);
    EXPECT_TRUE(saw({E::Pressed, E::Released}));
}

TEST_F(Watcher, AnotherKeyCancelsAndItsReleaseYieldsNothing) {
    auto a = plug("/dev/input/event0", "Keyboard", {KEY_RIGHTCTRL, KEY_C, KEY_V});
    start();
    ASSERT_TRUE(reading(a));
    a->key(KEY_C, 1);  // nothing held: nothing to cancel
    a->key(KEY_C, 0);
    a->key(KEY_RIGHTCTRL, 1);
    a->key(KEY_C, 1);
    a->key(KEY_C, 2);
    a->key(KEY_C, 0);
    a->key(KEY_V, 1);
    a->key(KEY_V, 0);
    a->key(KEY_RIGHTCTRL, 0);
    // Each first press of another key cancels: C down gives one Cancelled and V down the second.
    // The repeat and both releases give none, nor does the C typed before the hold.
    EXPECT_TRUE(saw({E::Pressed, E::Cancelled, E::Cancelled, E::Released}));
}

TEST_F(Watcher, SetKeyWhileHeldCancelsAndTheOldKeyIsForgotten) {
    auto a = plug("/dev/input/event0", "Keyboard", {KEY_RIGHTCTRL, KEY_F9});
    start();
    ASSERT_TRUE(reading(a));
    a->key(KEY_RIGHTCTRL, 1);
    ASSERT_TRUE(saw({E::Pressed}));
    // Changing the key during a hold ends it with Cancelled, not Released. The old key's release
    // below must then add nothing, while F9 works at once on the same keyboard.
    set_hotkey_code(*listener_, KEY_F9);
    ASSERT_TRUE(saw({E::Pressed, E::Cancelled}));
    a->key(KEY_RIGHTCTRL, 0);
    a->key(KEY_F9, 1);
    a->key(KEY_F9, 0);
    EXPECT_TRUE(saw({E::Pressed, E::Cancelled, E::Pressed, E::Released}));
}

TEST_F(Watcher, SetKeyWhileIdleRescansAtOnce) {
    auto ctrl = plug("/dev/input/event0", "Keyboard", {KEY_RIGHTCTRL});
    auto pedal = plug("/dev/input/event1", "Pedal", {KEY_F9});
    start();
    ASSERT_TRUE(reading(ctrl));
    ASSERT_EQ(input_.scans(), 1);
    // Skipped devices are closed once the scan is over.
    EXPECT_TRUE(test::eventually([&] { return pedal->open_handles() == 0; }));
    EXPECT_EQ(pedal->reads(), 0);

    // The clock is not advanced, so the second scan can only come from the key change.
    set_hotkey_code(*listener_, KEY_F9);
    ASSERT_TRUE(reading(pedal));
    EXPECT_EQ(input_.scans(), 2);
    pedal->key(KEY_F9, 1);
    pedal->key(KEY_F9, 0);
    EXPECT_TRUE(saw({E::Pressed, E::Released}));
}

TEST_F(Watcher, OwnVirtualKeyboardAndDevicesWithoutTheKeyAreNeverRead) {
    // With every key bit set, only its name can keep the program's own keyboard from being read.
    // The unnamed device has the same bits and must be read, so a missing name is no reason to
    // skip.
    KeyBitmap all;
    all.set();
    auto own = std::make_shared<FakeKeyboard>("/dev/input/event0", "Tirva virtual keyboard", all);
    auto mouse = plug("/dev/input/event1", "Mouse", {BTN_LEFT, BTN_RIGHT});
    auto no_keys = std::make_shared<FakeKeyboard>("/dev/input/event2", "Lid switch", std::nullopt);
    auto unnamed = std::make_shared<FakeKeyboard>("/dev/input/event3", std::nullopt, all);
    plug(own);
    plug(no_keys);
    plug(unnamed);
    start();
    // Wait for this one first: zero reads on the others mean something only after the scan has
    // picked its devices.
    ASSERT_TRUE(reading(unnamed));
    EXPECT_TRUE(logs_.contains(kHotkeyLog, log::Level::Info, "listening on /dev/input/event3 (?)"));
    for (auto& skipped : {own, mouse, no_keys}) {
        EXPECT_TRUE(test::eventually([&] { return skipped->open_handles() == 0; }))
            << skipped->path();
        EXPECT_EQ(skipped->reads(), 0) << skipped->path();
    }
    // The single record is the listening line checked above, so skipped devices leave no log
    // entry.
    EXPECT_EQ(logs_.records().size(), 1u);
}

TEST_F(Watcher, KeyboardPluggedInLaterIsFoundByTheNextRescan) {
    auto first = plug("/dev/input/event0", "Keyboard", {KEY_RIGHTCTRL});
    start();
    ASSERT_TRUE(reading(first));
    ASSERT_TRUE(first_scan_noted());
    auto later = plug("/dev/input/event1", "Keyboard 2", {KEY_RIGHTCTRL});

    advance(2900ms);
    // Several receive time-outs pass; none of them may rescan before 3 s.
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(input_.scans(), 1);
    EXPECT_EQ(later->open_handles(), 0);

    // 2900 + 100 = 3000 ms since the noted scan, so a rescan is due at exactly 3 s, not only after
    // it.
    advance(100ms);
    ASSERT_TRUE(reading(later));
    EXPECT_EQ(input_.scans(), 2);
    later->key(KEY_RIGHTCTRL, 1);
    EXPECT_TRUE(saw({E::Pressed}));
}

TEST(HotkeyListenerStart, UnknownKeyStartsNothing) {
    // Set by the enumerator, to show that an unknown key name is refused before any device is
    // looked at.
    bool enumerated = false;
    auto started = start_hotkey_listener(
        "KEY_FOO", [](HotkeyEvent) {},
        WatcherSystem{[&] {
                          enumerated = true;
                          return std::vector<EventDevice>{};
                      },
                      [] { return std::chrono::steady_clock::now(); }});
    ASSERT_FALSE(started);
    EXPECT_EQ(to_string(started.error()), R"(unknown key "KEY_FOO")");
    EXPECT_FALSE(enumerated);
}

}  // namespace
}  // namespace tirva
