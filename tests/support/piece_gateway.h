#pragma once
// A GPIB-LAN gateway of a test's own on a loopback socket: it answers each line it gets with
// the reply given for it, sent in the pieces given with a pause between them, as a gateway passes
// an instrument's reply on. The pieces are the test's, not the kernel's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class PieceGateway {
 public:
  struct Reply {
    std::string bytes;
    std::vector<std::size_t> cuts;
    std::chrono::microseconds pause{300};
  };
  explicit PieceGateway(std::map<std::string, Reply> replies) : replies_(std::move(replies)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 1);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PieceGateway() {
    ::shutdown(listen_, SHUT_RDWR);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  // The lines it got.
  std::vector<std::string> heard() {
    std::lock_guard lock(m_);
    return heard_;
  }

 private:
  void serve() {
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    fd_ = fd;
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string in;
    char b[4096];
    while (true) {
      const ssize_t n = ::recv(fd_, b, sizeof b, 0);
      if (n <= 0) return;
      in.append(b, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = in.find('\n')) != std::string::npos;) {
        const std::string line = in.substr(0, nl);
        in.erase(0, nl + 1);
        {
          std::lock_guard lock(m_);
          heard_.push_back(line);
        }
        auto it = replies_.find(line);
        if (it == replies_.end()) continue;
        const Reply& r = it->second;
        std::size_t from = 0;
        for (std::size_t k = 0; k <= r.cuts.size(); ++k) {
          const std::size_t to = k < r.cuts.size() ? r.cuts[k] : r.bytes.size();
          ::send(fd_, r.bytes.data() + from, to - from, MSG_NOSIGNAL);
          from = to;
          if (k < r.cuts.size()) std::this_thread::sleep_for(r.pause);
        }
      }
    }
  }
  std::map<std::string, Reply> replies_;
  int listen_ = -1, port_ = 0;
  std::atomic<int> fd_{-1};
  std::thread thread_;
  std::mutex m_;
  std::vector<std::string> heard_;
};

}  // namespace test_support
