/*
 * Tests the MQTT 3.1 and 3.1.1 packet codec. Each packet kind is encoded to exact bytes and
 * decoded back, and fixed headers are read from a stream and from every cut of their bytes.
 * Malformed headers and bodies must fail with a specific error text, and encoders must throw
 * without appending on values they cannot write. The topic helpers must follow the standard's
 * matching and validity rules. A local Packet variant holds any record, so one table drives
 * Append/Encode and Decode/DecodeBody, and Describe turns any record into text so that packets are
 * compared by that text.
 */
#include "adapter/lib/mqtt/codec.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace adapter::mqtt::codec {
namespace {

// --- Bytes as text ------------------------------------------------------------

// "10 0c 00 04" -> the bytes; spaces are for the reader.
std::string Bytes(std::string_view hex) {
  // Hex digits are gathered two at a time and each pair becomes one byte, e.g. "ff" gives 255; an
  // odd digit left at the end is dropped.
  std::string bytes;
  std::string digits;
  for (char c : hex) {
    if (c == ' ') continue;
    digits += c;
    if (digits.size() == 2) {
      bytes += static_cast<char>(std::stoi(digits, nullptr, 16));
      digits.clear();
    }
  }
  return bytes;
}

// Writes each byte as two lowercase hex digits separated by single spaces, the same layout as the
// expected strings in the tables, so a mismatch prints both sides alike.
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (char c : bytes) {
    // The cast keeps a byte such as 0xff from shifting as a negative char; 0xa5 then gives digit
    // 10 ('a') from its high half and 5 from its low half.
    const auto byte = static_cast<unsigned char>(c);
    if (!hex.empty()) hex += ' ';
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0f];
  }
  return hex;
}

std::string Quote(std::string_view bytes) {
  std::string text = "\"";
  for (char c : bytes) {
    // Only printable ASCII stays literal. Bytes of 0x80 and above fail one of the two bounds
    // whether char is signed or not, so binary data and UTF-8 always show as \x escapes in failure
    // output.
    if (c >= 0x20 && c < 0x7f) {
      text += c;
    } else {
      text += "\\x" + Hex(std::string_view(&c, 1));
    }
  }
  return text + "\"";
}

// --- Any packet, so one table can hold them all ---------------------------------

struct Ack {
  // Holds the packet type along with the id, because PUBACK, PUBREC, PUBREL, PUBCOMP and UNSUBACK
  // share one encoder and one decoder and differ only in type.
  PacketType type;
  uint16_t packetId;
};
struct Empty {
  // Packets with no body keep only their type.
  PacketType type;
};
using Packet = std::variant<Connect, Connack, PublishView, Ack, Subscribe, Suback, Unsubscribe, Empty>;

// Each Put overload forwards one record type to its encoder; Append's std::visit chooses the
// overload from the type the variant holds.
void Put(std::string& out, const Connect& packet) { EncodeConnect(out, packet); }
void Put(std::string& out, const Connack& packet) { EncodeConnack(out, packet); }
void Put(std::string& out, const PublishView& packet) { EncodePublish(out, packet); }
void Put(std::string& out, const Ack& packet) { EncodeAck(out, packet.type, packet.packetId); }
void Put(std::string& out, const Subscribe& packet) { EncodeSubscribe(out, packet); }
void Put(std::string& out, const Suback& packet) { EncodeSuback(out, packet); }
void Put(std::string& out, const Unsubscribe& packet) { EncodeUnsubscribe(out, packet); }
void Put(std::string& out, const Empty& packet) { EncodeEmpty(out, packet.type); }

// Appends to whatever is already in out, as the encoders do, which the stream test and the refusal
// test depend on.
void Append(std::string& out, const Packet& packet) {
  std::visit([&](const auto& record) { Put(out, record); }, packet);
}

std::string Encode(const Packet& packet) {
  std::string out;
  Append(out, packet);
  return out;
}

template <typename Record, typename Decoder>
Error DecodeAs(Decoder decoder, const FixedHeader& header, std::string_view body, Packet& packet) {
  // The decoder fills a fresh record, and packet is replaced only on success, so a failed decode
  // leaves packet as it was.
  Record record;
  Error error = decoder(header, body, record);
  if (!error) packet = std::move(record);
  return error;
}

