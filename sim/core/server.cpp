#include "server.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>

#include "clock.h"
#include "message_scanner.h"
#include "text.h"

namespace sim {
namespace {

using Scanner = platform::visa::MessageScanner;
using Stop = Scanner::Stop;
// Whether a stop ends a message: a late line feed is a message of its own, empty, which a stand-in
// does not hear.
bool ends_message(Stop s) { return s == Stop::end || s == Stop::late_lf; }

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr std::size_t kReadBytes = 65536;                        // one read
constexpr std::size_t kPart = std::size_t{1} << 20;              // a longer message streams in parts of this
constexpr std::size_t kTextBytes = std::size_t{1} << 20;         // a message's text, its blocks aside
constexpr std::size_t kReadAhead = kTextBytes + kPart;           // a client's input read ahead of the stand-in
constexpr std::size_t kCompact = 65536;                          // heard input dropped from the buffer past this
constexpr std::size_t kKeepCapacity = std::size_t{256} << 10;    // an emptied buffer larger than this is freed
constexpr std::size_t kPiece = std::size_t{256} << 10;           // outputs that pile up gather in pieces of this
constexpr auto kAcceptPause = std::chrono::milliseconds(100);    // out of descriptors

// Empties a buffer, giving its memory back when it has grown large.
void release(std::string& s) {
  if (s.capacity() > kKeepCapacity) std::string().swap(s);
  else s.clear();
}

}  // namespace

struct Server::Client {
  Client(bool framed, steady::time_point now) : framing(framed), last_taken(now), since(now) {}
  int fd = -1;
  int id = 0;
  bool socket = true;
  std::string in;            // bytes read that the stand-in has not heard
  std::size_t in_off = 0;    // where they begin
  std::size_t scanned = 0;   // the framing has looked at in[..scanned)
  Scanner framing;           // where its messages end (message_scanner.h)
  std::size_t msg_end = kNone;  // in[in_off..msg_end) is the next message, whole
  bool msg_lf = false;          // it ends with a line feed
  bool streaming = false;       // parts of the message in progress have gone to the stand-in
  bool refusing = false;        // the message in progress is refused: its bytes go as they come
  bool eof = false;             // the client sends nothing more (a half-close)
  bool read_now = false;        // bytes came in this turn
  bool settle = false;          // an "#A" block's open end is to be settled now
  std::deque<std::string> out;  // queued outputs, as the stand-in gave them (no copies as it grows)
  std::size_t out_off = 0;      // what of the first has gone out
  std::size_t out_bytes = 0;    // queued and not gone out
  Scanner out_framing;          // GPIB and USB: whether an output ends its message
  std::string out_tail;         // ... the bytes of the last one past an "#A" block's open end
  PieceCutter cutter;           // pieces: where the next cut falls, and the pauses
  std::size_t piece_left = 0;   // ... bytes before the next cut
  steady::time_point send_at{};  // ... no byte goes out before this
  std::uint64_t taken = 0, queued = 0, queued_at_read = 0;
  bool refused = false;
  steady::time_point last_taken;  // of its output
  steady::time_point since;       // when the message in progress began

