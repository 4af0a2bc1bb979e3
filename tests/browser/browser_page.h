// A page open in headless chromium (through browser.py), for a test to look
// at as a person would: JavaScript run in the page, waits for what it shows,
// screenshots.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

namespace browser_test {

using namespace std::chrono_literals;

class BrowserPage {
 public:
  // Opens `url` in a window of `width` x `height`; throws when the browser
  // does not come up.
  BrowserPage(const std::string& url, int width, int height);
  ~BrowserPage();
  BrowserPage(const BrowserPage&) = delete;
  BrowserPage& operator=(const BrowserPage&) = delete;

  // The value of `expression` in the page (null when it throws).
  nlohmann::json eval(const std::string& expression);
  // Waits until `expression` is truthy; its last value either way.
  nlohmann::json waitFor(const std::string& expression, std::chrono::seconds timeout = 20s);
  void screenshot(const std::string& file);
  void resize(int width, int height);

 private:
  nlohmann::json command(const nlohmann::json& request, std::chrono::seconds timeout = 30s);

  pid_t pid_ = -1;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  std::string buffered_;
};

}  // namespace browser_test
