/*
 * Creates a libmosquitto client with the process's open-file limit set to zero for the moment of
 * creation, but only when /proc shows the calling thread is the process's only thread. When that
 * check fails, the limit cannot be read or lowered, or creation under the lowered limit yields
 * null, the client is made under the usual limit.
 */
#include "adapter/lib/mqtt/library_client.h"

#include <dirent.h>
#include <sys/resource.h>

#include <mosquitto.h>

#include <cstring>

namespace adapter::mqtt {
namespace {

// Whether /proc/self/task lists this thread alone.
bool OnlyThread() {
  DIR* tasks = ::opendir("/proc/self/task");
  // An unreadable directory counts as not alone, so the limit is left alone.
  if (tasks == nullptr) return false;
  int threads = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    // Every entry except "." and ".." names one thread.
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++threads;
  }
  ::closedir(tasks);
  return threads == 1;
}

}  // namespace

mosquitto* NewLibraryClient(const char* clientId, bool cleanSession, void* userData) {
  rlimit usual{};
  // The current limit is read first so it can be put back exactly.
  if (!OnlyThread() || ::getrlimit(RLIMIT_NOFILE, &usual) != 0) {
    return mosquitto_new(clientId, cleanSession, userData);
  }
  rlimit none = usual;
  none.rlim_cur = 0;
  if (::setrlimit(RLIMIT_NOFILE, &none) != 0) return mosquitto_new(clientId, cleanSession, userData);
  mosquitto* client = mosquitto_new(clientId, cleanSession, userData);
  ::setrlimit(RLIMIT_NOFILE, &usual);
  // A null from the attempt with no descriptors is not final: one more attempt runs under the
  // restored limit.
  return client != nullptr ? client : mosquitto_new(clientId, cleanSession, userData);
}

}  // namespace adapter::mqtt
