// libmosquitto reads each packet's fixed header a byte at a time: three reads
// of the socket or more per packet, each a system call. The sockets the loop
// watches for the library are read in blocks instead: this program's read()
// serves them from a buffer and passes every other read through unchanged.
// The buffers belong to the thread that registered them (the loop's). A block
// that was filled short tells the next reader that the socket is empty, which
// saves the read that would only return EAGAIN.
#pragma once

#include <cstddef>

namespace adapter::mqtt::socket_reads {

// From now on, reads of `fd` on this thread are served from blocks.
void Buffer(int fd);
// Ends that; bytes still buffered are dropped with the socket.
void Unbuffer(int fd);
// Bytes of `fd` already read from the socket and not yet taken.
size_t Buffered(int fd);

}  // namespace adapter::mqtt::socket_reads