// Decodes one packet's body with the decoder its header calls for.
Error DecodeBody(const FixedHeader& header, std::string_view body, Packet& packet) {
  switch (header.type) {
    case PacketType::connect:
      return DecodeAs<Connect>(DecodeConnect, header, body, packet);
    case PacketType::connack:
      return DecodeAs<Connack>(DecodeConnack, header, body, packet);
    case PacketType::publish:
      return DecodeAs<PublishView>(DecodePublish, header, body, packet);
    case PacketType::subscribe:
      return DecodeAs<Subscribe>(DecodeSubscribe, header, body, packet);
    case PacketType::suback:
      return DecodeAs<Suback>(DecodeSuback, header, body, packet);
    case PacketType::unsubscribe:
      return DecodeAs<Unsubscribe>(DecodeUnsubscribe, header, body, packet);
    case PacketType::pingreq:
    case PacketType::pingresp:
    // The bodyless types are checked only for a remaining length of zero, e.g. "PINGRESP remaining
    // length 1, not 0".
    case PacketType::disconnect: {
      Error error = DecodeEmpty(header, body);
      if (!error) packet = Empty{header.type};
      return error;
    }
    // All other types go to DecodeAck, which checks the type again itself: a CONNECT handed to it
    // fails with "unexpected CONNECT".
    default: {
      uint16_t packetId = 0;
      Error error = DecodeAck(header, body, packetId);
      if (!error) packet = Ack{header.type, packetId};
      return error;
    }
  }
}

// Decodes `bytes` as one whole packet: its fixed header, then all the rest as its body.
Error Decode(std::string_view bytes, Packet& packet) {
  // ReadFixedHeader reports complete, incomplete or malformed; its error text is used only for
  // malformed.
  const HeaderRead read = ReadFixedHeader(bytes);
  if (read.status == HeaderRead::Status::malformed) return read.error;
  // A whole packet is expected here, so a header that stops short is an error rather than a reason
  // to wait.
  if (read.status == HeaderRead::Status::incomplete) return Error("incomplete fixed header");
  // header.size counts the type byte plus the 1 to 4 length bytes. Everything after them goes to
  // the body decoder, which compares the body with remainingLength, e.g. "PUBLISH body of 3 bytes
  // for remaining length 5".
  return DecodeBody(read.header, bytes.substr(read.header.size), packet);
}

std::string Flag(bool value) { return value ? "1" : "0"; }

std::string Text(const Connect& c) {
  // Optional fields are written only when present, so an absent user name or password and an empty
  // one give different texts.
  std::string text = "CONNECT level " + std::to_string(c.protocolLevel) + " client " + Quote(c.clientId) + " clean " +
                     Flag(c.cleanSession) + " keep-alive " + std::to_string(c.keepAliveSeconds);
  if (c.will) {
    text += " will " + Quote(c.will->topic) + " " + Quote(c.will->payload) + " qos " + std::to_string(c.will->qos) +
            " retain " + Flag(c.will->retain);
  }
  if (c.userName) text += " user " + Quote(*c.userName);
  if (c.password) text += " password " + Quote(*c.password);
  return text;
}
std::string Text(const Connack& c) {
  return "CONNACK session " + Flag(c.sessionPresent) + " code " + std::to_string(c.returnCode);
}
std::string Text(const PublishView& p) {
  // dup and the packet id are always included, even for QoS 0, so a stray dup flag or id changes
  // the text.
  return "PUBLISH " + Quote(p.topic) + " " + Quote(p.payload) + " qos " + std::to_string(p.qos) + " retain " +
         Flag(p.retain) + " dup " + Flag(p.dup) + " id " + std::to_string(p.packetId);
}
// TypeName supplies the packet name, so acks that differ only in type still describe differently.
std::string Text(const Ack& a) { return std::string(TypeName(a.type)) + " id " + std::to_string(a.packetId); }
std::string Text(const Subscribe& s) {
  std::string text = "SUBSCRIBE id " + std::to_string(s.packetId);
  for (const Subscription& subscription : s.subscriptions) {
    text += " " + Quote(subscription.filter) + " qos " + std::to_string(subscription.qos);
  }
  return text;
}
std::string Text(const Suback& s) {
  std::string text = "SUBACK id " + std::to_string(s.packetId);
  for (uint8_t code : s.returnCodes) text += " " + std::to_string(code);
  return text;
}
std::string Text(const Unsubscribe& u) {
  std::string text = "UNSUBSCRIBE id " + std::to_string(u.packetId);
  for (const std::string& filter : u.filters) text += " " + Quote(filter);
  return text;
}
std::string Text(const Empty& e) { return std::string(TypeName(e.type)); }

// Every field of a packet as text: equal texts, equal packets.
std::string Describe(const Packet& packet) {
  // Covers every alternative, so a decoded packet and the table's record are compared field by
  // field through their text, without an == for each record type.
  return std::visit([](const auto& record) { return Text(record); }, packet);
}

// A CONNECT of the defaults with `change` made.
Connect Changed(const std::function<void(Connect&)>& change) {
  // Starts from the default Connect, so a row changes only the field under test.
  Connect connect;
  change(connect);
  return connect;
}

