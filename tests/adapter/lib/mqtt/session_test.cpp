// The session's side of the conversation, without a socket: what it makes of
// the broker's bytes however they are cut, what it answers, when it pings,
// and what ends the connection.
#include "adapter/lib/mqtt/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "encoded.h"
#include "support/test_loop.h"

namespace adapter::mqtt {
namespace {

using namespace std::chrono_literals;
using codec::PacketType;

using encoded::Ack;
using encoded::Connack;
using encoded::Empty;
using encoded::Publish;
using encoded::Suback;

// A session whose every event is written down as a line.
class Recorded {
 public:
  // Forwards maxPublishBody to the session. The default of 1024 is far above every body these
  // tests send, so only the test that passes 16 ever meets the limit.
  explicit Recorded(size_t maxPublishBody = 1024) : session_(events(), maxPublishBody) {}

  // Copies the input into whatever space the session offers and reports each batch with
  // received(). The loop runs again when the offered span is smaller than what is left, so one
  // call may make several batches. The first error returned ends the copy, so bytes after a
  // failure never reach the session.
  Error feed(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::span<char> space = session_.readSpace();
      const size_t count = std::min(space.size(), bytes.size());
      std::copy_n(bytes.data(), count, space.data());
      bytes.remove_prefix(count);
      if (Error failed = session_.received(count)) return failed;
    }
    return Error();
  }
  // What the session queued for the socket, as one string.
  std::string written() {
    // Drains the outbox: one pass over buffers() may not cover everything queued, so it keeps
    // appending and consuming until empty() holds. consume(taken) drops exactly the bytes just
    // appended.
    std::string all;
    Outbox& outbox = session_.outbox();
    while (!outbox.empty()) {
      size_t taken = 0;
      for (const auto& buffer : outbox.buffers()) {
        all.append(static_cast<const char*>(buffer.data()), buffer.size());
        taken += buffer.size();
      }
      outbox.consume(taken);
    }
    return all;
  }

  Session& session() { return session_; }
  // One entry per session event, in the order raised. A PINGRESP or PUBREL from the broker raises
  // no line, and neither do the replies the session queues.
  std::vector<std::string> lines;

 private:
  // Each callback captures this. lines is declared before session_, so it is built before the
  // callbacks are handed to the session.
  SessionEvents events() {
    SessionEvents events;
    events.connack = [this](uint8_t code) { lines.push_back("connack " + std::to_string(code)); };
    events.message = [this](const InboundView& message) {
      lines.push_back("message " + std::string(message.topic) + " qos " + std::to_string(message.qos) + ": " +
                      std::string(message.body));
    };
    events.oversized = [this](const OversizedPublish& message) {
      lines.push_back("oversized " + message.topic + " " + std::to_string(message.bodySize));
    };
    // Reports the broker's reply to something the session sent. When granted is present only its
    // first return code goes into the line, e.g. Suback(4, 1) gives "SUBACK 4 granted 1".
    events.answered = [this](PacketType answer, uint16_t id, const codec::Suback* granted) {
      std::string line = std::string(codec::TypeName(answer)) + " " + std::to_string(id);
      if (granted) line += " granted " + std::to_string(granted->returnCodes.front());
      lines.push_back(line);
    };
    return events;
  }

