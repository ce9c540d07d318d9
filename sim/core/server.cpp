#include "server.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

Server::Server(std::shared_ptr<Instrument> instrument) : inst_(std::move(instrument)) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

Server::~Server() {
  stop();
  for (int fd : {wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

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
  int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    ::freeaddrinfo(res);
    return fail(std::string("socket: ") + std::strerror(errno));
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, res->ai_addr, res->ai_addrlen) != 0 || ::listen(fd, 16) != 0) {
    int err = errno;
    ::freeaddrinfo(res);
    ::close(fd);
    return fail("cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(err));
  }
  ::freeaddrinfo(res);
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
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
  int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) return fail(std::string("posix_openpt: ") + std::strerror(errno));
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
  pty_keep_ = keep;
  // The master is a client that never goes.
  auto c = std::make_unique<Client>();
  c->fd = m;
  c->id = next_id_++;
  c->socket = false;
  std::lock_guard lock(m_);
  clients_.push_back(std::move(c));
  return name;
}

void Server::set_output_limit(std::size_t bytes, int stall_ms) {
  output_limit_ = bytes;
  stall_ms_ = stall_ms;
}
void Server::set_clear_on_connect(bool on) { clear_on_connect_ = on; }
void Server::set_on_demand(bool on) { on_demand_ = on; }

void Server::start() {
  stop_ = false;
  thread_ = std::thread([this] { run(); });
}