PublishView Publish(std::string_view topic, uint8_t qos, uint16_t packetId) {
  // An empty payload with the other flags at their defaults keeps the row about topic, QoS and
  // packet id alone.
  return PublishView{.topic = topic, .payload = "", .qos = qos, .packetId = packetId};
}

// --- Well-formed packets and their bytes ----------------------------------------

struct PacketCase {
  // Row name for SCOPED_TRACE, the record, and the bytes it must encode to, written in spaced hex.
  const char* name;
  Packet packet;
  const char* hex;
};

const std::vector<PacketCase>& WellFormed() {
  // Built once on first use and shared by the round-trip, stream and cut tests, so a row added
  // here is checked by all three.
  static const std::vector<PacketCase> cases = {
      // The standard's example variable header (flags 0xce, keep-alive 10), with a payload of each field.
      {"CONNECT with will, user name and password",
       Connect{.clientId = "c1",
               .keepAliveSeconds = 10,
               .will = Will{"w", "bye", 1, false},
               .userName = "u",
               .password = "p"},
       "10 1c 00 04 4d 51 54 54 04 ce 00 0a 00 02 63 31 00 01 77 00 03 62 79 65 00 01 75 00 01 70"},
      {"CONNECT with an empty client id", Connect{}, "10 0c 00 04 4d 51 54 54 04 02 00 00 00 00"},
      {"CONNECT 3.1 with a retained QoS 2 will and a user name",
       Connect{.protocolLevel = kProtocolLevel31,
               .clientId = "gw1",
               .cleanSession = false,
               .keepAliveSeconds = 60,
               .will = Will{"t", "", 2, true},
               .userName = "admin",
               .password = std::nullopt},
       "10 1d 00 06 4d 51 49 73 64 70 03 b4 00 3c 00 03 67 77 31 00 01 74 00 00 00 05 61 64 6d 69 6e"},
      {"CONNACK accepted", Connack{false, 0}, "20 02 00 00"},
      {"CONNACK with a session", Connack{true, 0}, "20 02 01 00"},
      {"CONNACK not authorised", Connack{false, 5}, "20 02 00 05"},
      {"CONNACK with a code of no known meaning", Connack{false, 6}, "20 02 00 06"},
      {"PUBLISH QoS 0", PublishView{.topic = "a/b", .payload = "hi"}, "30 07 00 03 61 2f 62 68 69"},
      {"PUBLISH QoS 1 retained", PublishView{.topic = "a/b", .payload = "hi", .qos = 1, .retain = true, .packetId = 10},
       "33 09 00 03 61 2f 62 00 0a 68 69"},
      {"PUBLISH QoS 2 duplicate without payload",
       PublishView{.topic = "a/b", .payload = "", .qos = 2, .dup = true, .packetId = 65535},
       "3c 07 00 03 61 2f 62 ff ff"},
      {"PUBLISH of binary payload", PublishView{.topic = "a/b", .payload = std::string_view("\0\xff", 2)},
       "30 07 00 03 61 2f 62 00 ff"},
      {"PUBLISH to a UTF-8 topic", PublishView{.topic = "\xc3\xa9/\xe2\x82\xac", .payload = "1"},
       "30 09 00 06 c3 a9 2f e2 82 ac 31"},
      {"PUBACK", Ack{PacketType::puback, 1}, "40 02 00 01"},
      {"PUBREC", Ack{PacketType::pubrec, 0x1234}, "50 02 12 34"},
      {"PUBREL", Ack{PacketType::pubrel, 7}, "62 02 00 07"},
      {"PUBCOMP", Ack{PacketType::pubcomp, 65535}, "70 02 ff ff"},
      {"UNSUBACK", Ack{PacketType::unsuback, 10}, "b0 02 00 0a"},
      // SUBSCRIBE, SUBACK and UNSUBSCRIBE: the standard's examples, with packet id 10.
      {"SUBSCRIBE two filters", Subscribe{10, {{"a/b", 1}, {"c/d", 2}}},
       "82 0e 00 0a 00 03 61 2f 62 01 00 03 63 2f 64 02"},
      {"SUBSCRIBE a wildcard at QoS 0", Subscribe{1, {{"sport/#", 0}}}, "82 0c 00 01 00 07 73 70 6f 72 74 2f 23 00"},
      {"SUBACK granted 0, granted 2, refused", Suback{10, {0, 2, kSubscriptionFailure}}, "90 05 00 0a 00 02 80"},
      {"UNSUBSCRIBE two filters", Unsubscribe{10, {"a/b", "c/d"}}, "a2 0c 00 0a 00 03 61 2f 62 00 03 63 2f 64"},
      {"PINGREQ", Empty{PacketType::pingreq}, "c0 00"},
      {"PINGRESP", Empty{PacketType::pingresp}, "d0 00"},
      {"DISCONNECT", Empty{PacketType::disconnect}, "e0 00"},
  };
  return cases;
}