  std::size_t pending_in() const { return in.size() - in_off; }
  std::size_t pending_out() const { return out_bytes; }
  void drop_output() {
    out.clear();
    out_off = out_bytes = 0;
  }
  std::size_t held() const { return pending_in() + pending_out(); }
  bool in_progress() const { return streaming || refusing || (pending_in() > 0 && msg_end == kNone); }
};

Server::Server(std::shared_ptr<Instrument> instrument)
    : inst_(std::move(instrument)), rx_(std::make_unique<char[]>(kReadBytes)) {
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
  if (::bind(fd, res->ai_addr, res->ai_addrlen) != 0 || ::listen(fd, 64) != 0) {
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
  auto c = new_client(m, steady::now());
  c->socket = false;
  std::lock_guard lock(m_);
  clients_.push_back(std::move(c));
  return name;
}

void Server::set_limits(const Limits& limits) { limits_ = limits; }
void Server::set_pieces(const Pieces& pieces) {
  pieces_ = pieces;
  pieces_.max_pause_us = std::max(0, pieces.max_pause_us);
  pieces_on_ = true;
}

std::unique_ptr<Server::Client> Server::new_client(int fd, steady::time_point now) {
  auto c = std::make_unique<Client>(framed(), now);
  c->fd = fd;
  c->id = next_id_++;
  c->framing.set_hp_order(inst_->hp_lengths());
  c->out_framing.set_hp_order(inst_->hp_lengths());
  c->cutter = PieceCutter(pieces_, static_cast<std::uint64_t>(c->id));
  return c;
}

// The next piece's size; it goes once its pause is over.
std::size_t Server::next_piece(Client& c) {
  const PieceCutter::Piece p = c.cutter.next();
  c.send_at = steady::now() + std::chrono::microseconds(p.pause_us);
  return p.bytes;
}
void Server::set_clear_on_leave(bool on) { clear_on_leave_ = on; }
void Server::set_on_demand(bool on) { on_demand_ = on; }

std::size_t Server::peak_held() const {
  std::lock_guard lock(m_);
  return peak_held_;
}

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

std::size_t Server::index_of(int id) const {
  std::size_t k = 0;
  while (k < clients_.size() && clients_[k]->id != id) ++k;
  return k;
}

void Server::close_client(std::size_t k, const std::string& why) {
  Client& c = *clients_[k];
  if (!why.empty()) std::fprintf(stderr, "sim_server: client %d %s: dropped\n", c.id, why.c_str());
  if (owner_ == c.id) {
    // The stand-in was hearing its message: what it heard of it is forgotten.
    owner_ = 0;
    if (clear_on_leave_ && inst_->connected()) inst_->clear(port_);
  }
  ::close(c.fd);
  clients_.erase(clients_.begin() + static_cast<long>(k));
  cv_.notify_all();
}

Server::Client* Server::first_client() { return clients_.empty() ? nullptr : clients_.front().get(); }

void Server::accept_clients(steady::time_point now) {
  for (int n = 0; n < 64; ++n) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        accept_again_ = {};  // accepting again: a later shortage is said anew
        accept_failing_ = false;
      }
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The client waits in the backlog; trying again at once would only spin.
        accept_again_ = now + kAcceptPause;
        if (!accept_failing_)
          std::fprintf(stderr, "sim_server: cannot accept a client: %s; new clients wait, tried again every %d ms\n",
                       std::strerror(errno), static_cast<int>(kAcceptPause.count()));
        accept_failing_ = true;
      }
      return;
    }
    if (!inst_->connected()) {
      ::close(fd);
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    clients_.push_back(new_client(fd, now));
    cv_.notify_all();
  }
}

bool Server::read_client(Client& c, steady::time_point now) {
  if (c.eof) return true;
  const ssize_t n = ::read(c.fd, rx_.get(), kReadBytes);
  if (n == 0) {
    // A socket half-closed: what it sent is still heard and answered. A pseudo-terminal with
    // nobody on its serial side stays.
    if (c.socket) c.eof = true;
    return true;
  }
  if (n < 0) return errno == EAGAIN || errno == EINTR || (!c.socket && errno == EIO);
  if (!c.in_progress() && c.pending_in() == 0) c.since = now;
  c.in.append(rx_.get(), static_cast<std::size_t>(n));
  c.taken += static_cast<std::uint64_t>(n);
  if (!c.read_now) c.queued_at_read = c.queued;
  c.read_now = true;
  return true;
}

void Server::compact(Client& c) {
  if (c.in_off == c.in.size()) {
    release(c.in);
    c.in_off = c.scanned = 0;
  } else if (c.in_off >= kCompact) {
    c.in.erase(0, c.in_off);
    c.scanned -= c.in_off;
    if (c.msg_end != kNone) c.msg_end -= c.in_off;
    c.in_off = 0;
  }
}

void Server::refuse(Client& c, const std::string& what) {
  std::fprintf(stderr, "sim_server: client %d sent %s: the message is refused, its bytes dropped as they come\n",
               c.id, what.c_str());
  c.refusing = true;
  if (c.streaming) {
    c.streaming = false;
    if (owner_ == c.id) owner_ = 0;
    inst_->clear(port_);
  }
  c.in_off = c.scanned;
  inst_->too_much_data(port_);
}

