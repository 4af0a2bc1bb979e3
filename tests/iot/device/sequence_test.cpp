/*
 * Checks the sequence that lends out request indices 1 to 128, each with an answer queue. getSeqID
 * returns index, queue and error; sendToMsgChan fills the queue of an index in use; freeSeqID puts
 * the index at the back of the free list and drops what its queue still holds. Tests read queues
 * directly through Take.
 */
#include "iot/device/sequence.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

using iot::device::sequence;

namespace {

adapter::orvex::TTMsg Answer(uint8_t index, const std::string& frame) {
  adapter::orvex::TTMsg answer;
  answer.ResIndex = index;
  answer.Msg = frame;
  return answer;
}

// The oldest unread answer, taken.
std::optional<adapter::orvex::TTMsg> Take(iot::device::AnswerQueue& queue) {
  if (queue.answers.empty()) return std::nullopt;
  auto answer = queue.answers.front();
  queue.answers.erase(queue.answers.begin());
  return answer;
}

}  // namespace

TEST(Sequence, HandsOutIndicesInOrderAndRecyclesThemAtTheBack) {
  sequence seq;
  for (int expected = 1; expected <= 128; ++expected) {
    // A fresh sequence hands indices out in ascending order.
    auto [index, answers, error] = seq.getSeqID();
    ASSERT_EQ(index, expected);
    ASSERT_TRUE(answers);
    ASSERT_FALSE(error);
  }
  testing_support::LogCapture capture;
  // With all 128 lent, the call gets index 0, no queue, an error and one warning.
  auto [none, noQueue, error] = seq.getSeqID();
  EXPECT_EQ(none, 0);
  EXPECT_FALSE(noQueue);
  EXPECT_EQ(error.text(), "seq id has empty");
  EXPECT_EQ(capture.count(adapter::log::Level::Warn, "too many requests, request queue len:128 has full"), 1);

  seq.freeSeqID(1);
  EXPECT_EQ(std::get<0>(seq.getSeqID()), 1);
  seq.freeSeqID(5);
  seq.freeSeqID(3);
  // Freed indices come back in the order freed, here 5 before 3, not lowest first.
  EXPECT_EQ(std::get<0>(seq.getSeqID()), 5);
  EXPECT_EQ(std::get<0>(seq.getSeqID()), 3);
}

TEST(Sequence, AnswersReachOnlyIndicesInUse) {
  sequence seq;
  auto [index, answers, error] = seq.getSeqID();
  // An answer that arrives before anybody waits stays queued.
  EXPECT_FALSE(seq.sendToMsgChan(index, Answer(index, "first"), "gw1"));
  EXPECT_EQ(Take(*answers)->Msg, "first");

  // 2 is in range but not lent; 0, 129 and 255 lie outside the range.
  for (uint8_t unused : {uint8_t(0), uint8_t(2), uint8_t(129), uint8_t(255)}) {
    EXPECT_EQ(seq.sendToMsgChan(unused, Answer(unused, "x"), "gw1").text(), "can not find seq msg chan");
  }
  EXPECT_EQ(seq.getMsgChan(2).second.text(), "can not find seq msg chan");
  EXPECT_EQ(seq.getMsgChan(index).first, answers);

  // A late answer after the release is refused.
  seq.freeSeqID(index);
  EXPECT_TRUE(seq.sendToMsgChan(index, Answer(index, "late"), "gw1"));
}

TEST(Sequence, AThirdUnreadAnswerIsDroppedWithoutWaiting) {
  sequence seq;
  auto [index, answers, error] = seq.getSeqID();
  testing_support::LogCapture capture;
  EXPECT_FALSE(seq.sendToMsgChan(index, Answer(index, "a"), "gw1"));
  EXPECT_FALSE(seq.sendToMsgChan(index, Answer(index, "b"), "gw1"));
  // A queue keeps at most two unread answers; the third is logged and dropped, yet the call still
  // reports no error.
  EXPECT_FALSE(seq.sendToMsgChan(index, Answer(index, "c"), "gw1"));  // returns at once
  EXPECT_EQ(capture.count("answer queue of res index:1 of dev:gw1 is full, drop answer"), 1);
  EXPECT_EQ(Take(*answers)->Msg, "a");
  EXPECT_EQ(Take(*answers)->Msg, "b");
  EXPECT_FALSE(Take(*answers));
  // Releasing discards what is still unread.
  EXPECT_FALSE(seq.sendToMsgChan(index, Answer(index, "d"), "gw1"));
  seq.freeSeqID(index);
  EXPECT_FALSE(Take(*answers));
}