TEST(CodecTest, EncodesEachPacketToItsBytesAndDecodesThemBack) {
  for (const PacketCase& c : WellFormed()) {
    SCOPED_TRACE(c.name);
    // Encoding must give exactly the listed bytes, not just some decodable form.
    EXPECT_EQ(Hex(Encode(c.packet)), c.hex);
    const std::string bytes = Bytes(c.hex);
    Packet decoded;
    const Error error = Decode(bytes, decoded);
    // ASSERT stops the row before Describe is run on a packet that still holds its default
    // Connect.
    ASSERT_FALSE(error) << error.text();
    EXPECT_EQ(Describe(decoded), Describe(c.packet));
  }
}

TEST(CodecTest, ReadsEncodedPacketsOneAfterAnotherFromAStream) {
  std::string stream;  // each encoder appends to what is there, as to a socket's output buffer
  // All rows go into one buffer back to back, so each read must stop exactly at its own packet's
  // end.
  for (const PacketCase& c : WellFormed()) Append(stream, c.packet);

  // A view that is moved past each packet once that packet is decoded.
  std::string_view rest = stream;
  for (const PacketCase& c : WellFormed()) {
    SCOPED_TRACE(c.name);
    const HeaderRead read = ReadFixedHeader(rest);
    ASSERT_EQ(read.status, HeaderRead::Status::complete);
    // The header must be complete and at least remainingLength bytes must follow it, the same
    // check a socket reader needs before it cuts out a body.
    ASSERT_GE(rest.size() - read.header.size, read.header.remainingLength);
    Packet decoded;
    // The body is cut to exactly remainingLength so that the next packet's bytes never reach this
    // decoder.
    const Error error = DecodeBody(read.header, rest.substr(read.header.size, read.header.remainingLength), decoded);
    ASSERT_FALSE(error) << error.text();
    EXPECT_EQ(Describe(decoded), Describe(c.packet));
    rest.remove_prefix(read.header.size + read.header.remainingLength);
  }
  // Nothing may be left over, showing the encoders wrote no extra bytes.
  EXPECT_TRUE(rest.empty());
}

