/*
 * The constructor binds a kernel-chosen port, opens a wake pipe and starts the serving thread;
 * that thread accepts one connection at a time, reads one request from it, records it, then sends
 * the stored response or waits. Each wait for input also watches the wake pipe, so the destructor
 * can stop the thread from any of them by setting the stop flag and writing one byte. The recorded
 * requests are shared with the test thread under a mutex, which requests() takes before copying
 * them out.
 */
#pragma once

// A one-thread HTTP/1.1 server on 127.0.0.1 for client tests: it records each request (method,
// target, headers in order, body) and answers every one with the same raw bytes, or never
// answers when told to hang. Only loopback is ever bound.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick::test_support {

class LoopbackHttpServer {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };

  // `response` is sent as it is; none makes the server hold each connection unanswered.
  explicit LoopbackHttpServer(std::optional<std::string> response)
      : response_(std::move(response)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname reads it back for url().
    address.sin_port = 0;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    EXPECT_EQ(::pipe2(wake_, O_CLOEXEC), 0);
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackHttpServer() {
    // The written byte is never read, so the wake end stays readable and every later wait_readable
    // returns false too; the thread leaves whichever wait it is in, hang mode included, and join
    // can finish.
    stopping_ = true;
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t connections() const { return connections_; }

  // A complete answer with a Content-Length.
  static std::string answer(int status, std::string_view reason, std::string_view body,
                            std::string_view extra_headers = "") {
    // extra_headers is inserted just before the blank line, so each header in it must end in
    // "\r\n". For example answer(200, "OK", "hi") gives "HTTP/1.1 200 OK\r\nContent-Length:
    // 2\r\nConnection: close\r\n\r\nhi".
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + std::string(extra_headers) + "\r\n" + std::string(body);
  }

 private:
  // Waits for `fd` or the wake pipe; false when stopping.
  bool wait_readable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (!stopping_) {
      // Waits without limit; a failed poll, such as one interrupted by a signal, is simply
      // retried.
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0) continue;
      // The wake end is checked first, so stopping wins even when data is ready as well.
      if (fds[1].revents != 0) return false;
      if (fds[0].revents != 0) return true;
    }
    return false;
  }

  void serve() {
    while (wait_readable(listener_)) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      // Counts accepted connections, including those that end before a full request arrives.
      ++connections_;
      handle(connection);
      ::close(connection);
    }
  }

  void handle(int connection) {
    std::string data;
    std::size_t header_end = std::string::npos;
    std::size_t content_length = 0;
    char buffer[16384];
    while (true) {
      // Done once the head and the declared body are in: with "\r\n\r\n" at index 100 and
      // Content-Length 5, that takes 109 bytes. Bytes beyond are ignored, as only one request is
      // read per connection.
      if (header_end != std::string::npos && data.size() >= header_end + 4 + content_length) break;
      if (!wait_readable(connection)) return;
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      // A peer that closes early leaves the request already recorded by parse with an empty body,
      // or no record at all if its head never completed.
      if (got <= 0) return;
      data.append(buffer, static_cast<std::size_t>(got));
      if (header_end == std::string::npos) {
        header_end = data.find("\r\n\r\n");
        if (header_end != std::string::npos) content_length = parse(data.substr(0, header_end));
      }
    }
    {
      std::lock_guard lock(mutex_);
      // back() is this connection's request, just pushed by parse; only this thread appends.
      requests_.back().body = data.substr(header_end + 4, content_length);
    }
    if (!response_) {
      // Hang mode holds the connection open until the destructor writes to the wake pipe.
      wait_readable(wake_[0]);
      return;
    }
    std::string_view rest = *response_;
    while (!rest.empty()) {
      // Sends may be partial, so the rest is sent again; MSG_NOSIGNAL turns a closed peer into an
      // error instead of SIGPIPE.
      const ssize_t sent = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    ::shutdown(connection, SHUT_WR);
    // Lets the client read everything before the connection closes.
    while (wait_readable(connection) && ::recv(connection, buffer, sizeof buffer, 0) > 0) {
    }
  }

  // Records the request line and headers; answers the declared body length.
  std::size_t parse(const std::string& head) {
    Request request;
    std::size_t content_length = 0;
    std::size_t line_start = 0;
    bool first = true;
    // The last line runs to the end of head; stepping two past it ends the loop.
    while (line_start <= head.size()) {
      std::size_t line_end = head.find("\r\n", line_start);
      if (line_end == std::string::npos) line_end = head.size();
      const std::string line = head.substr(line_start, line_end - line_start);
      if (first) {
        const std::size_t space = line.find(' ');
        request.method = line.substr(0, space);
        // The request line is split at its first and last space, so "GET /a?b HTTP/1.1" gives
        // method "GET" and target "/a?b".
        request.target = line.substr(space + 1, line.rfind(' ') - space - 1);
        first = false;
      } else if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "content-length") content_length = std::stoul(value);
        request.headers.emplace_back(std::move(name), std::move(value));
      }
      line_start = line_end + 2;
    }
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    return content_length;
  }

  std::optional<std::string> response_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace tarnwick::test_support
