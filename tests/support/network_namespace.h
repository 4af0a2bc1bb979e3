// A network namespace of a test's own, with its own loopback up, for a group
// of processes that need the same fixed address as another group (two
// buildings, each with a broker on the adapter's 127.0.0.1:8883).
//
//   testing_support::NetworkNamespace building;
//   {
//     auto inside = building.enter();   // this thread is in it until `inside` ends
//     FaultBed bed;                     // the broker, the adapter, their sockets
//   }
//   int socket = building.openSocket(); // a socket of the namespace, from anywhere
//
// A namespace belongs to the thread: what the entering thread starts while
// inside (children, threads, sockets) stays in the namespace, whatever thread
// it later runs on. It lives as long as the object or anything in it, and
// vanishes with them: no name, no state outside the test.
#pragma once

namespace testing_support {

class NetworkNamespace {
 public:
  // Puts the calling thread back into the namespace it was in before.
  class Scope {
   public:
    explicit Scope(int target);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    int previous_;
  };

  // Throws std::runtime_error where the machine allows no new namespace.
  NetworkNamespace();
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  // Whether this process may make network namespaces.
  static bool Available();

  [[nodiscard]] Scope enter() const { return Scope(descriptor_); }
  // A TCP socket (close-on-exec) in the namespace.
  int openSocket() const;

 private:
  int descriptor_ = -1;
};

}  // namespace testing_support
