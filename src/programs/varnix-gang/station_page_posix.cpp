#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "programs/varnix-gang/station_page.h"
#include "programs/varnix-gang/station_page_assets.h"

namespace gang {
namespace {

using namespace std::chrono_literals;

// A client that stops reading, or never ends its request, is dropped after
// these; it only ever holds a thread of the page's own.
constexpr time_t client_timeout_seconds = 5;
constexpr std::size_t request_limit = 4096;
constexpr std::size_t requests_per_connection = 20;
// A stream with nothing new says so now and then, so that a connection
// that died is found and its thread freed.
constexpr auto keep_alive_every = 10s;
// How long the end waits for the streams to take the last state.
constexpr auto last_state_limit = 1s;
// The page's threads: every stream, and a few for the page and /state.
constexpr std::size_t page_threads = station_page_streams + 4;

constexpr const char* content_policy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

class HttpStationPage : public StationPage {
 public:
  bool listen(const ServeAddress& address, std::string& error) {
    routes();
    errno = 0;
    port_ = address.port == 0
                ? server_.bind_to_any_port(address.host)
                : (server_.bind_to_port(address.host, address.port) ? address.port : -1);
    if (port_ <= 0) {
      const int code = errno;
      error = "cannot serve the station page on " + address.host + ":" +
              std::to_string(address.port) +
              (code != 0 ? std::string(": ") + std::strerror(code) : std::string());
      return false;
    }
    thread_ = std::thread([this] {
      server_.listen_after_bind();
      listen_ended_ = true;
    });
    // A stop that comes before the loop runs would be lost, and the loop
    // would never end: the page is open once the loop is.
    while (!server_.is_running() && !listen_ended_) std::this_thread::sleep_for(1ms);
    return true;
  }

  ~HttpStationPage() override {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    // Each stream is given the last state before it ends: the page keeps
    // the station's final verdicts after the gang has ended.
    for (auto waited = 0ms; streams_.load() > 0 && waited < last_state_limit; waited += 10ms)
      std::this_thread::sleep_for(10ms);
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  void show(const StationView& view) override {
    std::string state = station_state_json(view);
    {
      const std::lock_guard lock(mutex_);
      if (state == state_) return;
      state_ = std::move(state);
      ++version_;
    }
    changed_.notify_all();
  }

  int port() const override { return port_; }

 private:
  void routes() {
    server_.new_task_queue = [] { return new httplib::ThreadPool(page_threads); };
    // The library's default shares the port with any other listener
    // (SO_REUSEPORT): a second station on the same port must be refused,
    // not handed half of the clients.
    server_.set_socket_options([](socket_t socket) {
      const int yes = 1;
      ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server_.set_read_timeout(client_timeout_seconds, 0);
    server_.set_write_timeout(client_timeout_seconds, 0);
    server_.set_keep_alive_timeout(client_timeout_seconds);
    server_.set_keep_alive_max_count(requests_per_connection);
    server_.set_payload_max_length(request_limit);
    server_.set_default_headers({{"Content-Security-Policy", content_policy},
                                 {"X-Content-Type-Options", "nosniff"},
                                 {"Referrer-Policy", "no-referrer"},
                                 {"Cache-Control", "no-store"}});
    // The page is read-only: nothing but GET (and HEAD) is answered.
    server_.set_pre_routing_handler(
        [](const httplib::Request& request, httplib::Response& response) {
          if (request.method == "GET" || request.method == "HEAD")
            return httplib::Server::HandlerResponse::Unhandled;
          response.status = 405;
          response.set_header("Allow", "GET, HEAD");
          return httplib::Server::HandlerResponse::Handled;
        });
    file("/", station_page_html(), "text/html; charset=utf-8");
    file("/page.css", station_page_css(), "text/css; charset=utf-8");
    file("/page.js", station_page_js(), "text/javascript; charset=utf-8");
    server_.Get("/state", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(current(), "application/json; charset=utf-8");
    });
    server_.Get("/events",
                [this](const httplib::Request&, httplib::Response& response) { stream(response); });
  }

  void file(const char* path, std::string_view text, const char* type) {
    server_.Get(path, [text, type](const httplib::Request&, httplib::Response& response) {
      response.set_content(text.data(), text.size(), type);
    });
  }

  std::string current() {
    const std::lock_guard lock(mutex_);
    return state_.empty() ? "{}" : state_;
  }

  void stream(httplib::Response& response) {
    if (streams_.fetch_add(1) >= station_page_streams) {
      streams_.fetch_sub(1);
      response.status = 503;
      response.set_header("Retry-After", "10");
      return;
    }
    response.set_header("X-Accel-Buffering", "no");
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, sent = std::uint64_t{0}](std::size_t, httplib::DataSink& sink) mutable {
          return next_event(sink, sent);
        },
        [this](bool) { streams_.fetch_sub(1); });
  }

  // One event for the stream: the state when it changed since `sent`, or
  // a comment when nothing changed for a while; false ends the stream.
  bool next_event(httplib::DataSink& sink, std::uint64_t& sent) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, keep_alive_every, [&] { return stopping_ || version_ != sent; });
    if (stopping_ && version_ == sent) return false;
    std::string chunk = version_ != sent ? "data: " + state_ + "\n\n" : std::string(": \n\n");
    sent = version_;
    lock.unlock();
    return sink.write(chunk.data(), chunk.size());
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> streams_{0};
  std::atomic<bool> listen_ended_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string state_;
  std::uint64_t version_ = 0;
  bool stopping_ = false;
};

}  // namespace

std::unique_ptr<StationPage> open_station_page(const ServeAddress& address, std::string& error) {
  auto page = std::make_unique<HttpStationPage>();
  if (!page->listen(address, error)) return nullptr;
  return page;
}

}  // namespace gang