// Finds the client's next whole message; refuses one past what the stand-in takes.
void Server::scan(Client& c, steady::time_point now) {
  while (c.msg_end == kNone && (c.scanned < c.in.size() || c.framing.undecided())) {
    bool lf = false;
    Stop stop = c.framing.scan(c.in, &c.scanned, &lf);
    if (stop == Stop::undecided) {
      // An "#A" block's end is open: more bytes tell it, or (a client in this process) the end
      // of a write with END.
      if (!c.settle && !(on_demand_ && c.taken == host_end_)) break;
      c.settle = false;
      stop = c.framing.settle(c.in, &c.scanned, &lf);
      if (stop == Stop::undecided) break;
    }
    if (c.refusing) {
      c.in_off = c.scanned;
      if (ends_message(stop)) {
        c.refusing = false;
        c.since = now;
      }
      continue;
    }
    if (ends_message(stop)) {
      c.msg_end = c.scanned;
      c.msg_lf = lf;
    } else if (stop == Stop::header && !on_demand_) {
      const std::uint64_t most = inst_->max_block(port_);
      if (c.framing.block_length() > most)
        refuse(c, "a block of " + std::to_string(c.framing.block_length()) + " bytes, past the " +
                      std::to_string(most) + " the stand-in takes");
    }
  }
  if (!on_demand_ && !c.refusing && c.msg_end == kNone && c.framing.text_bytes() > kTextBytes)
    refuse(c, "more than " + std::to_string(kTextBytes) + " bytes of text in one message");
  compact(c);
}

bool Server::deliver(Client& c, steady::time_point now) {
  const bool whole = c.msg_end != kNone;
  const std::size_t stop = whole ? c.msg_end : c.scanned;
  std::string_view m(c.in.data() + c.in_off, stop - c.in_off);
  bool end = false;
  if (whole && framed()) {
    if (c.msg_lf) m.remove_suffix(1);
    end = true;
  }
  // A line feed alone is an empty message, which a stand-in does not hear.
  const bool heard = !(end && m.empty() && !c.streaming);
  const WriteStatus st = heard ? inst_->write(port_, m, end) : WriteStatus::ok;
  c.in_off = stop;
  if (whole) {
    c.msg_end = kNone;
    c.streaming = false;
    owner_ = 0;
    c.since = now;
  } else {
    c.streaming = true;
    owner_ = c.id;
  }
  compact(c);
  if (st == WriteStatus::disconnected || !inst_->connected()) return false;
  if (st == WriteStatus::failed) c.refused = true;
  if (whole) asker_ = c.id;
  if (!on_demand_) pump(c, now);
  return true;
}

// Whether the client's next message (or part of it) may go to the stand-in now: no other client
// is in the middle of one, and its own output does not pile up (a client past the bound goes at
// the flush). One in this process says what it says as it comes.
bool Server::may_deliver(const Client& c) const {
  if ((owner_ != 0 && owner_ != c.id) || c.pending_out() > limits_.output) return false;
  if (c.msg_end != kNone) return true;
  if (c.refusing || c.scanned <= c.in_off) return false;
  return on_demand_ || (c.framing.in_block() && c.scanned - c.in_off >= kPart);
}

// One round: each client's next message (or part), so that a client with much to say takes its
// turn with the others.
void Server::deliver_round(steady::time_point now) {
  for (std::size_t k = 0; k < clients_.size();) {
    Client& c = *clients_[k];
    scan(c, now);
    if (may_deliver(c)) {
      if (!deliver(c, now)) {
        close_client(k, "");
        continue;
      }
      if (c.pending_in() > 0) scan(c, now);  // whether another message waits: the next round comes at once
      keep_total();
    }
    ++k;
  }
}