void Server::stop() {
  stop_ = true;
  wake();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(m_);
  for (auto& c : clients_) ::close(c->fd);
  clients_.clear();
  owner_ = 0;
  for (int* fd : {&listen_fd_, &pty_keep_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  cv_.notify_all();
}

void Server::run() {
  while (!stop_) serve_once(-1);
}

void Server::wake() {
  if (wake_[1] < 0) return;
  char c = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
}

void Server::close_client(std::size_t k, const char* why) {
  Client& c = *clients_[k];
  if (why) std::fprintf(stderr, "sim_server: client %d %s: dropped\n", c.id, why);
  if (owner_ == c.id) owner_ = 0;
  ::close(c.fd);
  clients_.erase(clients_.begin() + static_cast<long>(k));
  // What the client left half said or unread is forgotten.
  if (clear_on_connect_ && inst_->connected()) inst_->clear(port_);
  cv_.notify_all();
}

Server::Client* Server::first_client() { return clients_.empty() ? nullptr : clients_.front().get(); }

void Server::accept_client() {
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  if (!inst_->connected()) {
    ::close(fd);
    return;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  auto c = std::make_unique<Client>();
  c->fd = fd;
  c->id = next_id_++;
  clients_.push_back(std::move(c));
  if (clear_on_connect_) inst_->clear(port_);
  cv_.notify_all();
}

// The client's bytes as the stand-in hears them: on GPIB and USB whole messages or parts of them,
// END on a message's last byte in place of its line feed; elsewhere lines.
void Server::split(Client& c, std::string_view bytes) {
  std::vector<Piece> pieces;
  if (framed()) {
    for (platform::visa::Chunk& ch : c.in_framer.feed(bytes)) {
      Piece p{std::move(ch.bytes), ch.end, ch.end};
      if (p.end && !p.bytes.empty() && p.bytes.back() == '\n') p.bytes.pop_back();
      if (!p.bytes.empty() || p.end) pieces.push_back(std::move(p));
    }
  } else {
    // A line at a time, so that a client's output is weighed after each.
    std::size_t k = 0;
    while (k < bytes.size()) {
      const std::size_t nl = bytes.find('\n', k);
      const std::size_t stop = nl == std::string_view::npos ? bytes.size() : nl + 1;
      pieces.push_back(Piece{std::string(bytes.substr(k, stop - k)), false, nl != std::string_view::npos});
      k = stop;
    }
  }
  for (Piece& p : pieces) {
    c.held_bytes += p.bytes.size();
    c.held.push_back(std::move(p));
  }
}

bool Server::deliver(Client& c, Piece p) {
  if (p.end && p.bytes.empty()) {
    // A line feed alone: an empty message, which a stand-in does not hear.
    if (owner_ == c.id) owner_ = 0;
    return true;
  }
  const WriteStatus st = inst_->write(port_, p.bytes, p.end);
  if (st == WriteStatus::disconnected || !inst_->connected()) return false;
  if (st == WriteStatus::failed) c.refused = true;
  owner_ = p.complete ? 0 : c.id;
  if (!on_demand_) pump(c);
  return true;
}

// Whether a held piece of the client may go to the stand-in now: no other client is in the middle
// of a message, and its own output does not pile up (a client past the bound goes at the flush).
bool Server::may_deliver(const Client& c) const {
  return !c.held.empty() && (owner_ == 0 || owner_ == c.id) && c.out.size() - c.out_off <= output_limit_;
}

// One round: each client's next held piece, so that a client with much to say takes its turn
// with the others.
void Server::deliver_round() {
  std::vector<int> ids;
  for (const auto& c : clients_) ids.push_back(c->id);
  for (int id : ids) {
    std::size_t k = 0;
    while (k < clients_.size() && clients_[k]->id != id) ++k;
    if (k == clients_.size() || !may_deliver(*clients_[k])) continue;
    Client& c = *clients_[k];
    Piece p = std::move(c.held.front());
    c.held.pop_front();
    c.held_bytes -= p.bytes.size();
    if (!deliver(c, std::move(p))) close_client(k, nullptr);
  }
}

bool Server::has_work() const {
  for (const auto& c : clients_)
    if (may_deliver(*c)) return true;
  return false;
}

void Server::queue(Client& c, Output o) {
  if (framed()) {
    bool whole = false;
    for (const platform::visa::Chunk& ch : c.out_framer.feed(o.bytes)) whole = ch.end;
    if (o.end && !whole) {
      // END becomes a line feed; whatever the framing made of the output, the message is over.
      o.bytes += '\n';
      c.out_framer.reset();
    }
  }
  c.out.append(o.bytes);
  c.queued += o.bytes.size();
}

void Server::pump(Client& c) {
  while (auto o = inst_->read(port_)) queue(c, std::move(*o));
}

Server::Sent Server::flush(Client& c) {
  const auto now = std::chrono::steady_clock::now();
  if (c.out_off == c.out.size()) c.last_taken = now;
  while (c.out_off < c.out.size()) {
    const char* p = c.out.data() + c.out_off;
    const std::size_t left = c.out.size() - c.out_off;
    ssize_t n = c.socket ? ::send(c.fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT) : ::write(c.fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return Sent::gone;
    }
    c.out_off += static_cast<std::size_t>(n);
    c.last_taken = now;
  }
  if (c.out_off == c.out.size()) {
    c.out.clear();
    c.out_off = 0;
  } else if (c.out_off > (std::size_t{1} << 20)) {
    c.out.erase(0, c.out_off);
    c.out_off = 0;
  }
  // Past the bound, a client that takes nothing for a while goes; one that reads keeps it coming.
  const bool piled = c.out.size() - c.out_off > output_limit_ && now - c.last_taken > std::chrono::milliseconds(stall_ms_);
  return piled ? Sent::piled_up : Sent::ok;
}

bool Server::read_client(Client& c) {
  char tmp[65536];
  const ssize_t n = ::read(c.fd, tmp, sizeof tmp);
  if (n == 0) return !c.socket;  // a pseudo-terminal with nobody on its serial side
  if (n < 0) return errno == EAGAIN || errno == EINTR || (!c.socket && errno == EIO);
  if (c.socket) {
    int one = 1;
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  }
  split(c, std::string_view(tmp, static_cast<std::size_t>(n)));
  c.taken += static_cast<std::uint64_t>(n);
  return true;
}

void Server::serve_once(int timeout_ms) {
  std::vector<pollfd> fds;
  std::vector<int> ids;
  bool busy = false;   // held pieces wait: no sleeping in poll
  bool piled = false;  // a client's output is past its bound
  {
    std::lock_guard lock(m_);
    fds.push_back({wake_[0], POLLIN, 0});
    if (listen_fd_ >= 0) fds.push_back({listen_fd_, POLLIN, 0});
    for (auto& c : clients_) {
      // A client's input is read while what it said before is mostly heard.
      const short in = c->held_bytes < kHeldBytes ? POLLIN : 0;
      fds.push_back({c->fd, static_cast<short>(in | (c->out.size() > c->out_off ? POLLOUT : 0)), 0});
      ids.push_back(c->id);
    }
    busy = has_work();
    for (const auto& c : clients_) piled = piled || c->out.size() - c->out_off > output_limit_;
  }
  // A client past its output's bound is looked at again in a while, to drop it if it still reads nothing.
  const int r = ::poll(fds.data(), fds.size(), busy ? 0 : piled ? stall_ms_ : timeout_ms);
  if (r < 0 || stop_) return;
  std::lock_guard lock(m_);
  if (fds[0].revents & POLLIN) {
    char tmp[256];
    while (::read(wake_[0], tmp, sizeof tmp) > 0) {
    }
  }
  const std::size_t first = listen_fd_ >= 0 ? 2 : 1;
  if (first == 2 && (fds[1].revents & POLLIN)) accept_client();
  auto index_of = [&](int id) {
    std::size_t k = 0;
    while (k < clients_.size() && clients_[k]->id != id) ++k;
    return k;
  };
  for (std::size_t j = first; j < fds.size(); ++j) {
    if (!(fds[j].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const std::size_t k = index_of(ids[j - first]);
    if (k < clients_.size() && !read_client(*clients_[k])) close_client(k, nullptr);
  }
  deliver_round();
  // What the stand-in answered goes out; a client that lets it pile up goes.
  for (std::size_t k = clients_.size(); k-- > 0;) {
    Client& c = *clients_[k];
    if (c.out.size() == c.out_off) continue;
    const Sent sent = flush(c);
    if (sent == Sent::ok) continue;
    const std::size_t waiting = c.out.size() - c.out_off;
    if (!c.socket) {
      // Nobody reads the pseudo-terminal: its output goes, the terminal stays.
      if (sent == Sent::piled_up)
        std::fprintf(stderr, "sim_server: nobody reads the pseudo-terminal: %zu bytes of output dropped\n", waiting);
      c.out.clear();
      c.out_off = 0;
      continue;
    }
    char why[96];
    std::snprintf(why, sizeof why, "does not read its output (%zu bytes waiting)", waiting);
    close_client(k, sent == Sent::piled_up ? why : nullptr);
  }
  cv_.notify_all();
}

// --- one client in this process

bool Server::wait_client(int timeout_ms) {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !clients_.empty(); });
}

bool Server::wait_taken(std::uint64_t bytes, int timeout_ms) {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    const Client* c = clients_.empty() ? nullptr : clients_.front().get();
    return !c || (c->taken >= bytes && c->held.empty());
  }) && !clients_.empty();
}

std::size_t Server::send_next() {
  std::lock_guard lock(m_);
  Client* c = first_client();
  if (!c) return 0;
  auto o = inst_->read(port_);
  if (!o) return 0;
  const std::uint64_t before = c->queued;
  queue(*c, std::move(*o));
  flush(*c);
  wake();  // the rest goes when the socket takes it
  return static_cast<std::size_t>(c->queued - before);
}

void Server::drop_outputs() {
  std::lock_guard lock(m_);
  while (inst_->read(port_)) {
  }
  Client* c = first_client();
  if (c && c->out_off == 0 && !c->out.empty()) {
    c->queued -= c->out.size();
    c->out.clear();
    c->out_framer.reset();
  }
}

std::uint64_t Server::bytes_queued() const {
  std::lock_guard lock(m_);
  return clients_.empty() ? 0 : clients_.front()->queued;
}

bool Server::take_refusal() {
  std::lock_guard lock(m_);
  Client* c = first_client();
  if (!c || !c->refused) return false;
  c->refused = false;
  return true;
}

bool Server::client_open() const {
  std::lock_guard lock(m_);
  return !clients_.empty();
}

void Server::device_clear() {
  std::lock_guard lock(m_);
  for (auto& c : clients_) {
    c->in_framer.reset();
    c->out_framer.reset();
    c->held.clear();
    c->held_bytes = 0;
    c->queued -= c->out.size() - c->out_off;  // what never went out
    c->out.clear();
    c->out_off = 0;
  }
  owner_ = 0;
  inst_->clear(port_);
}

void Server::remote(int mode) {
  std::lock_guard lock(m_);
  inst_->remote(mode);
}

void Server::interface_clear() {
  std::lock_guard lock(m_);
  inst_->interface_clear();
}

}  // namespace sim
