/*
 * Checks that NewLibraryClient, when its process runs a single thread, creates a mosquitto client
 * that opens no descriptors, while plain mosquitto_new opens two, and that with another thread
 * running it opens the same two. Descriptors are counted by listing /proc/self/fd before and after
 * the client is made. Both tests also check that the RLIMIT_NOFILE soft limit is the same
 * afterwards. SetUp skips a test when /proc/self/task shows more than one thread, because the
 * first case needs the process to be alone.
 */
#include "adapter/lib/mqtt/library_client.h"

#include <dirent.h>
#include <sys/resource.h>

#include <mosquitto.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <thread>

namespace {

// Counts the names in a folder other than "." and ".."; returns -1 when the folder cannot be
// opened.
int CountEntries(const char* folder) {
  DIR* dir = ::opendir(folder);
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  }
  ::closedir(dir);
  return count;
}

// The listing itself opens a descriptor on the folder, but it does so on both counts, so it
// cancels out of any difference.
int OpenDescriptors() { return CountEntries("/proc/self/fd"); }

rlim_t SoftLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

// Descriptors a new client adds, counted while it exists.
template <class Make>
int DescriptorsAdded(Make make) {
  // The difference is taken while the client still exists, before mosquitto_destroy closes what it
  // opened.
  const int before = OpenDescriptors();
  mosquitto* client = make();
  const int added = OpenDescriptors() - before;
  EXPECT_NE(client, nullptr);
  if (client != nullptr) mosquitto_destroy(client);
  return added;
}

class LibraryClient : public ::testing::Test {
 protected:
  void SetUp() override {
    mosquitto_lib_init();
    // Any thread besides the test's own would show as a second entry under /proc/self/task and
    // change which case is being tested.
    if (CountEntries("/proc/self/task") != 1) GTEST_SKIP() << "this test process runs other threads";
  }
  void TearDown() override { mosquitto_lib_cleanup(); }
};

TEST_F(LibraryClient, AloneInItsProcessItOpensNoWakePairAndLeavesTheLimitAsItWas) {
  const auto limit = SoftLimit();
  const int plain = DescriptorsAdded([] { return mosquitto_new("plain", true, nullptr); });
  const int ours = DescriptorsAdded([] { return adapter::mqtt::NewLibraryClient("ours", true, nullptr); });
  EXPECT_EQ(plain, 2);  // the library's own pair
  EXPECT_EQ(ours, 0);
  EXPECT_EQ(SoftLimit(), limit);
}

TEST_F(LibraryClient, WithAnotherThreadRunningTheLimitIsNotTouchedAndThePairIsMade) {
  std::promise<void> release;
  // The thread blocks on the future until release is set, so it is still running while the client
  // is made.
  std::thread other([done = release.get_future()]() mutable { done.wait(); });
  const auto limit = SoftLimit();
  const int ours = DescriptorsAdded([] { return adapter::mqtt::NewLibraryClient("ours", true, nullptr); });
  release.set_value();
  other.join();
  EXPECT_EQ(ours, 2);
  EXPECT_EQ(SoftLimit(), limit);
}

}  // namespace
