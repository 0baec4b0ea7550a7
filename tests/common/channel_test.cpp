/*
 * Checks the channel that carries values between threads. Senders can be copied and the receiver
 * can wait without limit, wait for a set time or only look. The channel closes when its last
 * sender is gone, but values already queued are still delivered first.
 */
#include "common/channel.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tirva {
namespace {

using namespace std::chrono_literals;

TEST(Channel, KeepsOrderAcrossSendersAndClosesWithTheLastSender) {
    auto [tx, rx] = make_channel<int>();
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([tx = tx, t] {
            for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send(t * 1000 + i));
        });
    }
    { auto dropped = std::move(tx); }
    // This thread's own sender was dropped above and the copies go with their threads. If one were
    // left, the receive loop below would never end.
    for (auto& s : senders) s.join();

    // A value such as 2057 means sender 2, number 57; starting at -1 lets number 0 pass.
    std::vector<int> last(4, -1);
    int received = 0;
    while (auto v = rx.recv()) {
        int sender = *v / 1000, seq = *v % 1000;
        EXPECT_GT(seq, last[sender]) << "values of one sender arrive in order";
        last[sender] = seq;
        ++received;
    }
    EXPECT_EQ(received, 400);
    EXPECT_EQ(rx.recv_timeout(10ms).error(), RecvError::Closed);
}

TEST(Channel, TimedReceiveTimesOutThenWakesForAValue) {
    auto [tx, rx] = make_channel<std::string>();
    EXPECT_EQ(rx.recv_timeout(20ms).error(), RecvError::Timeout);
    // Empty but still open counts as Timeout, not Closed.
    EXPECT_EQ(rx.try_recv().error(), RecvError::Timeout);

    std::thread later([tx = tx] {
        std::this_thread::sleep_for(30ms);
        (void)tx.send("late");
    });
    auto got = rx.recv_timeout(10s);
    later.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "late");
}

TEST(Channel, ClosedChannelWakesABlockedReceiver) {
    auto [tx, rx] = make_channel<int>();
    std::thread closer([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        auto gone = std::move(tx);
    });
    EXPECT_FALSE(rx.recv().has_value());
    closer.join();
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = make_channel<int>();
    { auto gone = std::move(rx); }
    auto sent = tx.send(7);
    ASSERT_FALSE(sent);
    // A failed send hands the value back as its error.
    EXPECT_EQ(sent.error(), 7);
}

}  // namespace
}  // namespace tirva
