// libmosquitto opens a socket pair with every client to wake its own network
// loop, and writes a byte into it for every packet it queues: a system call
// per packet that nobody reads when the event loop drives the library. While
// a library client is made under this guard, this program's socketpair()
// refuses, and the client goes without the pair (the library allows for
// that: it then only skips those wake-ups).
#pragma once

namespace adapter::mqtt {

class WithoutWakePair {
 public:
  WithoutWakePair();
  ~WithoutWakePair();
  WithoutWakePair(const WithoutWakePair&) = delete;
  WithoutWakePair& operator=(const WithoutWakePair&) = delete;
};

}  // namespace adapter::mqtt
