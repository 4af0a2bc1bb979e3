// The drivers log every frame they build; as in the tool, those lines are
// only collected, not written.
#include <gtest/gtest.h>

#include "adapter/lib/log/log.h"

namespace {

class QuietLog : public ::testing::Environment {
 public:
  void SetUp() override { adapter::log::SetStandardError(false); }
  void TearDown() override { adapter::log::SetStandardError(true); }
};

const ::testing::Environment* const kQuietLog = ::testing::AddGlobalTestEnvironment(new QuietLog);

}  // namespace