void Server::queue(Client& c, Output o, steady::time_point now) {
  if (framed()) {
    // Whether the output ends its message: an "#A" block whose end the output leaves open ends
    // with it when it has END.
    std::string joined;
    std::string_view b = o.bytes;
    if (!c.out_tail.empty()) {
      joined = c.out_tail + o.bytes;
      b = joined;
      c.out_tail.clear();
    }
    bool whole = false;
    std::size_t k = 0;
    while (k < b.size() || c.out_framing.undecided()) {
      bool lf = false;
      Stop stop = c.out_framing.scan(b, &k, &lf);
      if (stop == Stop::undecided) {
        if (!o.end) {
          c.out_tail.assign(b.substr(k));
          break;
        }
        stop = c.out_framing.settle(b, &k, &lf);
        if (stop == Stop::undecided) break;
      }
      whole = ends_message(stop) && k == b.size();
    }
    if (o.end && !whole) {
      // END becomes a line feed; whatever the framing made of the output, the message is over.
      o.bytes += '\n';
      c.out_framing.reset();
      c.out_tail.clear();
    }
  }
  c.queued += o.bytes.size();
  if (c.pending_out() == 0) c.last_taken = now;
  c.out_bytes += o.bytes.size();
  // Outputs that pile up go together in pieces of up to 256 KiB, not one allocation each.
  if (!c.out.empty() && c.out.back().size() + o.bytes.size() <= kPiece) c.out.back().append(o.bytes);
  else if (!o.bytes.empty()) c.out.push_back(std::move(o.bytes));
}

void Server::pump(Client& c, steady::time_point now) {
  while (auto o = inst_->read(port_)) queue(c, std::move(*o), now);
}

Server::Sent Server::flush(Client& c, steady::time_point now) {
  while (!c.out.empty()) {
    // What is queued, up to 16 outputs in one call; in pieces, up to the next cut once its pause
    // is over.
    if (pieces_on_) {
      if (steady::now() < c.send_at) break;
      if (c.piece_left == 0) c.piece_left = next_piece(c);
    }
    std::size_t budget = pieces_on_ ? c.piece_left : SIZE_MAX;
    iovec iov[16];
    int n = 0;
    for (auto it = c.out.begin(); it != c.out.end() && n < 16 && budget > 0; ++it, ++n) {
      const std::size_t skip = n == 0 ? c.out_off : 0;
      iov[n].iov_base = const_cast<char*>(it->data() + skip);
      iov[n].iov_len = std::min(it->size() - skip, budget);
      budget -= iov[n].iov_len;
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<std::size_t>(n);
    ssize_t sent = c.socket ? ::sendmsg(c.fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT) : ::writev(c.fd, iov, n);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return Sent::gone;
    }
    c.out_bytes -= static_cast<std::size_t>(sent);
    c.last_taken = now;
    if (pieces_on_) {
      c.piece_left -= std::min(c.piece_left, static_cast<std::size_t>(sent));
      if (c.piece_left == 0) c.piece_left = next_piece(c);
    }
    while (sent > 0) {
      const std::size_t left = c.out.front().size() - c.out_off;
      if (static_cast<std::size_t>(sent) < left) {
        c.out_off += static_cast<std::size_t>(sent);
        break;
      }
      sent -= static_cast<ssize_t>(left);
      c.out.pop_front();
      c.out_off = 0;
    }
  }
  // Past the bound, a client that takes nothing for a while goes; one that reads keeps it coming.
  const bool piled = c.pending_out() > limits_.output && now - c.last_taken > std::chrono::milliseconds(limits_.stall_ms);
  return piled ? Sent::piled_up : Sent::ok;
}

// Input and output held for all clients within the bound: past it the client holding the most
// goes (of a pseudo-terminal, its output).
void Server::keep_total() {
  std::size_t total = 0;
  for (const auto& c : clients_) total += c->held();
  peak_held_ = std::max(peak_held_, total);
  while (total > limits_.total) {
    // The pseudo-terminal stays (only its output can go).
    auto weight = [](const Client& c) { return c.socket ? c.held() : c.pending_out(); };
    std::size_t most = 0;
    for (std::size_t k = 1; k < clients_.size(); ++k)
      if (weight(*clients_[k]) > weight(*clients_[most])) most = k;
    if (clients_.empty() || weight(*clients_[most]) == 0) break;
    Client& c = *clients_[most];
    if (!c.socket) {
      std::fprintf(stderr, "sim_server: the pseudo-terminal's output of %zu bytes is past the %zu all clients may hold: dropped\n",
                   c.pending_out(), limits_.total);
      total -= c.pending_out();
      c.drop_output();
      continue;
    }
    const std::size_t held = c.held();
    total -= held;
    char why[160];
    std::snprintf(why, sizeof why, "holds %zu bytes, the most, and all clients more than %zu", held, limits_.total);
    close_client(most, why);
  }
}

