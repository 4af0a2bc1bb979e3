// Packet ids and the publishes awaiting acknowledgement across connections.
#include "adapter/lib/mqtt/inflight_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "encoded.h"

namespace adapter::mqtt {
namespace {

PacketBytes Kept(const std::string& body, uint16_t id) {
  return std::make_shared<const std::string>(encoded::Publish("/t", body, 1, id));
}

// Keeps a publish under a new id; returns the id.
uint16_t KeepOne(InflightStore& store, const std::string& body, bool sent = true) {
  const auto id = store.takeId();
  EXPECT_TRUE(id);
  store.keep(*id, Kept(body, *id), sent);
  return *id;
}

TEST(InflightStoreTest, UnacknowledgedPublishesComeBackInOrderThoseSentMarkedAsDuplicates) {
  InflightStore store;
  const uint16_t first = KeepOne(store, "1");
  const uint16_t second = KeepOne(store, "2");
  const uint16_t third = KeepOne(store, "3", false);  // taken while disconnected
  EXPECT_TRUE(store.acknowledge(second));
  EXPECT_FALSE(store.acknowledge(second));  // answered twice
  EXPECT_FALSE(store.acknowledge(999));     // never sent

  const auto again = store.sendAgain();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(*again[0], encoded::Publish("/t", "1", 1, first, true));
  EXPECT_EQ(*again[1], encoded::Publish("/t", "3", 1, third));
  // Lost again before it was acknowledged: now a duplicate too.
  EXPECT_EQ(*store.sendAgain()[1], encoded::Publish("/t", "3", 1, third, true));
}

TEST(InflightStoreTest, IdsGoRoundSkippingThoseInUseAndRunOutAtTheLast) {
  InflightStore store;
  const uint16_t subscription = *store.takeId();
  const uint16_t publish = KeepOne(store, "p");
  // The SUBSCRIBE's answer was lost with the connection; the publish keeps its id.
  store.releaseIdsOfAnswersLost();
  EXPECT_TRUE(store.holdsPublish(publish));
  for (size_t taken = 1; taken < InflightStore::kIds; ++taken) {
    const auto id = store.takeId();
    ASSERT_TRUE(id) << taken;
    ASSERT_NE(*id, publish);
    ASSERT_NE(*id, 0);
  }
  EXPECT_FALSE(store.idFree());
  EXPECT_FALSE(store.takeId());
  store.releaseId(subscription);
  EXPECT_EQ(store.takeId(), subscription);
  store.releaseId(publish);  // a SUBACK naming a publish's id frees nothing
  EXPECT_FALSE(store.takeId());
  EXPECT_TRUE(store.acknowledge(publish));
  EXPECT_EQ(store.takeId(), publish);
}

}  // namespace
}  // namespace adapter::mqtt
