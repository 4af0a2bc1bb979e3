/*
 * Tests the parsing of slash-separated topics into application, direction, id and primitive. In
 * every case here GetTopicValue sets exactly one of its value and its error. Each refused topic
 * logs one warning, checked with a LogCapture that lives for a single case. ToString gives a
 * printable form of a parsed value.
 */
#include "adapter/lib/topic/topic.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

using adapter::topic::GetTopicValue;
using adapter::topic::ToString;

struct Parsed {
  std::string topic, app, direction, id, primitive;
};

// The fields depend on the application segment. For iot the primitive stays empty even with a
// fifth segment. For orvex, report maps to output and config or control to input. An unrecognized
// application takes segments two to five as they are. Without the leading slash every field shifts
// one place left.
TEST(GetTopicValue, ParsesEveryKindOfTopic) {
  const std::vector<Parsed> cases = {
      {"/iot/input/gw1", "iot", "input", "gw1", ""},
      {"/iot/input/gw1/IotCtrl", "iot", "input", "gw1", ""},
      {"/iot/output/gw1", "iot", "output", "gw1", ""},
      {"/orvex/device/report/gw1/IotCfg", "orvex", "output", "gw1", "IotCfg"},
      {"/orvex/device/report/gw1", "orvex", "output", "gw1", ""},
      {"/orvex/device/config/gw1/X", "orvex", "input", "gw1", "X"},
      {"/orvex/device/control/gw1/X", "orvex", "input", "gw1", "X"},
      {"/orvex/anything/report/gw1/X", "orvex", "output", "gw1", "X"},
      {"/protocol/x/state/gw1", "protocol", "output", "gw1", ""},
      {"/protocol/x/state/gw1/Y", "protocol", "output", "gw1", ""},
      {"/app/orvex/state/AppStateReport", "app", "", "", "AppStateReport"},
      {"/app/orvex/state", "app", "", "", ""},
      {"/foo/bar/baz/qux", "foo", "bar", "baz", "qux"},
      {"/IOT/input/gw1", "IOT", "input", "gw1", ""},
      {"iot/input/gw1/x", "input", "gw1", "x", ""},
      {"/iot//", "iot", "", "", ""},
  };
  for (const auto& c : cases) {
    auto [value, error] = GetTopicValue(c.topic);
    ASSERT_FALSE(error) << c.topic;
    ASSERT_TRUE(value) << c.topic;
    EXPECT_EQ(value->SrcString(), c.topic);
    EXPECT_EQ(value->AppName, c.app) << c.topic;
    EXPECT_EQ(value->Direction, c.direction) << c.topic;
    EXPECT_EQ(value->ID, c.id) << c.topic;
    EXPECT_EQ(value->Primitive, c.primitive) << c.topic;
  }
}

// Both kinds of refusal return the same error text. Only the warning tells them apart: too few
// segments for the application, or a verb the application does not know.
TEST(GetTopicValue, RefusesShortAndUnknownTopicsWithTheirLogLines) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "[PROTOCOL V3]topic error, must split by '/', topic:"},
      {"/iot/input", "[PROTOCOL V3]topic error, must split by '/', topic:/iot/input"},
      {"/orvex/device/report", "[PROTOCOL V3]topic error, must split by '/', topic:/orvex/device/report"},
      {"/protocol/x/state", "[PROTOCOL V3]topic error, must split by '/', topic:/protocol/x/state"},
      {"/orvex/device/status/gw1/X", "invalid topic :/orvex/device/status/gw1/X"},
      {"/protocol/x/other/gw1", "invalid topic :/protocol/x/other/gw1"},
  };
  for (const auto& [topic, line] : cases) {
    // Made inside the loop so each topic's count starts from zero and exactly one warning is
    // expected per refusal.
    testing_support::LogCapture capture;
    auto [value, error] = GetTopicValue(topic);
    EXPECT_FALSE(value) << topic;
    ASSERT_TRUE(error) << topic;
    EXPECT_EQ(error.text(), "invalid topic");
    EXPECT_EQ(capture.count(adapter::log::Level::Warn, line), 1) << topic;
  }
}

// The five fields are printed between &{ and } separated by spaces, so an empty primitive leaves a
// trailing space before the brace.
TEST(TopicValue, PrintableFormLeavesABlankForAnEmptyPrimitive) {
  auto [value, error] = GetTopicValue("/iot/input/gw1");
  ASSERT_TRUE(value);
  EXPECT_EQ(ToString(*value), "&{/iot/input/gw1 iot input gw1 }");
}
