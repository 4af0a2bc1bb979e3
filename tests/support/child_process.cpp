#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {
namespace {

// The parent-death signal follows the thread that forked, not the process: so
// every child is forked by one thread that lives as long as the process.
class ForkThread {
 public:
  static ForkThread& instance() {
    static ForkThread* const spawner = new ForkThread();  // never destroyed: its thread runs to the end
    return *spawner;
  }

  pid_t spawn(std::function<pid_t()> fork) {
    std::packaged_task<pid_t()> task(std::move(fork));
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
    return result.get();
  }

 private:
  ForkThread() {
    std::thread([this] { serve(); }).detach();
  }

  void serve() {
    for (;;) {
      std::packaged_task<pid_t()> task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<pid_t()>> tasks_;
};

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    if (extra.count(name) == 0) entries.push_back(std::move(text));
  }
  for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
  return entries;
}

// A test may keep a group of processes in a network namespace of their own
// (support/network_namespace.h) while the spawner's thread stays where it
// began.
constexpr const char* kThreadNetwork = "/proc/thread-self/ns/net";

bool inNetwork(int network) {
  struct stat wanted {
  }, current{};
  return ::fstat(network, &wanted) == 0 && ::stat(kThreadNetwork, &current) == 0 && wanted.st_dev == current.st_dev &&
         wanted.st_ino == current.st_ino;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (pid_ > 0) kill();
}

void ChildProcess::start(const std::vector<std::string>& argv, const std::string& outputFile,
                         const std::map<std::string, std::string>& extraEnv) {
  if (pid_ > 0 && running()) throw std::runtime_error("child process already running: " + argv.at(0));
  std::vector<std::string> args = argv;
  std::vector<std::string> env = environmentWith(extraEnv);
  std::vector<char*> argPointers = pointers(args);
  std::vector<char*> envPointers = pointers(env);
  const pid_t parent = getpid();
  const int network = ::open(kThreadNetwork, O_RDONLY | O_CLOEXEC);
  // Everything the child needs is prepared before the fork: after it, only
  // async-signal-safe calls.
  const pid_t child = ForkThread::instance().spawn([&]() -> pid_t {
    const bool enterNetwork = network >= 0 && !inNetwork(network);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    // A process group of its own: when the test's group is orphaned (its
    // runner started in the background) and one of its processes ends, the
    // kernel continues every stopped process of that group, which would
    // thaw a broker stopped on purpose.
    setpgid(0, 0);
    if (enterNetwork && ::setns(network, CLONE_NEWNET) != 0) _exit(125);
    const int input = open("/dev/null", O_RDONLY);
    const int output = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (input < 0 || output < 0) _exit(126);
    dup2(input, STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    execve(argPointers[0], argPointers.data(), envPointers.data());
    _exit(127);
  });
  if (network >= 0) ::close(network);
  if (child < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  pid_ = child;
  endStatus_.reset();
}

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t result = waitpid(pid_, &status, WNOHANG);
  if (result == 0) return true;
  if (result == pid_) endStatus_ = status;
  pid_ = -1;  // ended and reaped (or not ours any more)
  return false;
}

bool ChildProcess::signal(int signal) {
  if (!running()) return false;
  return ::kill(pid_, signal) == 0;
}

bool ChildProcess::waitExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void ChildProcess::terminate(std::chrono::milliseconds grace) {
  if (!running()) return;
  ::kill(pid_, SIGCONT);
  ::kill(pid_, SIGTERM);
  if (!waitExit(grace)) kill();
}

void ChildProcess::kill() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  waitExit(std::chrono::seconds(30));
}

}  // namespace testing_support
