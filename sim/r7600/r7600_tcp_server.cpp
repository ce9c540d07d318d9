/*
 * Serves a simulated FTDI device to one loopback TCP client at a time, on a background thread. The
 * constructor binds and listens, then starts run(), which accepts each connection and hands it to
 * serve(). serve() passes every chunk it reads to the device's receive() and sends back whatever
 * take_output() then holds, either whole or cut by the PieceCutter into pieces with pauses between
 * them. Every wait (accepting, reading, pausing, sending) lasts at most kPollMs before stop_ is
 * checked again, so stop() can join the thread soon after it is called.
 */
#include "r7600_tcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace sim::r7600 {

namespace {
// Also bounds each sleep slice in pause() and each wait for send room in send_all().
constexpr int kPollMs = 20;  // how often the threads look at the stop flag
// A client that takes none of its replies for this long is dropped, so that it cannot hold the
// server (it serves one client at a time).
constexpr int kStallMs = 5000;
}

// When no pieces are given, cutter_ is built from a default Pieces and never used. On any failure
// below, error_ is set, listen_fd_ stays -1 so ok() is false, and no thread is started.
TcpServer::TcpServer(std::shared_ptr<sim::ftdi::Device> device, int port, const std::optional<sim::Pieces>& pieces)
    : device_(std::move(device)), pieces_(pieces.has_value()), cutter_(pieces.value_or(sim::Pieces{})) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error_ = std::strerror(errno);
    return;
  }
  int one = 1;
  // Lets a restarted server bind again to a port whose old connections are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
    error_ = std::strerror(errno);
    close(fd);
    return;
  }
  // With port 0 the kernel picks the port, so the real one is read back here for port() and
  // target().
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  listen_fd_ = fd;
  // Started last, once listen_fd_ is set, because run() polls that descriptor.
  thread_ = std::thread([this] { run(); });
}

// stop() joins the thread first, so the listening socket is never closed while run() still polls
// it.
TcpServer::~TcpServer() {
  stop();
  if (listen_fd_ >= 0) close(listen_fd_);
}

void TcpServer::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::string TcpServer::target() const {
  return "tcp:127.0.0.1:" + std::to_string(port_) + " \"" + (device_ ? device_->description() : "") + "\"";
}

void TcpServer::run() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, kPollMs) != 1) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The connection is accepted and closed at once, so the client sees it end immediately.
    if (!device_->attached()) {  // unplugged: nothing to talk to
      close(fd);
      continue;
    }
    int one = 1;
    // Disables Nagle's delay, so a reply as short as one acknowledge byte goes out at once.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++connections_;
    // serve() blocks this thread, so a second client waits in the listen backlog until this one
    // ends.
    serve(fd);
    close(fd);
  }
}

void TcpServer::serve(int fd) {
  std::uint8_t buf[4096];
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, kPollMs);
    if (r < 0 && errno != EINTR) return;
    if (r <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    // Asked after every read, so a device that leaves the bus drops the connection at the client's
    // next write.
    if (!device_->attached()) return;  // pulled out: the connection drops
    // Chunks need not hold whole words; the device keeps partial bytes between calls.
    device_->receive({buf, static_cast<std::size_t>(n)});
    std::vector<std::uint8_t> out = device_->take_output();
    if (out.empty()) continue;
    // Whole: one piece.
    const std::vector<sim::PieceCutter::Piece> pieces =
        pieces_ ? cutter_.cut(out.size()) : std::vector<sim::PieceCutter::Piece>{{out.size(), 0}};
    std::size_t at = 0;
    for (const sim::PieceCutter::Piece& piece : pieces) {
      // Each piece is preceded by its pause (0 when sent whole), and at moves past each piece's
      // bytes so the pieces go out in order.
      if (!pause(piece.pause_us) || !send_all(fd, out.data() + at, piece.bytes)) return;
      at += piece.bytes;
    }
  }
}

bool TcpServer::pause(int us) {
  // In slices, so that a stop is not kept waiting.
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
  for (auto now = std::chrono::steady_clock::now(); now < end && !stop_; now = std::chrono::steady_clock::now())
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(kPollMs)));
  return !stop_;
}

bool TcpServer::send_all(int fd, const std::uint8_t* data, std::size_t n) {
  // Never blocks: a client that reads nothing must not keep the server from a stop.
  std::size_t done = 0;
  // Reset whenever the client takes bytes, so kStallMs measures time without progress, not the
  // whole send.
  auto last_taken = std::chrono::steady_clock::now();
  while (done < n && !stop_) {
    // MSG_NOSIGNAL turns a closed peer into an error return rather than a SIGPIPE; MSG_DONTWAIT
    // keeps this one call from blocking.
    ssize_t s = send(fd, data + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (s > 0) {
      done += static_cast<std::size_t>(s);
      last_taken = std::chrono::steady_clock::now();
      continue;
    }
    if (s < 0 && errno == EINTR) continue;
    if (s == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    if (std::chrono::steady_clock::now() - last_taken > std::chrono::milliseconds(kStallMs)) {
      std::fprintf(stderr, "r7600_sim_server: a client that took no reply for %d s was dropped\n", kStallMs / 1000);
      return false;
    }
    pollfd p{fd, POLLOUT, 0};
    // Waits up to kPollMs for room in the socket's send buffer; the result is not needed because
    // the loop simply tries send again.
    poll(&p, 1, kPollMs);
  }
  return done == n;
}

}  // namespace sim::r7600
