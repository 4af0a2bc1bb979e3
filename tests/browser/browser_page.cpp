/*
 * Drives a child process running the browser script over two pipes, one JSON object per line each
 * way. The constructor forks and waits for a first ready line. eval, waitFor, screenshot and
 * resize each send one request through command, which writes the line and reads exactly one answer
 * line, keeping any extra bytes in buffered_ for the next call. The destructor closes the request
 * pipe and reaps the child, killing it if it has not exited within about five seconds.
 */
#include "browser/browser_page.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace browser_test {

BrowserPage::BrowserPage(const std::string& url, int width, int height) {
  int toChild[2];
  int fromChild[2];
  // O_CLOEXEC keeps every pipe end out of the exec'd script except the two duplicated onto stdin
  // and stdout, because dup2 does not copy the flag to the new descriptor.
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  // In the child, a failed exec ends it with status 127, so it never returns into the test's code.
  if (pid_ == 0) {
    ::dup2(toChild[0], STDIN_FILENO);
    ::dup2(fromChild[1], STDOUT_FILENO);
    const std::string w = std::to_string(width);
    const std::string h = std::to_string(height);
    // Debian's python3, not whatever python3 comes first on the path.
    ::execl("/usr/bin/python3", "python3", BROWSER_SCRIPT, url.c_str(), w.c_str(), h.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  toBrowser_ = toChild[1];
  fromBrowser_ = fromChild[0];
  // A null request sends nothing and only reads, so this waits up to 60 s for the script's first
  // line.
  const nlohmann::json ready = command(nullptr, 60s);
  if (ready.value("value", "") != "ready") throw std::runtime_error("the browser did not start: " + ready.dump());
}

BrowserPage::~BrowserPage() {
  ::close(toBrowser_);  // browser.py ends with its input, and ends chromium
  // Polls up to 50 times, 100 ms apart, for the child to exit by itself. The kill succeeds only
  // while the process is not yet reaped, and the blocking waitpid then reaps it.
  for (int i = 0; i < 50 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) ::usleep(100'000);
  if (::kill(pid_, SIGKILL) == 0) ::waitpid(pid_, nullptr, 0);
  ::close(fromBrowser_);
}

nlohmann::json BrowserPage::command(const nlohmann::json& request, std::chrono::seconds timeout) {
  if (!request.is_null()) {
    const std::string line = request.dump() + "\n";
    if (::write(toBrowser_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("the browser is gone");
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t end;
  // Reads until a whole line is buffered. The deadline is fixed once, so several partial reads
  // share one timeout instead of each getting a fresh one.
  while ((end = buffered_.find('\n')) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fromBrowser_, POLLIN, 0};
    // A timeout and a poll failure both throw. A readable pipe that gives zero bytes means the
    // script closed its output.
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      throw std::runtime_error("no answer from the browser to " + request.dump());
    }
    char chunk[65536];
    const ssize_t got = ::read(fromBrowser_, chunk, sizeof chunk);
    if (got <= 0) throw std::runtime_error("the browser ended");
    buffered_.append(chunk, static_cast<size_t>(got));
  }
  const std::string line = buffered_.substr(0, end);
  // The newline is dropped along with the line, and whatever follows stays buffered for the next
  // command.
  buffered_.erase(0, end + 1);
  return nlohmann::json::parse(line);
}

nlohmann::json BrowserPage::eval(const std::string& expression) { return command({{"eval", expression}})["value"]; }

nlohmann::json BrowserPage::waitFor(const std::string& expression, std::chrono::seconds timeout) {
  // The script gets the wait's own timeout, and reading its answer is allowed 30 s more, so an
  // answer sent when the script's timeout runs out still arrives.
  return command({{"wait", expression}, {"timeout", timeout.count()}}, timeout + 30s)["value"];
}

void BrowserPage::screenshot(const std::string& file) { command({{"screenshot", file}}); }

void BrowserPage::resize(int width, int height) { command({{"size", {width, height}}}); }

}  // namespace browser_test
