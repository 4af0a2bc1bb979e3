// Waiting for the broker's acknowledgement of one operation: the outcome comes
// with the acknowledgement, or with the loss of the connection, whenever the
// loss is handled.
#include "adapter/lib/mqtt/completions.h"

#include <gtest/gtest.h>

#include "support/test_loop.h"

namespace adapter::mqtt {
namespace {

class CompletionsTest : public ::testing::Test {
 protected:
  ~CompletionsTest() override { loop.shutdown(); }

  testing_support::TestLoop loop;
  Completions completions;
  const Error lost{"connection lost"};
};

TEST_F(CompletionsTest, TheAcknowledgementOfItsIdEndsTheWait) {
  auto waiting = loop.start(completions.await([](int* mid) {
    *mid = 7;
    return Error();
  }));
  completions.complete(8, Error("not this one"));
  loop.runUntilIdle();
  EXPECT_FALSE(waiting.ready());
  completions.complete(7, Error());
  loop.runUntilIdle();
  ASSERT_TRUE(waiting.ready());
  EXPECT_FALSE(waiting.get());
}

TEST_F(CompletionsTest, ALossHandledWhileTheOperationStartsEndsTheWait) {
  // Starting the operation writes to the socket; a write that finds the
  // connection cut handles the loss right there, before start returns.
  auto waiting = loop.start(completions.await([&](int* mid) {
    *mid = 7;
    completions.failAll(lost);
    return Error();
  }));
  ASSERT_TRUE(waiting.ready());
  EXPECT_EQ(waiting.get().text(), "connection lost");
}

TEST_F(CompletionsTest, ALossEndsEveryWaitAndAFailedStartIsTheOutcomeAtOnce) {
  auto first = loop.start(completions.await([](int* mid) {
    *mid = 1;
    return Error();
  }));
  auto second = loop.start(completions.await([](int* mid) {
    *mid = 2;
    return Error();
  }));
  auto refused = loop.start(completions.await([](int*) { return Error("refused at once"); }));
  ASSERT_TRUE(refused.ready());
  EXPECT_EQ(refused.get().text(), "refused at once");
  completions.failAll(lost);
  loop.runUntilIdle();
  ASSERT_TRUE(first.ready() && second.ready());
  EXPECT_EQ(first.get().text(), "connection lost");
  EXPECT_EQ(second.get().text(), "connection lost");
}

}  // namespace
}  // namespace adapter::mqtt
