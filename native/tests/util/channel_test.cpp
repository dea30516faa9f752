/*
 * Tests a multi-producer channel whose copyable senders keep it open. It closes when the last
 * sender is destroyed or when either end calls close. Items already queued still drain before recv
 * returns nullopt. Timed receives return a value/error pair that reports Timeout or Closed, and
 * the threaded cases check cross-thread wake-up and that no item is lost.
 */
#include "util/channel.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace auro {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrder) {
  auto [tx, rx] = make_channel<int>();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(tx.send(i));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rx.recv(), i);
}

TEST(Channel, ClosesWhenTheLastSenderIsGoneAfterDraining) {
  auto [tx, rx] = make_channel<int>();
  {
    Sender<int> copy = tx;
    copy.send(1);
    // A move hands over the registration without adding one, so no sender remains once copy and
    // moved leave the block, even though the moved-from tx is still in scope.
    Sender<int> moved = std::move(tx);
    moved.send(2);
  }
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_TRUE(rx.closed());
}

TEST(Channel, OneRemainingCopyKeepsItOpen) {
  auto [tx, rx] = make_channel<int>();
  auto copy = std::make_unique<Sender<int>>(tx);
  { Sender<int> gone = std::move(tx); }
  EXPECT_FALSE(rx.closed());
  copy.reset();
  EXPECT_TRUE(rx.closed());
}

TEST(Channel, SendFailsAfterReceiverIsGone) {
  auto pair = make_channel<int>();
  Sender<int> tx = pair.first;
  { auto rx = std::move(pair.second); }
  EXPECT_FALSE(tx.send(3));
}

TEST(Channel, ExplicitCloseFromEitherEnd) {
  {
    auto [tx, rx] = make_channel<int>();
    tx.send(1);
    tx.close();
    EXPECT_FALSE(tx.send(2));
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(rx.recv(), std::nullopt);
  }
  {
    auto [tx, rx] = make_channel<int>();
    rx.close();
    EXPECT_FALSE(tx.send(1));
  }
}

TEST(Channel, RecvForTimesOutOnAnOpenEmptyChannel) {
  auto [tx, rx] = make_channel<int>();
  auto [value, error] = rx.recv_for(5ms);
  EXPECT_FALSE(value.has_value());
  EXPECT_EQ(error, RecvError::Timeout);
}

TEST(Channel, RecvForReportsClosed) {
  auto [tx, rx] = make_channel<int>();
  tx.close();
  auto [value, error] = rx.recv_for(10s);
  EXPECT_FALSE(value.has_value());
  EXPECT_EQ(error, RecvError::Closed);
}

TEST(Channel, RecvUntilWakesOnASendFromAnotherThread) {
  auto [tx, rx] = make_channel<std::vector<float>>();
  // Capturing tx by copy gives the thread its own sender, so the channel stays open while the
  // producer runs.
  std::thread producer([tx = tx] { tx.send(std::vector<float>(512, 0.5f)); });
  auto [value, error] = rx.recv_until(std::chrono::steady_clock::now() + 10s);
  producer.join();
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->size(), 512u);
}

TEST(Channel, ManyProducers) {
  auto [tx, rx] = make_channel<int>();
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([tx = tx, p] {
      for (int i = 0; i < 1000; ++i) tx.send(p * 1000 + i);
    });
  }
  { Sender<int> drop = std::move(tx); }
  long long sum = 0;
  int count = 0;
  while (auto v = rx.recv()) {
    sum += *v;
    ++count;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(count, 4000);
  // Values 0 to 3999 each arrive once, so the sum is 3999 * 4000 / 2 = 7,998,000.
  EXPECT_EQ(sum, 3999LL * 4000 / 2);
}

TEST(Channel, TryRecv) {
  auto [tx, rx] = make_channel<int>();
  // try_recv returns nullopt at once on an empty open channel instead of blocking.
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  tx.send(9);
  EXPECT_EQ(rx.try_recv(), 9);
}

}  // namespace
}  // namespace auro
