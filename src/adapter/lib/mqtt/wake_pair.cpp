#include "adapter/lib/mqtt/wake_pair.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace adapter::mqtt {
namespace {

thread_local bool refusing = false;

}  // namespace

WithoutWakePair::WithoutWakePair() { refusing = true; }
WithoutWakePair::~WithoutWakePair() { refusing = false; }

}  // namespace adapter::mqtt

// Takes the place of the C library's socketpair() for the whole program.
extern "C" int socketpair(int domain, int type, int protocol, int pair[2]) {
  if (adapter::mqtt::refusing) {
    errno = EMFILE;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_socketpair, domain, type, protocol, pair));
}
