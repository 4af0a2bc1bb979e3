// A new libmosquitto client for a program that drives the library from its
// own event loop.
#pragma once

struct mosquitto;

namespace adapter::mqtt {

// mosquitto_new, without the socket pair the library opens for its own
// network thread: no one reads it here, yet the library writes a byte into
// it with every packet it queues, one system call per message for nothing.
// Made while the process may open no descriptor, the client goes without it
// (the library allows for that). Only done while the calling thread is the
// process's only one, so no other thread can miss a descriptor meanwhile;
// otherwise, or when the limit cannot be changed, the pair is made as usual.
mosquitto* NewLibraryClient(const char* clientId, bool cleanSession, void* userData);

}  // namespace adapter::mqtt
