// Reading packets from the socket's bytes: a large packet arrives whole over
// many reads, and one over the limit is never held.
#include "adapter/lib/mqtt/packet_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "encoded.h"

namespace adapter::mqtt {
namespace {

using encoded::Publish;

// What the reader handed out, with a copy of the body it pointed at.
struct Taken {
  PacketReader::Next::Kind kind;
  codec::FixedHeader header;
  std::string body;
  OversizedPublish oversized;
};

// Puts `bytes` into the reader as reads of at most `chunk` bytes, taking
// every packet as soon as it is whole; returns the largest number of bytes
// it held between reads.
size_t Feed(PacketReader& reader, std::string_view bytes, size_t chunk, std::vector<Taken>& taken) {
  size_t mostHeld = 0;
  while (!bytes.empty()) {
    const std::span<char> space = reader.space();
    const size_t count = std::min({space.size(), bytes.size(), chunk});
    std::copy_n(bytes.data(), count, space.data());
    bytes.remove_prefix(count);
    reader.commit(count);
    for (auto next = reader.next(); next.kind != PacketReader::Next::Kind::none; next = reader.next()) {
      taken.push_back({next.kind, next.header, std::string(next.body), next.oversized});
      if (next.kind == PacketReader::Next::Kind::malformed) return mostHeld;
    }
    mostHeld = std::max(mostHeld, reader.buffered());
  }
  return mostHeld;
}

TEST(PacketReaderTest, APacketLargerThanOneReadArrivesWhole) {
  PacketReader reader(4 * 1024 * 1024);
  const std::string body(3 * kReadChunk + 5, 'b');
  std::vector<Taken> taken;
  Feed(reader, Publish("/large", body, 1, 9) + Publish("/next", "n", 0, 0), kReadChunk, taken);
  ASSERT_EQ(taken.size(), 2u);
  codec::PublishView publish;
  ASSERT_FALSE(codec::DecodePublish(taken[0].header, taken[0].body, publish));
  EXPECT_EQ(publish.topic, "/large");
  EXPECT_EQ(publish.payload, body);
  EXPECT_EQ(publish.packetId, 9);
  EXPECT_EQ(taken[1].kind, PacketReader::Next::Kind::packet);
}

TEST(PacketReaderTest, APublishOverTheLimitIsCountedPastNotHeld) {
  constexpr size_t kLimit = 1024;
  PacketReader reader(kLimit);
  const std::string body(2 * 1024 * 1024, 'x');
  std::vector<Taken> taken;
  const size_t mostHeld =
      Feed(reader, Publish("/iot/input/gw9", body, 1, 4) + Publish("/after", "a", 0, 0), 4096, taken);
  EXPECT_LE(mostHeld, 4096u);
  ASSERT_EQ(taken.size(), 2u);
  ASSERT_EQ(taken[0].kind, PacketReader::Next::Kind::oversized);
  EXPECT_EQ(taken[0].oversized.topic, "/iot/input/gw9");
  EXPECT_EQ(taken[0].oversized.bodySize, body.size());
  EXPECT_EQ(taken[0].oversized.packetId, 4);
  EXPECT_EQ(taken[1].kind, PacketReader::Next::Kind::packet);
  // A body exactly at the limit is taken in.
  taken.clear();
  Feed(reader, Publish("/edge", std::string(kLimit, 'e'), 0, 0), 4096, taken);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].kind, PacketReader::Next::Kind::packet);
}

// What is passed over is still acknowledged by its id, so its head is checked
// as a whole publish's would be.
TEST(PacketReaderTest, APublishOverTheLimitWithAnUnsoundHeadIsMalformed) {
  const std::string topic = "/iot/input/gw9";
  std::string idZero = Publish(topic, std::string(4096, 'x'), 1, 7);
  size_t headerSize = 1;
  while ((static_cast<uint8_t>(idZero[headerSize]) & 0x80) != 0) ++headerSize;
  ++headerSize;
  const size_t idAt = headerSize + 2 + topic.size();
  idZero[idAt] = idZero[idAt + 1] = '\0';
  std::string wildcard = Publish(topic, std::string(4096, 'x'), 0, 0);
  wildcard[headerSize + 2] = '#';
  for (const std::string& bytes : {idZero, wildcard}) {
    PacketReader reader(1024);
    std::vector<Taken> taken;
    Feed(reader, bytes, 4096, taken);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].kind, PacketReader::Next::Kind::malformed);
  }
}

TEST(PacketReaderTest, ALengthAtTheLimitOfTheEncodingIsRefusedFromTheHeaderAlone) {
  PacketReader reader(32 * 1024 * 1024);
  std::vector<Taken> taken;
  // A PUBACK claiming 268,435,455 bytes: nothing of it is awaited.
  Feed(reader, std::string("\x40\xFF\xFF\xFF\x7F", 5), 5, taken);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].kind, PacketReader::Next::Kind::malformed);
  EXPECT_LT(reader.buffered(), 16u);
}

}  // namespace
}  // namespace adapter::mqtt