// Each byte of the remaining length carries 7 bits, low group first, and a set high bit announces
// another byte. Worked: 128 has low 7 bits 0 and one group left, so it is 0x80 then 0x01. The rows
// are the smallest and largest value of each byte count.
TEST(CodecTest, RemainingLengthTakesOneToFourBytes) {
  // The standard's boundaries of each length.
  const struct {
    uint32_t length;
    const char* hex;
  } cases[] = {
      {0, "00"},           {127, "7f"},           {128, "80 01"},           {16383, "ff 7f"},
      {16384, "80 80 01"}, {2097151, "ff ff 7f"}, {2097152, "80 80 80 01"}, {268435455, "ff ff ff 7f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // Only a header is built; no body follows it.
    const std::string header = Bytes(std::string("30 ") + c.hex);
    const HeaderRead read = ReadFixedHeader(header);
    ASSERT_EQ(read.status, HeaderRead::Status::complete);
    EXPECT_EQ(read.header.remainingLength, c.length);
    // The size is the type byte plus every length byte, so here it equals the whole string.
    EXPECT_EQ(read.header.size, header.size());

    // A PUBLISH to "t" of this length; it needs 3 bytes for its topic, and the
    // largest would be a 256 MB packet.
    if (c.length < 3 || c.length > kMaxRemainingLength / 2) continue;
    std::string out;
    // Topic "t" takes 2 length bytes plus 1, and a QoS 0 PUBLISH has no packet id, so a payload of
    // length minus 3 makes the remaining length exactly c.length.
    const std::string payload(c.length - 3, 'x');
    EncodePublish(out, PublishView{.topic = "t", .payload = payload});
    // The encoder must pick the same length bytes as the table, so the leading type byte of this
    // header must also match what EncodePublish writes.
    EXPECT_EQ(Hex(std::string_view(out).substr(0, header.size())), Hex(header));
    EXPECT_EQ(out.size(), header.size() + c.length);
  }
}

TEST(CodecTest, EveryCutOfAFixedHeaderIsIncomplete) {
  // Headers with multi-byte length fields are added to the table's packets so that cuts inside
  // long length fields are tried too.
  std::vector<std::string> packets = {Bytes("30 ff ff ff 7f"), Bytes("82 80 80 01"), Bytes("90 80 01")};
  for (const PacketCase& c : WellFormed()) packets.push_back(Bytes(c.hex));
  for (const std::string& packet : packets) {
    SCOPED_TRACE(Hex(packet));
    const HeaderRead whole = ReadFixedHeader(packet);
    ASSERT_EQ(whole.status, HeaderRead::Status::complete);
    // Every shorter prefix, including the empty one, must read as incomplete, never malformed, so
    // a header split across reads makes the reader wait instead of failing.
    for (size_t cut = 0; cut < whole.header.size; ++cut) {
      EXPECT_EQ(ReadFixedHeader(std::string_view(packet).substr(0, cut)).status, HeaderRead::Status::incomplete)
          << "cut at " << cut;
    }
  }
}

// Each case is only header bytes, so the refusal must come from the type, the flags or the length
// field before any body is read; for PUBREL, SUBSCRIBE and UNSUBSCRIBE even flags 0 are refused.
TEST(CodecTest, MalformedFixedHeadersAreRefusedBeforeTheBodyComes) {
  const struct {
    const char* hex;
    const char* error;
  } cases[] = {
      {"00", "unknown packet type 0"},
      {"f0", "unknown packet type 15"},
      {"11", "reserved flags 0x1 on CONNECT"},
      {"28", "reserved flags 0x8 on CONNACK"},
      {"43", "reserved flags 0x3 on PUBACK"},
      {"52", "reserved flags 0x2 on PUBREC"},
      {"60", "reserved flags 0x0 on PUBREL"},
      {"7f", "reserved flags 0xf on PUBCOMP"},
      {"80", "reserved flags 0x0 on SUBSCRIBE"},
      {"94", "reserved flags 0x4 on SUBACK"},
      {"a3", "reserved flags 0x3 on UNSUBSCRIBE"},
      {"b2", "reserved flags 0x2 on UNSUBACK"},
      {"c1", "reserved flags 0x1 on PINGREQ"},
      {"d8", "reserved flags 0x8 on PINGRESP"},
      {"e2", "reserved flags 0x2 on DISCONNECT"},
      {"36", "qos 3 on PUBLISH"},
      {"38", "dup flag on a qos 0 PUBLISH"},
      {"30 ff ff ff ff 7f", "malformed remaining length"},
      {"30 80 80 80 80", "malformed remaining length"},  // a fourth byte may not announce a fifth
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    const HeaderRead read = ReadFixedHeader(Bytes(c.hex));
    EXPECT_EQ(read.status, HeaderRead::Status::malformed);
    // Flags in the error texts are shown in hex.
    EXPECT_EQ(read.error.text(), c.error);
  }
}

// Each case is a whole packet whose header reads cleanly, so the error comes from the body
// decoder; the text names the field and the packet kind.
TEST(CodecTest, MalformedBodiesAreErrorsThatSayWhy) {
  const struct {
    const char* hex;
    const char* error;
  } cases[] = {
      // CONNECT.
      {"10 03 00 04 4d", "variable header runs past the end of CONNECT"},
      {"10 0c 00 04 4d 51 54 58 04 02 00 00 00 00", "unknown protocol name in CONNECT"},
      {"10 0c 00 04 4d 51 54 54 03 02 00 00 00 00", "protocol level 3 for MQTT in CONNECT"},
      {"10 0c 00 04 4d 51 54 54 05 02 00 00 00 00", "protocol level 5 for MQTT in CONNECT"},
      {"10 0e 00 06 4d 51 49 73 64 70 04 02 00 00 00 00", "protocol level 4 for MQIsdp in CONNECT"},
      {"10 0c 00 04 4d 51 54 54 04 03 00 00 00 00", "reserved connect flag set in CONNECT"},
      {"10 11 00 04 4d 51 54 54 04 1e 00 00 00 00 00 01 74 00 00", "will qos 3 in CONNECT"},
      {"10 0c 00 04 4d 51 54 54 04 0a 00 00 00 00", "will qos or retain without the will flag in CONNECT"},
      {"10 0c 00 04 4d 51 54 54 04 22 00 00 00 00", "will qos or retain without the will flag in CONNECT"},
      {"10 0f 00 04 4d 51 54 54 04 42 00 00 00 00 00 01 70", "password without user name in CONNECT"},
      {"10 0d 00 04 4d 51 54 54 04 02 00 00 00 02 61", "client id runs past the end of CONNECT"},
      {"10 0c 00 04 4d 51 54 54 04 82 00 00 00 00", "user name runs past the end of CONNECT"},
      {"10 0d 00 04 4d 51 54 54 04 02 00 00 00 00 ff", "bytes after the CONNECT payload"},
      {"10 0d 00 04 4d 51 54 54 04 02 00 00 00 01 ff", "client id is not valid utf-8"},
      // CONNACK.
      {"20 02 02 00", "reserved bits 0x2 in CONNACK"},
      {"20 03 00 00 00", "CONNACK remaining length 3, not 2"},
      {"20 02 01 05", "session present with return code 5 in CONNACK"},
      // PUBLISH.
      {"30 04 00 03 61 62", "topic runs past the end of PUBLISH"},
      {"32 04 00 01 61 00", "packet id runs past the end of PUBLISH"},
      {"30 02 00 00", "empty PUBLISH topic"},
      {"30 05 00 03 61 2f 2b", "wildcard in PUBLISH topic"},
      {"30 03 00 01 23", "wildcard in PUBLISH topic"},
      {"30 03 00 01 00", "PUBLISH topic is not valid utf-8"},
      {"30 05 00 03 ed a0 80", "PUBLISH topic is not valid utf-8"},  // a UTF-16 surrogate
      {"30 04 00 02 c0 af", "PUBLISH topic is not valid utf-8"},     // an overlong '/'
      {"32 05 00 01 61 00 00", "packet id 0 on PUBLISH"},
      // Acknowledgements.
      {"40 02 00 00", "packet id 0 on PUBACK"},
      {"b0 02 00 00", "packet id 0 on UNSUBACK"},
      {"50 03 00 01 00", "PUBREC remaining length 3, not 2"},
      {"70 01 00", "PUBCOMP remaining length 1, not 2"},
      // SUBSCRIBE, SUBACK, UNSUBSCRIBE.
      {"82 06 00 00 00 01 61 00", "packet id 0 on SUBSCRIBE"},
      {"82 02 00 01", "SUBSCRIBE without a filter"},
      {"82 06 00 01 00 01 61 03", "requested qos 0x3 in SUBSCRIBE"},
      {"82 06 00 01 00 01 61 41", "requested qos 0x41 in SUBSCRIBE"},
      {"82 05 00 01 00 05 61", "filter runs past the end of SUBSCRIBE"},
      {"82 05 00 01 00 01 61", "requested qos runs past the end of SUBSCRIBE"},
      {"82 08 00 01 00 03 23 2f 61 00", "'#' before the last level of SUBSCRIBE filter"},
      {"82 07 00 01 00 02 2b 61 00", "wildcard inside a level of SUBSCRIBE filter"},
      {"90 03 00 00 00", "packet id 0 on SUBACK"},
      {"90 03 00 01 03", "return code 0x3 in SUBACK"},
      {"90 02 00 01", "SUBACK without a return code"},
      {"a2 05 00 00 00 01 61", "packet id 0 on UNSUBSCRIBE"},
      {"a2 02 00 01", "UNSUBSCRIBE without a filter"},
      {"a2 04 00 01 00 00", "empty UNSUBSCRIBE filter"},
      {"a2 05 00 01 00 02 61", "filter runs past the end of UNSUBSCRIBE"},
      // Packets without a body.
      {"d0 01 00", "PINGRESP remaining length 1, not 0"},
      {"e0 02 00 00", "DISCONNECT remaining length 2, not 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    Packet decoded;
    // Decode runs the header and the body checks together, as a reader would.
    EXPECT_EQ(Decode(Bytes(c.hex), decoded).text(), c.error);
  }
}

TEST(CodecTest, DecodersRecheckTheHeaderTheyAreHanded) {
  uint16_t packetId = 0;
  // Decoders are given hand-built headers of type, flags, remaining length and header size, and
  // must not trust that a header reader checked them.
  EXPECT_EQ(DecodeAck(FixedHeader{PacketType::connect, 0, 2, 2}, Bytes("00 01"), packetId).text(),
            "unexpected CONNECT");
  EXPECT_EQ(DecodeAck(FixedHeader{PacketType::puback, 3, 2, 2}, Bytes("00 01"), packetId).text(),
            "reserved flags 0x3 on PUBACK");
  PublishView publish;
  // 0b1000 is the dup flag, which a QoS 0 PUBLISH may not carry.
  EXPECT_EQ(DecodePublish(FixedHeader{PacketType::publish, 0b1000, 3, 2}, Bytes("00 01 61"), publish).text(),
            "dup flag on a qos 0 PUBLISH");
  // A remaining length of 5 against a 3-byte body shows the decoder compares the two rather than
  // trusting either.
  EXPECT_EQ(DecodePublish(FixedHeader{PacketType::publish, 0, 5, 2}, Bytes("00 01 61"), publish).text(),
            "PUBLISH body of 3 bytes for remaining length 5");
}

TEST(CodecTest, EncodersRefuseWhatTheyCannotWriteAndAppendNothing) {
  // 65536 is one more than the 65535 that a two-byte string length can hold.
  const std::string tooLong(65536, 'a');
  // One byte more than a packet can hold; the encoder refuses it before it
  // reads a byte, so the memory is left unwritten.
  const auto huge = std::make_unique_for_overwrite<char[]>(kMaxRemainingLength);
  PublishView tooLarge = Publish("t", 0, 0);
  // Topic "t" takes 3 bytes, so this payload makes the remaining length kMaxRemainingLength - 2 +
  // 3 = kMaxRemainingLength + 1.
  tooLarge.payload = std::string_view(huge.get(), kMaxRemainingLength - 2);
  PublishView duplicateQos0 = Publish("t", 0, 0);
  // dup on QoS 0 is refused by the encoder just as the decoder refuses it.
  duplicateQos0.dup = true;
  const struct {
    const char* name;
    Packet packet;
    // true expects std::length_error, for sizes past the format's limits; false expects
    // std::invalid_argument, for values the format forbids.
    bool lengthError;
  } cases[] = {
      {"topic over 65535 bytes", Publish(tooLong, 0, 0), true},
      {"packet over the largest remaining length", tooLarge, true},
      {"client id over 65535 bytes", Changed([&](Connect& c) { c.clientId = tooLong; }), true},
      {"will message over 65535 bytes", Changed([&](Connect& c) {
         c.will = Will{"w", tooLong, 1, false};
       }),
       true},
      {"user name over 65535 bytes", Changed([&](Connect& c) { c.userName = tooLong; }), true},
      {"filter over 65535 bytes", Subscribe{1, {{tooLong, 0}}}, true},
      {"filter to leave over 65535 bytes", Unsubscribe{1, {tooLong}}, true},
      {"PUBLISH QoS 3", Publish("t", 3, 1), false},
      {"PUBLISH QoS 1 with packet id 0", Publish("t", 1, 0), false},
      {"PUBLISH QoS 0 marked duplicate", duplicateQos0, false},
      {"PUBLISH to a wildcard", Publish("a/+", 0, 0), false},
      {"CONNECT at level 5", Changed([](Connect& c) { c.protocolLevel = 5; }), false},
      {"CONNECT with will QoS 3", Changed([](Connect& c) {
         // A will QoS of 3 is an invalid value, not a size, so this row expects invalid_argument.
         c.will = Will{"w", "", 3, false};
       }),
       false},
      {"CONNECT 3.1.1 with a password alone", Changed([](Connect& c) { c.password = "p"; }), false},
      {"CONNACK with a session on a refusal", Connack{true, 5}, false},
      {"ack of a CONNECT", Ack{PacketType::connect, 1}, false},
      {"PUBACK with packet id 0", Ack{PacketType::puback, 0}, false},
      {"SUBSCRIBE without a filter", Subscribe{1, {}}, false},
      {"SUBSCRIBE at QoS 3", Subscribe{1, {{"a", 3}}}, false},
      {"SUBSCRIBE to an invalid filter", Subscribe{1, {{"a#", 0}}}, false},
      {"SUBACK with code 3", Suback{1, {3}}, false},
      {"UNSUBSCRIBE without a filter", Unsubscribe{1, {}}, false},
      {"PUBLISH without a body", Empty{PacketType::publish}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // out starts non-empty, so an encoder that wrote some bytes before throwing would show up in
    // the check below.
    std::string out = "before";
    if (c.lengthError) {
      EXPECT_THROW(Append(out, c.packet), std::length_error);
    } else {
      EXPECT_THROW(Append(out, c.packet), std::invalid_argument);
    }
    EXPECT_EQ(out, "before");
  }
}

TEST(CodecTest, StringsOf65535BytesStillFit) {
  // 65535 is the largest string a two-byte length prefix holds, so every string field must still
  // encode and decode at this size.
  const std::string longest(65535, 'a');
  const Packet packets[] = {
      Changed([&](Connect& c) { c.clientId = longest; }),
      Changed([&](Connect& c) {
        c.will = Will{"w", longest, 1, false};
      }),
      PublishView{.topic = longest, .payload = longest},
      Subscribe{1, {{longest, 0}}},
      Unsubscribe{1, {longest}},
  };
  for (const Packet& packet : packets) {
    const std::string bytes = Encode(packet);
    Packet decoded;
    const Error error = Decode(bytes, decoded);
    ASSERT_FALSE(error) << error.text();
    EXPECT_TRUE(Describe(decoded) == Describe(packet));  // not EXPECT_EQ: a failure would print 64 KiB twice
  }
}

// MarkDuplicate edits encoded bytes in place: a QoS 1 or QoS 2 PUBLISH gains the dup flag, while
// QoS 0 PUBLISH and other packets are left unchanged.
TEST(CodecTest, MarkDuplicateSetsDupOnlyOnPublishOfQos1And2) {
  const struct {
    Packet packet;
    const char* marked;
  } cases[] = {
      {Publish("a", 1, 1), "3a 05 00 01 61 00 01"},
      {Publish("a", 2, 1), "3c 05 00 01 61 00 01"},
      {Publish("a", 0, 0), "30 03 00 01 61"},  // QoS 0 may not carry it
      {Ack{PacketType::pubrel, 1}, "62 02 00 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.packet));
    std::string bytes = Encode(c.packet);
    MarkDuplicate(bytes);
    EXPECT_EQ(Hex(bytes), c.marked);
    Packet decoded;
    // The marked bytes must still decode, so marking never makes a packet invalid.
    EXPECT_FALSE(Decode(bytes, decoded));
  }
}

// '+' matches exactly one level, which may be empty, and '#' matches its parent level and
// everything below it. Topics starting with '$' are not matched by a leading wildcard, and
// comparison is case-sensitive. A filter or topic that is not valid gives false, not an error.
TEST(CodecTest, TopicMatchesTheStandardsExamples) {
  const struct {
    const char* filter;
    const char* topic;
    bool matches;
  } cases[] = {
      {"sport/tennis/player1/#", "sport/tennis/player1", true},
      {"sport/tennis/player1/#", "sport/tennis/player1/ranking", true},
      {"sport/tennis/player1/#", "sport/tennis/player1/score/wimbledon", true},
      {"sport/#", "sport", true},
      {"+/tennis/#", "sport/tennis", true},
      {"#", "sport/tennis", true},
      {"sport/tennis/+", "sport/tennis/player1", true},
      {"sport/tennis/+", "sport/tennis/player1/ranking", false},
      {"sport/+/player1", "sport/tennis/player1", true},
      {"sport/+", "sport", false},
      {"sport/+", "sport/", true},
      {"+/+", "/finance", true},
      {"/+", "/finance", true},
      {"+", "/finance", false},
      {"sport/tennis", "sport/tennis", true},
      {"sport/tennis", "sport/tennis/", false},
      {"sport", "sport/tennis", false},
      {"sport/tennis/player1", "sport/tennis", false},
      {"ACCOUNTS", "Accounts", false},
      {"#", "$SYS/x", false},
      {"+/monitor/Clients", "$SYS/monitor/Clients", false},
      {"$SYS/#", "$SYS/monitor/Clients", true},
      {"$SYS/monitor/+", "$SYS/monitor/Clients", true},
      {"sport/tennis#", "sport/tennis", false},  // not a filter
      {"sport/+", "sport/+", false},             // not a topic name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TopicMatches(c.filter, c.topic), c.matches) << c.filter << " on " << c.topic;
  }
}

// A filter may use '+' and '#' only as whole levels, with '#' last; a topic name may use neither.
// Both must be non-empty, at most 65535 bytes, and valid UTF-8 without NUL.
TEST(CodecTest, ValidFilterAndValidTopicName) {
  const struct {
    std::string text;
    bool filter;
    bool topicName;
  } cases[] = {
      {"sport/tennis", true, true},
      {"/", true, true},
      {"$SYS/x", true, true},
      {"\xc3\xa9/\xe2\x82\xac/\xf0\x9f\x98\x80", true, true},
      {std::string(65535, 'a'), true, true},
      {"#", true, false},
      {"+", true, false},
      {"sport/tennis/#", true, false},
      {"+/tennis/#", true, false},
      {"sport/+/player1", true, false},
      {"", false, false},
      {std::string(65536, 'a'), false, false},
      {"sport/tennis#", false, false},
      {"sport/tennis/#/ranking", false, false},
      {"#/", false, false},
      {"sport+", false, false},
      {"sport/+tennis", false, false},
      {std::string("a\0b", 3), false, false},
      {"\xff", false, false},
      {"\xe2\x82", false, false},          // cut short
      {"\xed\xa0\x80", false, false},      // a UTF-16 surrogate
      {"\xf4\x90\x80\x80", false, false},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    // Only the first 32 bytes are quoted, so the 65535-byte rows do not flood the trace.
    SCOPED_TRACE(Quote(c.text.substr(0, 32)));
    EXPECT_EQ(ValidFilter(c.text), c.filter);
    EXPECT_EQ(ValidTopicName(c.text), c.topicName);
  }
}

}  // namespace
}  // namespace adapter::mqtt::codec
