/*
 * Tests a fixed-capacity queue with copyable senders. The receiver drains the items that are
 * waiting, then gets nullopt once no sender is left. A full queue answers Full and keeps what it
 * already holds. Offers report Closed after the receiver is destroyed.
 */
#include "util/bounded_queue.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace auro {
namespace {

TEST(BoundedQueue, ReceiverSeesTheEndWhenNoSenderIsLeft) {
  auto [sender, receiver] = bounded_queue<int>(3);
  EXPECT_EQ(sender.offer(1), Offer::Accepted);
  { auto gone = std::move(sender); }
  EXPECT_EQ(receiver.recv(), 1);
  EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(BoundedQueue, AFullQueueRefusesTheNewItemAndKeepsTheWaitingOnes) {
  auto [sender, receiver] = bounded_queue<int>(2);
  const auto copy = sender;
  EXPECT_EQ(sender.offer(1), Offer::Accepted);
  EXPECT_EQ(copy.offer(2), Offer::Accepted);
  // Both slots of the capacity-2 queue hold items 1 and 2, so item 3 is refused. One recv then
  // frees a slot, and item 4 queues behind 2.
  EXPECT_EQ(sender.offer(3), Offer::Full);
  EXPECT_EQ(receiver.recv(), 1);
  EXPECT_EQ(copy.offer(4), Offer::Accepted);
  EXPECT_EQ(receiver.recv(), 2);
  EXPECT_EQ(receiver.recv(), 4);
}

TEST(BoundedQueue, OffersAreClosedOnceTheReceiverIsGone) {
  auto [sender, receiver] = bounded_queue<int>(2);
  EXPECT_EQ(sender.offer(1), Offer::Accepted);
  { auto gone = std::move(receiver); }
  EXPECT_EQ(sender.offer(2), Offer::Closed);
}

}  // namespace
}  // namespace auro
