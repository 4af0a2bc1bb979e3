/*
 * Runs the built adapter as a child process and reads back what it wrote. AdapterProcess adds its
 * two secrets to the caller's environment, puts the binary path before the caller's arguments, and
 * hands both to ChildProcess along with the log file. linesWith and waitForLines re-read that
 * whole file on every call and keep the lines that contain given substrings. RunToEnd stands
 * apart: it spawns a program with the inherited environment minus IOT_ADAPTER_ variables, sends
 * its output to a temporary file, and returns its exit status and output once it ends or is killed
 * at a deadline.
 */
#include "e2e/adapter_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

// The inherited environment, walked by RunToEnd.
extern char** environ;

namespace e2e {
namespace {

// A file that cannot be opened gives an empty string, because the insertion copies no characters.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// Parts may appear in any order and may overlap; an empty parts list matches every line.
bool HasAll(const std::string& line, const std::vector<std::string>& parts) {
  for (const auto& part : parts) {
    if (line.find(part) == std::string::npos) return false;
  }
  return true;
}

// The pointers point into texts, so texts must outlive the array and must not be resized. The
// final nullptr ends the list, as posix_spawn requires.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

AdapterProcess::AdapterProcess(std::string mqttPassword, std::string signKey, std::string logFile)
    : mqttPassword_(std::move(mqttPassword)), signKey_(std::move(signKey)), logFile_(std::move(logFile)) {}

void AdapterProcess::start(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment) {
  std::vector<std::string> argv{IOT_ADAPTER_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // std::map::insert leaves existing keys alone, so a caller's entry for any of these names wins
  // over the constructor's value.
  std::map<std::string, std::string> settings = environment;
  settings.insert({{"IOT_ADAPTER_MQTT_PASSWORD", mqttPassword_},
                   {"IOT_ADAPTER_SIGN_KEY", signKey_},
                   {"IOT_ADAPTER_MQTT_PASSWORD_FILE", ""},
                   {"IOT_ADAPTER_SIGN_KEY_FILE", ""}});
  process_.start(argv, logFile_, settings);
}

std::string AdapterProcess::log() const { return ReadFile(logFile_); }

// Counts cover every line written since start, so callers count first and then wait for that count
// plus one.
std::vector<std::string> AdapterProcess::linesWith(const std::vector<std::string>& parts) const {
  std::vector<std::string> lines;
  std::istringstream text(log());
  for (std::string line; std::getline(text, line);) {
    if (HasAll(line, parts)) lines.push_back(line);
  }
  return lines;
}

// The count is checked before the deadline, so with a zero timeout it still succeeds if the lines
// are already there. It polls every 20 ms.
bool AdapterProcess::waitForLines(const std::vector<std::string>& parts, size_t count,
                                  std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (linesWith(parts).size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

Finished RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                  std::chrono::milliseconds timeout) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // rfind with position 0 is a prefix test; only the caller's environment entries can supply
    // IOT_ADAPTER_ settings.
    if (std::string(*entry).rfind("IOT_ADAPTER_", 0) != 0) env.emplace_back(*entry);
  }
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<std::string> args = argv;

  // mkstemp rewrites the XXXXXX in place, so outputPath then names the created file, which is read
  // and unlinked below.
  char outputPath[] = "/tmp/e2e_run_XXXXXX";
  const int output = mkstemp(outputPath);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // stdout and stderr share one descriptor, so their text interleaves in the order it was written.
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, args[0].c_str(), &actions, nullptr, Pointers(args).data(), Pointers(env).data());
  posix_spawn_file_actions_destroy(&actions);
  close(output);

  Finished finished;
  if (spawned == 0) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    // WNOHANG returns 0 while the child still runs. On timeout the child is killed and reaped, and
    // status -1 marks this case.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        status = -1;
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    // Only a normal exit sets exitStatus. A signal death, a timeout or a failed spawn leaves it at
    // -1.
    if (status != -1 && WIFEXITED(status)) finished.exitStatus = WEXITSTATUS(status);
  }
  finished.output = ReadFile(outputPath);
  unlink(outputPath);
  return finished;
}

}  // namespace e2e