  Session session_;
};

// Splits the same stream at every byte offset, including 0 and the full length, where one of the
// two feeds is empty. Events and queued answers must never depend on where a packet was cut.
TEST(SessionTest, EveryCutOfTheStreamGivesTheSameEventsAndAnswers) {
  const std::string stream = Connack(0) + Publish("/iot/output/gw1", R"({"a":1})", 0, 0) +
                             Publish("/iot/input/gw2", "two", 1, 7) + Ack(PacketType::puback, 3) + Suback(4, 1) +
                             Empty(PacketType::pingresp) + Publish("/q2", "three", 2, 9) + Ack(PacketType::pubrel, 9) +
                             Ack(PacketType::unsuback, 5);
  // The broker's PUBACK, SUBACK and UNSUBACK appear as answered events, while PINGRESP and PUBREL
  // leave no line.
  const std::vector<std::string> events = {"connack 0",
                                           "message /iot/output/gw1 qos 0: {\"a\":1}",
                                           "message /iot/input/gw2 qos 1: two",
                                           "PUBACK 3",
                                           "SUBACK 4 granted 1",
                                           "message /q2 qos 2: three",
                                           "UNSUBACK 5"};
  // Only the broker's QoS 1 and QoS 2 PUBLISH and its PUBREL need replies. That means PUBACK 7 for
  // the QoS 1 message, PUBREC 9 for the QoS 2 one, and PUBCOMP 9 after PUBREL 9; the QoS 0 message
  // gets none.
  const std::string answers = Ack(PacketType::puback, 7) + Ack(PacketType::pubrec, 9) + Ack(PacketType::pubcomp, 9);

  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut));
    Recorded recorded;
    ASSERT_FALSE(recorded.feed(stream.substr(0, cut)));
    ASSERT_FALSE(recorded.feed(stream.substr(cut)));
    EXPECT_EQ(recorded.lines, events);
    EXPECT_EQ(recorded.written(), answers);
  }
  // One byte per call is the finest possible cut; only the events are compared here.
  Recorded byteByByte;
  for (char byte : stream) ASSERT_FALSE(byteByByte.feed(std::string_view(&byte, 1)));
  EXPECT_EQ(byteByByte.lines, events);
}

// Id 5 stays held from the first PUBLISH until PUBREL. The repeat is answered with another PUBREC
// but raises no second message line.
TEST(SessionTest, AQoS2MessageIsDeliveredOnceThroughItsFourPacketExchange) {
  Recorded recorded;
  ASSERT_FALSE(recorded.feed(Connack(0) + Publish("/t", "once", 2, 5)));
  EXPECT_EQ(recorded.written(), Ack(PacketType::pubrec, 5));
  // The broker did not see the PUBREC and sends the message again.
  ASSERT_FALSE(recorded.feed(Publish("/t", "once", 2, 5, true)));
  EXPECT_EQ(recorded.written(), Ack(PacketType::pubrec, 5));
  // PUBREL releases id 5 and is answered with PUBCOMP 5.
  ASSERT_FALSE(recorded.feed(Ack(PacketType::pubrel, 5)));
  EXPECT_EQ(recorded.written(), Ack(PacketType::pubcomp, 5));
  // Released: the id now names a new message.
  ASSERT_FALSE(recorded.feed(Publish("/t", "again", 2, 5)));
  EXPECT_EQ(recorded.lines,
            (std::vector<std::string>{"connack 0", "message /t qos 2: once", "message /t qos 2: again"}));
}

TEST(SessionTest, APublishOverTheBodyLimitIsPassedOverAcknowledgedAndNamed) {
  // With a limit of 16, the 17-byte body is one over it, while the 16-byte body that follows sits
  // exactly on it and is delivered, so a body equal to the limit passes.
  Recorded recorded(16);
  const std::string large(17, 'x');
  ASSERT_FALSE(
      recorded.feed(Connack(0) + Publish("/big", large, 1, 2) + Publish("/small", std::string(16, 'y'), 0, 0)));
  EXPECT_EQ(recorded.lines, (std::vector<std::string>{"connack 0", "oversized /big 17",
                                                      "message /small qos 0: " + std::string(16, 'y')}));
  // The oversized QoS 1 message is still acknowledged with PUBACK 2; the QoS 0 one needs no
  // answer.
  EXPECT_EQ(recorded.written(), Ack(PacketType::puback, 2));
}

// One malformed conversation: the bytes fed, and the exact error text expected.
struct Broken {
  const char* name;
  std::string bytes;
  std::string error;
};

// Lets gtest print a parameter by its name rather than its bytes in failure output.
void PrintTo(const Broken& broken, std::ostream* out) { *out << broken.name; }

