/*
 * Simulates a Dooya curtain motor. Both answer and apply first check that the frame carries this
 * address and a valid CRC, then either act on a command or report one byte of state. No timer
 * drives the motion: every public entry point calls advance, which moves position_ toward target_
 * at kPercentPerSecond for the time since last_, so each result reflects the caller's now.
 */
#include "gateway-sim/dooya_curtain.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "gateway-sim/modbus_frame.h"

namespace gateway_sim {
namespace {

constexpr uint8_t kStartByte = 0x55;
constexpr uint8_t kRead = 0x01;
constexpr uint8_t kCommand = 0x03;
constexpr uint8_t kPositionData = 0x02;
constexpr uint8_t kRunStateData = 0x05;
constexpr uint8_t kOpen = 0x01;
constexpr uint8_t kClose = 0x02;
constexpr uint8_t kStop = 0x03;
constexpr uint8_t kGoTo = 0x04;
constexpr int kFullyOpen = 100;

}  // namespace

// Position and target are clamped to 0..100 and start equal, so the motor starts at rest.
DooyaCurtain::DooyaCurtain(uint16_t address, int position, TimePoint start)
    : address_(address),
      position_(std::clamp(position, 0, kFullyOpen)),
      target_(std::clamp(position, 0, kFullyOpen)),
      last_(start) {}

bool DooyaCurtain::forMe(const Bytes& frame) const {
  // The address is sent high byte first in bytes 1 and 2. Seven bytes is the shortest frame
  // handled, which is a simple command.
  return frame.size() >= 7 && frame[0] == kStartByte && (frame[1] << 8 | frame[2]) == address_ &&
         modbus::HasValidCRC(frame);
}

void DooyaCurtain::advance(TimePoint now) {
  // A now at or before last_ moves nothing and keeps last_ from going back.
  if (now <= last_) return;
  const double travelled = kPercentPerSecond * std::chrono::duration<double>(now - last_).count();
  // When the remaining gap fits in this step, the motor snaps onto the target instead of
  // overshooting it. For example, 2.5 s at 10 %/s starting from 40 toward 100 travels 25 and ends
  // at 65.
  if (std::abs(target_ - position_) <= travelled) {
    position_ = target_;
  } else {
    position_ += target_ > position_ ? travelled : -travelled;
  }
  last_ = now;
}

int DooyaCurtain::position(TimePoint now) {
  advance(now);
  return static_cast<int>(std::lround(position_));
}

uint8_t DooyaCurtain::runState(TimePoint now) {
  advance(now);
  if (position_ == target_) return kStopped;
  return target_ > position_ ? kOpening : kClosing;
}

std::optional<uint8_t> DooyaCurtain::readValue(uint8_t dataAddress, TimePoint now) {
  if (dataAddress == kPositionData) return static_cast<uint8_t>(position(now));
  if (dataAddress == kRunStateData) return runState(now);
  return std::nullopt;
}

std::optional<Answer> DooyaCurtain::answer(const Bytes& frame, TimePoint now) {
  if (!forMe(frame)) return std::nullopt;
  if (frame[3] == kCommand) {
    if (!apply(frame, now)) return std::nullopt;
    return Answer{frame, true};
  }
  // A read is exactly eight bytes, with the data address in byte 4 and a length of one in byte 5.
  if (frame[3] != kRead || frame.size() != 8 || frame[5] != 1) return std::nullopt;
  auto value = readValue(frame[4], now);
  if (!value) return std::nullopt;
  // The reply is the start byte, the same address, the read function, a count of one data byte,
  // the value, then the CRC.
  Bytes reply{kStartByte, frame[1], frame[2], kRead, 0x01, *value};
  modbus::AppendCRC(reply);
  return Answer{std::move(reply), false};
}

bool DooyaCurtain::apply(const Bytes& frame, TimePoint now) {
  if (!forMe(frame) || frame[3] != kCommand) return false;
  const uint8_t command = frame[4];
  const bool simple = frame.size() == 7 && (command == kOpen || command == kClose || command == kStop);
  const bool goTo = frame.size() == 8 && command == kGoTo && frame[5] <= kFullyOpen;
  if (!simple && !goTo) return false;
  // Moving first settles the travel so far under the old target before the new one takes effect.
  advance(now);
  if (command == kOpen) target_ = kFullyOpen;
  if (command == kClose) target_ = 0;
  if (command == kStop) {
    // Setting the target to the rounded position makes the two equal, so runState reports stopped
    // at once.
    position_ = std::round(position_);
    target_ = static_cast<int>(position_);
  }
  if (command == kGoTo) target_ = frame[5];
  return true;
}

std::string DooyaCurtain::describe(TimePoint now) {
  const uint8_t state = runState(now);
  const int at = position(now);
  if (state == kStopped) return fmt::format("{}% open", at);
  return fmt::format("{}% open, {} to {}%", at, state == kOpening ? "opening" : "closing", target_);
}

}  // namespace gateway_sim
