/*
 * Drives a Chromium through its DevTools pipe, with JSON messages that each end in a zero byte.
 * The order of use is start, open, evaluate: start launches the browser and checks that it
 * answers, and open makes a tab and stores the session id that calls into the page carry. call
 * sends a numbered request and reads until the answer with that number comes. Events that arrive
 * meanwhile go to note, which keeps what the page said, so they are gathered only while some call
 * is waiting.
 */
#include "tests/support/headless_browser_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace varnix::test {
namespace {

using namespace std::chrono_literals;

// Bounds the wait for one answer, and separately the pauses while a page loads.
constexpr auto answer_limit = 15s;

}  // namespace

std::optional<std::string> HeadlessBrowser::find() {
  // A path given in the environment is taken as it is, without a check that it can run; an empty
  // one counts as not set.
  if (const char* given = std::getenv("VARNIX_CHROMIUM"); given && *given) return given;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    // The last entry has no colon after it, so npos is cut to the length. For "/a:/b" the entries
    // end at 2 and 5, and the next start of 6 is past the length of 5 and ends the loop.
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::filesystem::path candidate =
          std::filesystem::path(dirs.substr(start, end - start)) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    start = end + 1;
  }
  return std::nullopt;
}

HeadlessBrowser::~HeadlessBrowser() {
  // Only a real child may be signalled: kill with 0 or -1 would reach a whole group or every
  // process it may signal. The wait comes before the profile is removed, as the browser uses that
  // directory while it runs.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {to_browser_, from_browser_}) {
    if (fd >= 0) ::close(fd);
  }
  std::error_code ignored;
  std::filesystem::remove_all(profile_, ignored);
}

bool HeadlessBrowser::start(const std::string& program, std::string& error) {
  int in[2], out[2];
  // Close-on-exec keeps the parent's ends out of the browser. The copies made for 3 and 4 in the
  // child do not carry the flag and so survive the exec.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    error = "cannot make the browser's pipes";
    return false;
  }
  std::filesystem::create_directories(profile_);
  // With --remote-debugging-pipe the browser reads commands on descriptor 3 and writes answers on
  // 4, which the child sets up below.
  std::vector<std::string> args{program,
                                "--headless",
                                "--remote-debugging-pipe",
                                "--disable-gpu",
                                "--disable-quic",
                                "--no-first-run",
                                "--disable-background-networking",
                                "--disable-component-update",
                                "--disable-sync",
                                "--window-size=1920,1080",
                                "--user-data-dir=" + profile_.string()};
  // The browser's sandbox does not start as root; users are not root.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  args.push_back("about:blank");
  pid_ = ::fork();
  if (pid_ == 0) {
    // Above 4 first, so that neither end is where the other must go.
    const int reads = ::fcntl(in[0], F_DUPFD, 10);
    const int writes = ::fcntl(out[1], F_DUPFD, 10);
    ::dup2(reads, 3);
    ::dup2(writes, 4);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // As the parent has closed the child's ends, a browser that exits shows as end of file on
  // from_browser_ rather than as a wait up to the limit.
  to_browser_ = in[1];
  from_browser_ = out[0];
  if (pid_ < 0) {
    error = "cannot start " + program;
    return false;
  }
  // A failed exec is noticed here too: the child is gone, so no answer comes. There is no tab yet,
  // hence a call without a session.
  if (!call("Browser.getVersion", nlohmann::json::object(), false)) {
    error = program + " did not answer on its DevTools pipe";
    return false;
  }
  return true;
}

