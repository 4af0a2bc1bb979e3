#include "adapter/lib/mqtt/socket_reads.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <memory>
#include <vector>

namespace adapter::mqtt::socket_reads {
namespace {

// About what the broker sends in one go under load: dozens of packets.
constexpr size_t kBlockSize = 64 * 1024;

struct Block {
  int fd = -1;
  size_t begin = 0;
  size_t end = 0;
  // The last fill took less than a block: the socket was empty then.
  bool drained = false;
  std::array<char, kBlockSize> bytes;
};

// A connection or two per thread: a list is the quickest lookup.
thread_local std::vector<std::unique_ptr<Block>> blocks;

Block* find(int fd) {
  for (const auto& block : blocks) {
    if (block->fd == fd) return block.get();
  }
  return nullptr;
}

ssize_t readSocket(int fd, void* into, size_t count) { return ::syscall(SYS_read, fd, into, count); }

}  // namespace

void Buffer(int fd) {
  if (fd < 0 || find(fd) != nullptr) return;
  auto block = std::make_unique<Block>();
  block->fd = fd;
  blocks.push_back(std::move(block));
}

void Unbuffer(int fd) {
  std::erase_if(blocks, [fd](const std::unique_ptr<Block>& block) { return block->fd == fd; });
}

size_t Buffered(int fd) {
  const Block* block = find(fd);
  return block != nullptr ? block->end - block->begin : 0;
}

// Served from the block; an empty block is refilled with one read of the
// socket, whose result (end of stream, EAGAIN, an error) is the caller's.
// When the last fill found the socket empty, the read after the block is used
// up reports EAGAIN without asking the kernel: the caller then waits for the
// socket, and that wait reports at once whatever has come meanwhile.
ssize_t Read(int fd, void* into, size_t count) {
  Block* block = find(fd);
  if (block == nullptr) return readSocket(fd, into, count);
  if (block->begin == block->end) {
    if (std::exchange(block->drained, false)) {
      errno = EAGAIN;
      return -1;
    }
    const ssize_t filled = readSocket(fd, block->bytes.data(), block->bytes.size());
    if (filled <= 0) return filled;
    block->begin = 0;
    block->end = static_cast<size_t>(filled);
    block->drained = block->end < block->bytes.size();
  }
  const size_t taken = std::min(count, block->end - block->begin);
  std::memcpy(into, block->bytes.data() + block->begin, taken);
  block->begin += taken;
  return static_cast<ssize_t>(taken);
}

}  // namespace adapter::mqtt::socket_reads

// Takes the place of the C library's read() for the whole program, the MQTT
// library included.
extern "C" ssize_t read(int fd, void* into, size_t count) {
  return adapter::mqtt::socket_reads::Read(fd, into, count);
}
