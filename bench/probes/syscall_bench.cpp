// What the system calls of the query path cost on this machine, in process:
// the adapter's loop makes about a dozen for every query
// (bench/reports/findings.md counts them).
//
// Over a TCP connection on the loopback, as the adapter's to the broker
// (TCP_NODELAY, non-blocking):
//   EpollWaitNothingReady  epoll_wait with no time-out and nothing ready: the
//                          look at the sockets between two turns of the loop;
//   RecvNothingThere       a read that finds the socket empty (EAGAIN);
//   SendOnePacket/N        one packet of N bytes in one sendmsg (4: a PUBACK,
//                          177: a query frame); on the loopback the kernel
//                          also takes it in on the other side;
//   SendQueryPacketsApart  the PUBACK, two status reports and the frame of one
//                          query in four sendmsg calls, as the loop writes them;
//   SendQueryPacketsTogether  the same bytes in one gather sendmsg.
// The receiving side is drained outside the timed part.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::to_string(errno));
}

// A connected TCP pair on 127.0.0.1, both ends non-blocking.
class LoopbackPair {
 public:
  LoopbackPair() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    Check(listener >= 0, "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Check(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
    Check(listen(listener, 1) == 0, "listen");
    socklen_t length = sizeof address;
    Check(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0, "getsockname");
    sender_ = socket(AF_INET, SOCK_STREAM, 0);
    Check(connect(sender_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "connect");
    receiver_ = accept(listener, nullptr, nullptr);
    Check(receiver_ >= 0, "accept");
    close(listener);
    const int on = 1;
    setsockopt(sender_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(receiver_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    for (int fd : {sender_, receiver_}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  ~LoopbackPair() {
    close(sender_);
    close(receiver_);
  }
  LoopbackPair(const LoopbackPair&) = delete;
  LoopbackPair& operator=(const LoopbackPair&) = delete;

  int sender() const { return sender_; }
  // Reads whatever has arrived.
  void drain() {
    static std::array<char, 1 << 17> buffer;
    while (recv(receiver_, buffer.data(), buffer.size(), 0) > 0) {
    }
  }

 private:
  int sender_ = -1;
  int receiver_ = -1;
};

void EpollWaitNothingReady(benchmark::State& state) {
  LoopbackPair pair;
  const int epoll = epoll_create1(0);
  epoll_event registration{};
  registration.events = EPOLLIN | EPOLLET;
  epoll_ctl(epoll, EPOLL_CTL_ADD, pair.sender(), &registration);
  std::array<epoll_event, 128> events;
  for (auto _ : state) benchmark::DoNotOptimize(epoll_wait(epoll, events.data(), events.size(), 0));
  close(epoll);
}
BENCHMARK(EpollWaitNothingReady);

void RecvNothingThere(benchmark::State& state) {
  LoopbackPair pair;
  static std::array<char, 1 << 17> buffer;
  for (auto _ : state) benchmark::DoNotOptimize(recv(pair.sender(), buffer.data(), buffer.size(), 0));
}
BENCHMARK(RecvNothingThere);

// Sends `packets` per iteration, `together` in one gather call or one call each.
void SendPackets(benchmark::State& state, const std::vector<size_t>& sizes, bool together) {
  LoopbackPair pair;
  std::vector<std::string> packets;
  std::vector<iovec> vectors;
  for (size_t size : sizes) packets.emplace_back(size, 'x');
  for (std::string& packet : packets) vectors.push_back(iovec{packet.data(), packet.size()});
  long sent = 0;
  for (auto _ : state) {
    if (together) {
      msghdr message{};
      message.msg_iov = vectors.data();
      message.msg_iovlen = vectors.size();
      benchmark::DoNotOptimize(sendmsg(pair.sender(), &message, MSG_NOSIGNAL));
    } else {
      for (iovec& vector : vectors) {
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        benchmark::DoNotOptimize(sendmsg(pair.sender(), &message, MSG_NOSIGNAL));
      }
    }
    if (++sent % 256 == 0) {
      state.PauseTiming();
      pair.drain();
      state.ResumeTiming();
    }
  }
}

void SendOnePacket(benchmark::State& state) { SendPackets(state, {static_cast<size_t>(state.range(0))}, true); }
BENCHMARK(SendOnePacket)->Arg(4)->Arg(177);

// A query's packets as the loop writes them: PUBACK, status report, online report, frame.
const std::vector<size_t> kQueryPackets{4, 152, 92, 177};
void SendQueryPacketsApart(benchmark::State& state) { SendPackets(state, kQueryPackets, false); }
BENCHMARK(SendQueryPacketsApart);
void SendQueryPacketsTogether(benchmark::State& state) { SendPackets(state, kQueryPackets, true); }
BENCHMARK(SendQueryPacketsTogether);

}  // namespace

BENCHMARK_MAIN();
