#include "server.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {
namespace {

// Retries after EINTR, and after EAGAIN on a full nonblocking descriptor it waits up to 100 ms for
// room; any other error drops the rest of the bytes. MSG_NOSIGNAL keeps a peer that closed from
// raising SIGPIPE.
void send_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    // A pseudo-terminal master is not a socket, so send fails with ENOTSOCK and the bytes go
    // through write instead.
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

Server::Server(std::shared_ptr<Instrument> instrument) : inst_(std::move(instrument)) {
  // If the pipe cannot be made, both ends stay -1, and stop() then skips its wake-up write.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

// stop() joins the thread and closes the served descriptors first; the pipe goes last because
// stop() writes to it.
Server::~Server() {
  stop();
  for (int fd : {wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

// Only the first address getaddrinfo returns is tried; with port 0 the kernel picks a free port,
// which getsockname reads back so the caller can print it.
int Server::listen_tcp(int port, Port as, std::string* error, const std::string& host) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return -1;
  };
  port_ = as;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  if (int g = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res); g != 0)
    return fail("unknown host '" + host + "': " + ::gai_strerror(g));
  // Nonblocking, so accept4 with nothing pending returns at once instead of holding up the loop.
  int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    ::freeaddrinfo(res);
    return fail(std::string("socket: ") + std::strerror(errno));
  }
  // SO_REUSEADDR lets a restarted server bind a port still in TIME_WAIT from an earlier run.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, res->ai_addr, res->ai_addrlen) != 0 || ::listen(fd, 8) != 0) {
    // errno is saved because freeaddrinfo and close may change it.
    int err = errno;
    ::freeaddrinfo(res);
    ::close(fd);
    return fail("cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(err));
  }
  ::freeaddrinfo(res);
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  // The port is read for whichever family the socket got and converted from network byte order.
  int bound = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  listen_fd_ = fd;
  return bound;
}

std::string Server::open_pty(Port as, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return std::string();
  };
  port_ = as;
  // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
  int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) return fail(std::string("posix_openpt: ") + std::strerror(errno));
  // grantpt and unlockpt must both succeed before the serial side can be opened.
  if (::grantpt(m) != 0 || ::unlockpt(m) != 0) {
    ::close(m);
    return fail(std::string("pseudo-terminal: ") + std::strerror(errno));
  }
  char name[128];
  if (::ptsname_r(m, name, sizeof name) != 0) {
    ::close(m);
    return fail("pseudo-terminal has no name");
  }
  int keep = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (keep < 0) {
    ::close(m);
    return fail(std::string("cannot open ") + name + ": " + std::strerror(errno));
  }
  ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
  pty_master_ = m;
  pty_keep_ = keep;
  return name;
}

void Server::start() {
  stop_ = false;
  thread_ = std::thread([this] { run(); });
}

// Setting stop_ and then writing the wake byte makes a poll waiting without a timeout return, so
// run() ends and the join finishes. Only after that are descriptors closed, each reset to -1 so
// the destructor's second stop() closes nothing twice.
void Server::stop() {
  stop_ = true;
  if (wake_[1] >= 0) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  for (int fd : clients_) ::close(fd);
  clients_.clear();
  for (int* fd : {&listen_fd_, &pty_master_, &pty_keep_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

// Each round blocks with no timeout until a descriptor is ready; stop_ is checked between rounds.
void Server::run() {
  while (!stop_) serve_once(-1);
}

// Erasing shifts every later client down by one, which is why serve_once walks clients from the
// last.
void Server::close_client(std::size_t k) {
  ::close(clients_[k]);
  clients_.erase(clients_.begin() + static_cast<long>(k));
}

// Sends the queued replies one after another until the instrument has none left.
void Server::pump(int fd) {
  while (auto o = inst_->read(port_)) send_all(fd, o->bytes);
}

// fds[0] is always the wake pipe, then the listener and the pty master when open, then one entry
// per client in clients_ order; k follows that layout. Example: a listener, no pty and two clients
// give four entries, clients starting at index 2.
void Server::serve_once(int timeout_ms) {
  std::vector<pollfd> fds;
  fds.push_back({wake_[0], POLLIN, 0});
  if (listen_fd_ >= 0) fds.push_back({listen_fd_, POLLIN, 0});
  if (pty_master_ >= 0) fds.push_back({pty_master_, POLLIN, 0});
  for (int c : clients_) fds.push_back({c, POLLIN, 0});
  int r = ::poll(fds.data(), fds.size(), timeout_ms);
  // Nothing is handled on a timeout, a failed poll or a stop request.
  if (r <= 0 || stop_) return;
  std::size_t k = 1;
  if (listen_fd_ >= 0) {
    if (fds[k].revents & POLLIN) {
      int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c >= 0) {
        // While the instrument reports itself disconnected, a new connection is accepted and
        // closed at once.
        if (inst_->connected()) clients_.push_back(c);
        else ::close(c);
      }
    }
    ++k;
  }
  char tmp[4096];
  if (pty_master_ >= 0) {
    if (fds[k].revents & POLLIN) {
      ssize_t n = ::read(pty_master_, tmp, sizeof tmp);
      if (n > 0) {
        inst_->write(port_, std::string_view(tmp, static_cast<std::size_t>(n)), false);
        pump(pty_master_);
      }
    }
    ++k;
  }
  // Clients, last first so closing one keeps the indices of the others.
  std::size_t first = k;
  for (std::size_t j = fds.size(); j-- > first;) {
    // Maps the fds index to clients_: with first 2, j 3 is client 1.
    std::size_t ci = j - first;
    // POLLHUP and POLLERR are read too, so a peer that hung up reads 0 or fails and is closed.
    if (!(fds[j].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n = ::read(clients_[ci], tmp, sizeof tmp);
    // EAGAIN and EINTR are not failures: the client stays and is skipped this round.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      close_client(ci);
      continue;
    }
    if (n < 0) continue;
    WriteStatus st = inst_->write(port_, std::string_view(tmp, static_cast<std::size_t>(n)), false);
    // A write reporting the connection dropped, or an instrument now disconnected, closes this
    // client.
    if (st == WriteStatus::disconnected || !inst_->connected()) {
      close_client(ci);
      continue;
    }
    pump(clients_[ci]);
  }
  // Drain the wake-up pipe.
  if (fds[0].revents & POLLIN) {
    // The pipe is nonblocking, so the loop ends once it is empty.
    while (::read(wake_[0], tmp, sizeof tmp) > 0) {
    }
  }
}

}  // namespace sim
