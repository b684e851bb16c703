// A cpp-httplib server on an ephemeral 127.0.0.1 port, for a test's life.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace korvane::testing {

class LocalServer {
 public:
  LocalServer() = default;
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;
  ~LocalServer() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }
  void start() {
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  [[nodiscard]] std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }

  httplib::Server server;
  int port = 0;

 private:
  std::thread thread_;
};

// The address 127.0.0.1:port.
inline sockaddr_in loopbackAddress(int port = 0) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  return addr;
}

// A TCP socket bound to a free port on 127.0.0.1, listening with `backlog`
// unless it is negative. Returns the descriptor and sets `port`.
inline int bindLoopback(int& port, int backlog = -1) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = loopbackAddress();
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (backlog >= 0) listen(fd, backlog);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// A listener on 127.0.0.1 whose accept queue is full and never drained, so
// that a new connection attempt hangs until the client gives up.
class FullListener {
 public:
  FullListener() {
    fd_ = bindLoopback(port, 0);
    sockaddr_in addr = loopbackAddress(port);
    for (int& c : clients_) {
      c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  ~FullListener() {
    for (int c : clients_) close(c);
    close(fd_);
  }
  int port = 0;

 private:
  int fd_ = -1;
  int clients_[3] = {-1, -1, -1};
};

// A TCP port on 127.0.0.1 that nothing listens on.
inline int closedPort() {
  int port = 0;
  close(bindLoopback(port));
  return port;
}

}  // namespace korvane::testing
