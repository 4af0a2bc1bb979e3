/*
 * Makes a network namespace by unsharing the calling thread's network, keeping a descriptor to it,
 * and switching the thread straight back. Scope moves a thread in and out with setns, and
 * openSocket uses a short Scope so the socket it makes belongs to the namespace. Available tries
 * the constructor once.
 */
#include "support/network_namespace.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace testing_support {
namespace {

constexpr const char* kThreadNamespace = "/proc/thread-self/ns/net";

[[noreturn]] void fail(const std::string& what) {
  // strerror reads errno, so this must follow the failing call with nothing in between that could
  // change it.
  throw std::runtime_error("network namespace: " + what + ": " + std::strerror(errno));
}

int currentNamespace() {
  const int descriptor = ::open(kThreadNamespace, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) fail("cannot open " + std::string(kThreadNamespace));
  return descriptor;
}

// A new namespace has its loopback down.
bool bringLoopbackUp() {
  const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // The flags are read first so that only IFF_UP is added and the others are kept.
  bool up = ::ioctl(probe, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ::ioctl(probe, SIOCSIFFLAGS, &request) == 0;
  ::close(probe);
  return up;
}

}  // namespace

NetworkNamespace::Scope::Scope(int target) : previous_(currentNamespace()) {
  if (::setns(target, CLONE_NEWNET) != 0) {
    ::close(previous_);
    fail("setns");
  }
}

NetworkNamespace::Scope::~Scope() {
  // Back where the thread came from; failing that, the thread would go on in
  // the wrong network, so nothing may run on.
  if (::setns(previous_, CLONE_NEWNET) != 0) std::terminate();
  ::close(previous_);
}

NetworkNamespace::NetworkNamespace() {
  const int home = currentNamespace();
  if (::unshare(CLONE_NEWNET) != 0) {
    ::close(home);
    fail("unshare");
  }
  descriptor_ = ::open(kThreadNamespace, O_RDONLY | O_CLOEXEC);
  const bool ready = descriptor_ >= 0 && bringLoopbackUp();
  // Saved before setns and close can overwrite it, and restored for fail().
  const int error = errno;
  // The thread goes home in any case (see Scope).
  if (::setns(home, CLONE_NEWNET) != 0) std::terminate();
  ::close(home);
  if (!ready) {
    if (descriptor_ >= 0) ::close(descriptor_);
    errno = error;
    fail("no loopback in the new namespace");
  }
}

NetworkNamespace::~NetworkNamespace() { ::close(descriptor_); }

bool NetworkNamespace::Available() {
  try {
    NetworkNamespace probe;
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

int NetworkNamespace::openSocket() const {
  Scope inside(descriptor_);
  const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) fail("socket");
  return descriptor;
}

}  // namespace testing_support