void Server::serve_once(int timeout_ms) {
  // The clock is read before the wait only for a deadline to wait for.
  steady::time_point now{};
  long long wait_us = timeout_ms < 0 ? -1 : 1000LL * timeout_ms;
  auto at_most = [&](steady::time_point t) {
    if (now == steady::time_point{}) now = steady::now();
    const long long us = std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::microseconds>(t - now).count() + 1);
    if (wait_us < 0 || us < wait_us) wait_us = us;
  };
  bool listening = false;
  {
    std::lock_guard lock(m_);
    fds_.clear();
    ids_.clear();
    fds_.push_back({wake_[0], POLLIN, 0});
    if (listen_fd_ >= 0) {
      listening = accept_again_ == steady::time_point{} || steady::now() >= accept_again_;
      if (listening) fds_.push_back({listen_fd_, POLLIN, 0});
      else at_most(accept_again_);
    }
    for (const auto& cp : clients_) {
      const Client& c = *cp;
      // A client's input is read while what it said before is mostly heard.
      short ev = !c.eof && c.pending_in() < kReadAhead ? POLLIN : 0;
      if (c.pending_out() > 0) {
        // In pieces, the next goes once its pause is over.
        if (!pieces_on_ || steady::now() >= c.send_at) ev |= POLLOUT;
        else at_most(c.send_at);
      }
      fds_.push_back({c.fd, ev, 0});
      ids_.push_back(c.id);
      if (may_deliver(c)) wait_us = 0;
      if (c.pending_out() > limits_.output) at_most(c.last_taken + std::chrono::milliseconds(limits_.stall_ms));
      if (c.in_progress() && !on_demand_) at_most(c.since + std::chrono::milliseconds(limits_.message_ms));
    }
    // An output on its way (a late answer, a stand-in that keeps sending) goes when it is due.
    // On a simulated clock nothing here moves it: looked at again every millisecond at most.
    if (!on_demand_ && index_of(asker_) < clients_.size()) {
      if (const std::optional<double> due = inst_->output_due(port_)) {
        const bool simulated = platform::clock::mode() == platform::clock::Mode::simulated;
        const double in_s = std::max(*due - platform::clock::now(), simulated ? 0.001 : 0.0);
        if (now == steady::time_point{}) now = steady::now();
        at_most(now + std::chrono::microseconds(static_cast<long long>(in_s * 1e6)));
      }
    }
  }
  timespec ts{};
  if (wait_us >= 0) {
    ts.tv_sec = static_cast<time_t>(wait_us / 1000000);
    ts.tv_nsec = static_cast<long>(wait_us % 1000000) * 1000;
  }
  const int r = ::ppoll(fds_.data(), fds_.size(), wait_us >= 0 ? &ts : nullptr, nullptr);
  if ((r < 0 && errno != EINTR) || stop_) return;
  std::lock_guard lock(m_);
  now = steady::now();
  if (fds_[0].revents & POLLIN) {
    char tmp[256];
    while (::read(wake_[0], tmp, sizeof tmp) > 0) {
    }
  }
  const std::size_t first = listening ? 2 : 1;
  if (listening && (fds_[1].revents & POLLIN)) accept_clients(now);
  for (std::size_t j = first; j < fds_.size(); ++j) {
    const short got = fds_[j].revents;
    if (!(got & (POLLIN | POLLHUP | POLLERR))) continue;
    const std::size_t k = index_of(ids_[j - first]);
    if (k == clients_.size()) continue;
    Client& c = *clients_[k];
    // A socket hung up both ways, or in error, takes nothing more.
    const bool dead = c.socket && (got & (POLLHUP | POLLERR)) && !(got & POLLIN);
    if (dead || !read_client(c, now)) close_client(k, "");
  }
  keep_total();
  deliver_round(now);
  if (!on_demand_) {
    const std::size_t k = index_of(asker_);
    if (k < clients_.size()) pump(*clients_[k], now);
  }
  // What the stand-in answered goes out; a client that lets it pile up goes, and so does one that
  // leaves a message unfinished, or has half-closed and been answered.
  for (std::size_t k = clients_.size(); k-- > 0;) {
    Client& c = *clients_[k];
    if (c.read_now) {
      c.read_now = false;
      // Bytes that got no reply are acknowledged at once: a client that holds back its next
      // bytes until then (Nagle's algorithm) need not wait for a delayed acknowledgement.
      if (c.socket && c.queued == c.queued_at_read) {
        int one = 1;
        ::setsockopt(c.fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
      }
    }
    if (c.pending_out() > 0) {
      const Sent sent = flush(c, now);
      if (sent == Sent::gone) {
        close_client(k, "");
        continue;
      }
      if (sent == Sent::piled_up) {
        const std::size_t waiting = c.pending_out();
        if (!c.socket) {
          // Nobody reads the pseudo-terminal: its output goes, the terminal stays.
          std::fprintf(stderr, "sim_server: nobody reads the pseudo-terminal: %zu bytes of output dropped\n", waiting);
          c.drop_output();
          continue;
        }
        char why[96];
        std::snprintf(why, sizeof why, "does not read its output (%zu bytes waiting)", waiting);
        close_client(k, why);
        continue;
      }
    }
    if (c.eof && c.msg_end == kNone && c.pending_out() == 0) {
      close_client(k, "");
      continue;
    }
    if (!on_demand_ && c.framing.undecided() && now - c.since >= std::chrono::milliseconds(limits_.message_ms)) {
      // An "#A" block's end stayed open as long as a message may take: it ended there (the
      // stand-in does not say how it reads the length).
      c.settle = true;
      c.since = now;
      scan(c, now);
      if (may_deliver(c)) wake();
      continue;
    }
    if (!on_demand_ && c.in_progress() && now - c.since >= std::chrono::milliseconds(limits_.message_ms)) {
      char why[128];
      std::snprintf(why, sizeof why, "left a message unfinished for %d ms (%zu bytes of it waiting)",
                    limits_.message_ms, c.pending_in());
      if (c.socket) {
        close_client(k, why);
      } else {
        std::fprintf(stderr, "sim_server: the message on the pseudo-terminal was left unfinished for %d ms: its %zu bytes dropped\n",
                     limits_.message_ms, c.pending_in());
        if (owner_ == c.id) {
          owner_ = 0;
          inst_->clear(port_);
        }
        release(c.in);
        c.in_off = c.scanned = 0;
        c.framing.reset();
        c.streaming = c.refusing = false;
      }
    }
  }
  if (on_demand_) cv_.notify_all();  // wait_taken() looks again
}

// --- one client in this process

bool Server::wait_client(int timeout_ms) {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !clients_.empty(); });
}

bool Server::wait_taken(std::uint64_t bytes, int timeout_ms, bool end) {
  std::unique_lock lock(m_);
  if (end) {
    host_end_ = bytes;
    wake();  // a message held at an open block end may be whole now
  }
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    const Client* c = clients_.empty() ? nullptr : clients_.front().get();
    return !c || (c->taken >= bytes && c->pending_in() == 0 && !(end && c->framing.undecided()));
  }) && !clients_.empty();
}

std::size_t Server::send_next() {
  std::lock_guard lock(m_);
  Client* c = first_client();
  if (!c) return 0;
  auto o = inst_->read(port_);
  if (!o) return 0;
  const std::uint64_t before = c->queued;
  const auto now = steady::now();
  queue(*c, std::move(*o), now);
  flush(*c, now);
  wake();  // the rest goes when the socket takes it
  return static_cast<std::size_t>(c->queued - before);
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
    release(c->in);
    c->in_off = c->scanned = 0;
    c->msg_end = kNone;
    c->streaming = c->refusing = false;
    c->framing.reset();
    c->out_framing.reset();
    c->queued -= c->pending_out();  // what never went out
    c->drop_output();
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
