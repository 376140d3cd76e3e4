#pragma once
// Headless Chromium for the tests of a served page, driven over its
// DevTools pipe (descriptors 3 and 4): a page opened, script evaluated in
// it, and everything it said on its console, its errors and the policy
// violations it logged, collected. The browser gets a profile folder of its
// own and is ended with the object.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace varnix::test {

class HeadlessBrowser {
 public:
  // The browser to run: $VARNIX_CHROMIUM, or chromium found on PATH.
  static std::optional<std::string> find();

  explicit HeadlessBrowser(std::filesystem::path profile) : profile_(std::move(profile)) {}
  ~HeadlessBrowser();
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

  bool start(const std::string& program, std::string& error);
  // A new tab on `url`, once it has loaded.
  bool open(const std::string& url, std::string& error);
  // The value of `expression` in the page (JSON-able), or nullopt.
  std::optional<nlohmann::json> evaluate(const std::string& expression);
  // Console messages, uncaught exceptions and log entries, as text.
  const std::vector<std::string>& said() const { return said_; }

 private:
  std::optional<nlohmann::json> call(const std::string& method, nlohmann::json params,
                                     bool in_page = true);
  std::optional<nlohmann::json> next_message(std::chrono::milliseconds limit);
  void note(const nlohmann::json& event);

  std::filesystem::path profile_;
  pid_t pid_ = -1;
  int to_browser_ = -1;
  int from_browser_ = -1;
  std::string pending_;
  int next_id_ = 1;
  std::string session_;
  std::vector<std::string> said_;
};

}  // namespace varnix::test
