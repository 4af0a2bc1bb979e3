/*
 * Reads the process's own figures from /proc and writes them as the standard process metric
 * families. ReadProcessFigures parses /proc/self/stat, adds the boot time from /proc/stat, counts
 * the entries of /proc/self/fd and takes the descriptor limit from getrlimit. It gives nothing
 * when the stat name, boot time or descriptor count cannot be had. WriteProcessMetrics then writes
 * one single-sample family per figure.
 */
#include "adapter/lib/metrics/process.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace adapter::metrics {
namespace {

// The boot time, seconds since the epoch: process start times count from it.
std::optional<uint64_t> BootTime() {
  std::ifstream stat("/proc/stat");
  for (std::string line; std::getline(stat, line);) {
    // The line reads "btime <seconds>"; the number starts after that six-character prefix.
    if (line.rfind("btime ", 0) == 0) return std::stoull(line.substr(6));
  }
  return std::nullopt;
}

std::optional<uint64_t> OpenDescriptors() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return std::nullopt;
  uint64_t count = 0;
  // The open listing holds a descriptor of its own, so that entry is left out of the count.
  const std::string own = std::to_string(::dirfd(folder));
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && name != own) ++count;
  }
  ::closedir(folder);
  return count;
}

}  // namespace

std::optional<ProcessFigures> ReadProcessFigures() {
  std::ifstream file("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name, in parentheses, may hold spaces: fields count from after it.
  const size_t nameEnd = stat.rfind(')');
  const auto boot = BootTime();
  const auto open = OpenDescriptors();
  if (nameEnd == std::string::npos || !boot || !open) return std::nullopt;
  // The +2 skips the ')' and the space after it, so the first field read is the state, field 3.
  std::istringstream fields(stat.substr(nameEnd + 2));
  std::string field;
  uint64_t utime = 0, stime = 0, start = 0, vsize = 0, rssPages = 0;
  // Fields 3 to 24 of stat(5); this reads them from the state (3) on.
  for (int number = 3; number <= 24 && fields >> field; ++number) {
    // Field 14 is user time and 15 system time, in clock ticks; 22 is the start time in ticks
    // since boot, 23 the virtual size in bytes, and 24 the resident set in pages.
    if (number == 14) utime = std::stoull(field);
    if (number == 15) stime = std::stoull(field);
    if (number == 22) start = std::stoull(field);
    if (number == 23) vsize = std::stoull(field);
    if (number == 24) rssPages = std::stoull(field);
  }
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  ProcessFigures figures;
  // For example, utime 250 and stime 50 at 100 ticks a second give 3 seconds.
  figures.cpuSeconds = static_cast<double>(utime + stime) / ticks;
  // Pages times the page size: 1000 pages of 4096 bytes give 4096000 bytes.
  figures.residentBytes = rssPages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  figures.virtualBytes = vsize;
  figures.openFds = *open;
  // The soft limit, the one the process is held to, is reported.
  figures.maxFds = files.rlim_cur;
  // Ticks after boot become seconds added to the boot time: boot at 1000000 and start at 500
  // ticks, at 100 a second, give 1000005.
  figures.startTimeSeconds = static_cast<double>(*boot) + static_cast<double>(start) / ticks;
  return figures;
}

void WriteProcessMetrics(Exposition& out, const ProcessFigures& figures) {
  out.single("process_cpu_seconds_total", Type::counter, "Total user and system CPU time spent in seconds.",
             figures.cpuSeconds);
  out.single("process_resident_memory_bytes", Type::gauge, "Resident memory size in bytes.", figures.residentBytes);
  out.single("process_virtual_memory_bytes", Type::gauge, "Virtual memory size in bytes.", figures.virtualBytes);
  out.single("process_open_fds", Type::gauge, "Number of open file descriptors.", figures.openFds);
  out.single("process_max_fds", Type::gauge, "Maximum number of open file descriptors.", figures.maxFds);
  out.single("process_start_time_seconds", Type::gauge, "Start time of the process since unix epoch in seconds.",
             figures.startTimeSeconds);
}

}  // namespace adapter::metrics
