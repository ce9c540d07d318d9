// A byte stream to a stand-in on a TCP socket.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "ftd2xx_devices.h"

namespace platform::ftd2xx {
namespace {

// Bounds both the connect wait and each wait in send for the socket to take more bytes.
constexpr int kConnectTimeoutMs = 2000;

// Tries each address getaddrinfo returns until one connects. A non-blocking connect returns
// EINPROGRESS; poll then waits up to 2 s for the socket to become writable, and SO_ERROR tells
// whether the connect worked. Returns -1 if no address connected. TCP_NODELAY makes small writes
// go out at once.
int connect_to(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = res; a != nullptr && fd < 0; a = a->ai_next) {
    // Non-blocking, so connect cannot hang past the poll timeout, and send and recv below never
    // block.
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int rc = connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      if (poll(&p, 1, kConnectTimeoutMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
        rc = 0;
    }
    if (rc != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(res);
  if (fd >= 0) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

// up_ is cleared once a send fails, the peer closes or recv fails. After that every send and fetch
// returns FT_IO_ERROR at once.
class TcpLink : public Link {
 public:
  explicit TcpLink(int fd) : fd_(fd) {}
  ~TcpLink() override { close(fd_); }
  TcpLink(const TcpLink&) = delete;
  TcpLink& operator=(const TcpLink&) = delete;

  FT_STATUS send(std::span<const std::uint8_t> bytes) override {
    if (!up_) return FT_IO_ERROR;
    std::size_t done = 0;
    while (done < bytes.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, kConnectTimeoutMs) != 1) return FT_IO_ERROR;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        up_ = false;
        return FT_IO_ERROR;
      }
    }
    return FT_OK;
  }

  FT_STATUS fetch(std::vector<std::uint8_t>& out, double wait_s) override {
    if (!up_) return FT_IO_ERROR;
    // The wait is capped at 10 s and rounded up to whole milliseconds, so 0.0015 s polls for 2 ms;
    // zero or a negative wait polls without waiting.
    int ms = wait_s > 0.0 ? static_cast<int>(std::ceil(std::min(wait_s, 10.0) * 1000.0)) : 0;
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, ms);
    // A poll timeout and a poll error are both reported as FT_OK with nothing read.
    if (r <= 0) return FT_OK;
    std::uint8_t buf[4096];
    // Reads until the socket would block, so one fetch takes everything already received.
    for (;;) {
      ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        out.insert(out.end(), buf, buf + n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return FT_OK;
      up_ = false;  // closed by the stand-in, or failed
      // Bytes read before the close are still delivered as a success; only the next call fails.
      return out.empty() ? FT_IO_ERROR : FT_OK;
    }
  }

  FT_STATUS program(const FT_PROGRAM_DATA&) override { return FT_NOT_SUPPORTED; }

 private:
  int fd_;
  bool up_ = true;
};

}  // namespace

// Lists exactly one entry per target whether or not anything listens; the connection is made only
// when open is called. The key "tcp:host:port" is what stops two handles on one endpoint.
std::vector<Listed> list_tcp(const Target& t) {
  Listed l;
  l.description = t.description;
  l.key = "tcp:" + t.host + ":" + std::to_string(t.port);
  std::string host = t.host;
  int port = t.port;
  l.open = [host, port](FT_STATUS* st) -> std::unique_ptr<Link> {
    int fd = connect_to(host, port);
    if (fd < 0) {
      *st = FT_DEVICE_NOT_OPENED;
      return nullptr;
    }
    *st = FT_OK;
    return std::make_unique<TcpLink>(fd);
  };
  return {std::move(l)};
}

}  // namespace platform::ftd2xx