bool HeadlessBrowser::open(const std::string& url, std::string& error) {
  // The tab starts blank and gets its address last, after the events are switched on, so that what
  // the page says while loading is reported too.
  const auto target = call("Target.createTarget", {{"url", "about:blank"}}, false);
  if (!target) {
    error = "the browser made no tab";
    return false;
  }
  // With flatten, messages for the tab travel on the same pipe and are told apart by their
  // sessionId, which call adds.
  const auto attached = call("Target.attachToTarget",
                             {{"targetId", (*target)["targetId"]}, {"flatten", true}}, false);
  if (!attached) {
    error = "cannot attach to the browser's tab";
    return false;
  }
  session_ = (*attached)["sessionId"].get<std::string>();
  for (const char* domain : {"Runtime.enable", "Log.enable", "Page.enable"}) {
    if (!call(domain, nlohmann::json::object())) {
      error = std::string("the tab refused ") + domain;
      return false;
    }
  }
  if (!call("Page.navigate", {{"url", url}})) {
    error = "the tab did not open " + url;
    return false;
  }
  // Loaded once its document is complete.
  for (auto waited = 0ms; waited < answer_limit; waited += 50ms) {
    // An evaluation that fails counts as not ready yet and is tried again after the pause.
    const auto ready = evaluate("document.readyState");
    if (ready && *ready == "complete") return true;
    std::this_thread::sleep_for(50ms);
  }
  error = url + " did not load";
  return false;
}

std::optional<nlohmann::json> HeadlessBrowser::evaluate(const std::string& expression) {
  const auto result =
      call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
  // Empty means that the call failed or the expression threw. An expression without a value, such
  // as undefined, gives a JSON null instead.
  if (!result || result->contains("exceptionDetails")) return std::nullopt;
  return (*result)["result"].value("value", nlohmann::json());
}

std::optional<nlohmann::json> HeadlessBrowser::call(const std::string& method,
                                                    nlohmann::json params, bool in_page) {
  const int id = next_id_++;
  nlohmann::json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (in_page) message["sessionId"] = session_;
  const std::string text = message.dump() + '\0';
  if (::write(to_browser_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    return std::nullopt;
  // One deadline for the whole call, so a stream of events does not extend it.
  const auto deadline = std::chrono::steady_clock::now() + answer_limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto answer = next_message(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (!answer) return std::nullopt;
    if (!answer->contains("id")) {
      note(*answer);
      continue;
    }
    // An answer to an earlier call that gave up may still arrive; if call 7 timed out, its late
    // answer is dropped while call 8 waits.
    if ((*answer)["id"] != id) continue;
    if (answer->contains("error")) return std::nullopt;
    return (*answer)["result"];
  }
  return std::nullopt;
}

std::optional<nlohmann::json> HeadlessBrowser::next_message(std::chrono::milliseconds limit) {
  for (;;) {
    // One read may bring part of a message or several at once, so pending_ keeps the remainder
    // between calls. From "A", a zero byte and "B", this returns A and leaves B until its own zero
    // byte has come.
    if (const auto end = pending_.find('\0'); end != std::string::npos) {
      const std::string text = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      auto message = nlohmann::json::parse(text, nullptr, false);
      // Text that is not valid JSON is dropped, and the search goes on with what is left in
      // pending_.
      if (!message.is_discarded()) return message;
      continue;
    }
    pollfd watch{from_browser_, POLLIN, 0};
    if (::poll(&watch, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    char buffer[65536];
    const ssize_t got = ::read(from_browser_, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

void HeadlessBrowser::note(const nlohmann::json& event) {
  // Events of other kinds match no branch and leave no trace in said_.
  const std::string method = event.value("method", "");
  const nlohmann::json& params = event.contains("params") ? event["params"] : nlohmann::json();
  if (method == "Runtime.consoleAPICalled") {
    std::string text = params.value("type", "log") + ":";
    for (const auto& arg : params["args"]) text += " " + arg.value("value", arg.dump());
    said_.push_back(text);
  } else if (method == "Runtime.exceptionThrown") {
    said_.push_back("exception: " + params["exceptionDetails"].dump());
  } else if (method == "Log.entryAdded") {
    said_.push_back("log: " + params["entry"].value("text", ""));
  } else if (method == "Page.javascriptDialogOpening") {
    said_.push_back("dialog: " + params.value("message", ""));
  }
}

}  // namespace varnix::test
