// The library's socket read in blocks, and clients made without a wake pair.
#include "adapter/lib/mqtt/socket_reads.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "adapter/lib/mqtt/wake_pair.h"

namespace adapter::mqtt {
namespace {

class SocketPair {
 public:
  // The reading end is non-blocking, so a read on an empty socket returns -1 with EAGAIN instead
  // of waiting.
  SocketPair() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends_), 0);
    ::fcntl(ends_[0], F_SETFL, O_NONBLOCK);
  }
  ~SocketPair() {
    // Drops whatever the library still holds for this descriptor before closing it, so a later
    // socket given the same number starts empty.
    socket_reads::Unbuffer(ends_[0]);
    ::close(ends_[0]);
    if (ends_[1] >= 0) ::close(ends_[1]);
  }
  int reader() const { return ends_[0]; }
  void send(const std::string& bytes) { ASSERT_EQ(::write(ends_[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void hangUp() {
    ::close(ends_[1]);
    // Marks the end as closed so the destructor does not close it a second time.
    ends_[1] = -1;
  }
  std::string take(size_t count) {
    std::string bytes(count, '\0');
    const ssize_t got = ::read(ends_[0], bytes.data(), count);
    // A failed read (-1) and the end of the stream (0) both give an empty string.
    bytes.resize(got > 0 ? size_t(got) : 0);
    return bytes;
  }

 private:
  int ends_[2] = {-1, -1};
};

TEST(SocketReads, AWatchedSocketIsReadInOneGoAndServedAsAskedUntilItIsEmpty) {
  SocketPair pair;
  pair.send("0123456789");
  // Watching starts after all ten bytes are waiting, so the first read takes them as one block.
  socket_reads::Buffer(pair.reader());
  EXPECT_EQ(pair.take(1), "0");
  EXPECT_EQ(socket_reads::Buffered(pair.reader()), 9u) << "the rest came with the first read";
  EXPECT_EQ(pair.take(2), "12");
  pair.send("ab");  // stays in the socket until the block is used up
  // Asking for 100 bytes returns only what the block still holds; the "ab" sent meanwhile is not
  // added to it.
  EXPECT_EQ(pair.take(100), "3456789");
  char byte = 0;
  errno = 0;
  EXPECT_EQ(::read(pair.reader(), &byte, 1), -1) << "the first read found the socket empty: no second look";
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(pair.take(100), "ab") << "the read after that asks the socket again";
  errno = 0;
  EXPECT_EQ(::read(pair.reader(), &byte, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  errno = 0;
  EXPECT_EQ(::read(pair.reader(), &byte, 1), -1) << "an empty socket answers for itself";
  EXPECT_EQ(errno, EAGAIN);
  pair.hangUp();
  EXPECT_EQ(::read(pair.reader(), &byte, 1), 0) << "the end of the stream reaches the caller";
}

TEST(SocketReads, BytesOfASocketNoLongerWatchedAreDropped) {
  SocketPair pair;
  pair.send("abc");
  socket_reads::Buffer(pair.reader());
  EXPECT_EQ(pair.take(1), "a");
  // Unwatching discards the block's remaining "bc", so the next read reaches the socket and finds
  // only "d".
  socket_reads::Unbuffer(pair.reader());
  EXPECT_EQ(socket_reads::Buffered(pair.reader()), 0u);
  pair.send("d");
  EXPECT_EQ(pair.take(10), "d");
}

TEST(SocketReads, OtherSocketsAndOtherThreadsReadAsUsual) {
  SocketPair watched;
  SocketPair other;
  socket_reads::Buffer(watched.reader());
  other.send("xyz");
  EXPECT_EQ(other.take(1), "x");
  EXPECT_EQ(socket_reads::Buffered(other.reader()), 0u);
  watched.send("123");
  std::string fromAnotherThread;
  // A read on another thread goes straight to the socket, so no block is kept for the watched
  // socket.
  std::thread([&] { fromAnotherThread = watched.take(1); }).join();
  EXPECT_EQ(fromAnotherThread, "1");
  EXPECT_EQ(socket_reads::Buffered(watched.reader()), 0u);
}

TEST(WakePair, SocketPairsAreRefusedOnlyWhileAClientIsMade) {
  int ends[2];
  {
    // While the guard is alive, socketpair fails with EMFILE; once it goes out of scope the call
    // works again.
    const WithoutWakePair guard;
    errno = 0;
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), -1);
    EXPECT_EQ(errno, EMFILE);
  }
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace
}  // namespace adapter::mqtt