class SessionProtocolErrorTest : public ::testing::TestWithParam<Broken> {};

// A valid QoS 0 PUBLISH follows the broken bytes. No line naming its topic shows that processing
// stops at the first error.
TEST_P(SessionProtocolErrorTest, EndsTheConversationAndDeliversNothingAfter) {
  Recorded recorded;
  const Error failed = recorded.feed(GetParam().bytes + Publish("/after", "x", 0, 0));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed.text(), GetParam().error);
  for (const std::string& line : recorded.lines) EXPECT_EQ(line.find("/after"), std::string::npos) << line;
}

// The last argument names each instance after Broken::name, so those names must stay unique and
// valid as gtest test names.
INSTANTIATE_TEST_SUITE_P(
    Broker, SessionProtocolErrorTest,
    ::testing::Values(Broken{"PublishBeforeConnack", Publish("/t", "x", 0, 0), "PUBLISH before CONNACK"},
                      Broken{"SecondConnack", Connack(0) + Connack(0), "a second CONNACK"},
                      Broken{"PubrecForAPublishNeverSent", Connack(0) + Ack(PacketType::pubrec, 1),
                             "unexpected PUBREC from the broker"},
                      Broken{"ConnectFromTheBroker", Connack(0) + Empty(PacketType::pingreq),
                             "unexpected PINGREQ from the broker"},
                      Broken{"UnknownType", Connack(0) + std::string("\xF0\x00", 2), "unknown packet type 15"},
                      Broken{"ControlPacketOverTheLimit", Connack(0) + std::string("\x90\x80\x80\x08", 4),
                             "a SUBACK of 131072 bytes, more than the 65536 allowed"}),
    [](const ::testing::TestParamInfo<Broken>& info) { return info.param.name; });

TEST(SessionTest, PingsAfterThirtyQuietSecondsAndGivesUpTenSecondsLater) {
  testing_support::TestLoop loop;  // the session reads the loop's virtual clock
  Recorded recorded;
  ASSERT_FALSE(recorded.feed(Connack(0)));
  const auto start = loop.now();
  // Once the CONNACK is in, the first ping falls due 30 s later.
  EXPECT_EQ(recorded.session().keepAliveDue(), start + 30s);
  loop.advance(29s);
  // One second short of due, checkKeepAlive sends nothing.
  EXPECT_EQ(recorded.session().checkKeepAlive(loop.now()), Session::KeepAlive::quiet);
  loop.advance(1s);
  // At exactly 30 s it queues a PINGREQ and reports pinged.
  EXPECT_EQ(recorded.session().checkKeepAlive(loop.now()), Session::KeepAlive::pinged);
  EXPECT_EQ(recorded.written(), Empty(PacketType::pingreq));

  // Answered: the next ping is due 30 s after the answer.
  loop.advance(2s);
  ASSERT_FALSE(recorded.feed(Empty(PacketType::pingresp)));
  EXPECT_EQ(recorded.session().checkKeepAlive(loop.now()), Session::KeepAlive::quiet);
  EXPECT_EQ(recorded.session().keepAliveDue(), start + 60s);  // 30 s after the ping went out

  loop.advance(28s);
  // 30 + 2 + 28 = 60 s, the due time set when the previous ping went out.
  EXPECT_EQ(recorded.session().checkKeepAlive(loop.now()), Session::KeepAlive::pinged);
  loop.advance(9999ms);
  EXPECT_EQ(recorded.session().checkKeepAlive(loop.now()), Session::KeepAlive::quiet);
  // While a ping awaits its answer, the due time is a deadline 10 s after the ping: 60 s + 10 s =
  // 70 s. One millisecond short of it still counts as quiet.
  EXPECT_EQ(recorded.session().keepAliveDue(), start + 70s);
  loop.advance(1ms);
  // Reaching the deadline without a PINGRESP reports unanswered.
  EXPECT_EQ(recorded.session().checkKeepAlive(loop.now()), Session::KeepAlive::unanswered);
}

}  // namespace
}  // namespace adapter::mqtt
