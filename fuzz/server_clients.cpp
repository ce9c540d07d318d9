// sim::Server's framing of several clients at once: four clients on one served stand-in, their
// bytes interleaved as the input says. The first byte chooses the bus (GPIB framing or LAN lines);
// then each step is a byte (the client, and what it does: send, half-close, or close) and, for a
// send, a length byte and that many bytes. Letters of client k are drawn into a range of their own
// ('a'..'f' for the first, 'g'..'l', 'm'..'r', 's'..'x'), so the stand-in can tell whose bytes a
// message holds: on GPIB every message it hears, in whole or in parts, holds one client's
// letters only. Afterwards a new client's "*IDN?" must be answered: no input leaves the server
// stuck.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "server.h"

namespace {

constexpr int kClients = 4;

int letter_owner(char c) {
  if (c < 'a' || c > 'x') return -1;
  return (c - 'a') / 6;
}

// Hears messages and says whose they were; a message with two clients' letters fails the run.
class Listener : public sim::Instrument {
 public:
  explicit Listener(bool framed) : framed_(framed) {}
  sim::WriteStatus write(sim::Port, std::string_view bytes, bool end) override {
    std::lock_guard lock(m_);
    if (bytes == "*IDN?" || bytes == "*IDN?\n") {
      if (owner_ >= 0 && framed_) fuzz::fail("the probe was heard inside another client's message");
      out_ = "FUZZ,LISTENER,0,1\n";
      return sim::WriteStatus::ok;
    }
    if (framed_) {
      for (char c : bytes) {
        const int o = letter_owner(c);
        if (o < 0) continue;
        if (owner_ >= 0 && o != owner_) fuzz::fail("a message holds the bytes of two clients");
        owner_ = o;
      }
      if (end) owner_ = -1;
    }
    return sim::WriteStatus::ok;
  }
  std::optional<sim::Output> read(sim::Port) override {
    std::lock_guard lock(m_);
    if (out_.empty()) return std::nullopt;
    sim::Output o{out_, true};
    out_.clear();
    return o;
  }
  void clear(sim::Port) override {
    std::lock_guard lock(m_);
    owner_ = -1;  // a client went in the middle of its message
  }
  sim::Transcript& transcript() override { return transcript_; }
  std::string name() const override { return "listener"; }
  std::uint64_t max_block(sim::Port) const override { return 300; }

 private:
  bool framed_;
  std::mutex m_;
  int owner_ = -1;
  std::string out_;
  sim::Transcript transcript_;
};

struct Served {
  std::shared_ptr<Listener> listener;
  std::unique_ptr<sim::Server> server;
  int port = -1;
};

Served& served(bool framed) {
  static std::array<Served, 2> s;
  Served& one = s[framed ? 1 : 0];
  if (!one.server) {
    one.listener = std::make_shared<Listener>(framed);
    one.server = std::make_unique<sim::Server>(one.listener);
    sim::Server::Limits limits;
    limits.total = 1 << 20;
    one.server->set_limits(limits);
    one.port = one.server->listen_tcp(0, framed ? sim::Port::gpib : sim::Port::lan);
    if (one.port <= 0) fuzz::fail("cannot listen");
    one.server->start();
  }
  return one;
}

// A client of the loopback port. Thousands of inputs a second would use up the ports of one
// address (connections closed wait in TIME_WAIT): each client comes from the next address of
// 127.1.0.0/16, and its close resets the connection.
int connect_to(int port) {
  static std::uint32_t next = 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7f010000u | (1 + next++ % 65534));
  ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // libFuzzer's timer interrupts calls: a connect interrupted goes on, and is waited for.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    int err = errno;
    if (err == EINTR) {
      pollfd p{fd, POLLOUT, 0};
      while (::poll(&p, 1, 10000) < 0 && errno == EINTR) {
      }
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    }
    if (err != 0) fuzz::fail(std::string("cannot connect: ") + std::strerror(err));
  }
  return fd;
}

// Drops whatever has come for the client (it never blocks).
void drain(int fd) {
  char b[4096];
  while (::recv(fd, b, sizeof b, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const bool framed = (in.byte() & 1) != 0;
  Served& s = served(framed);
  std::array<int, kClients> fd{};
  for (int& f : fd) f = connect_to(s.port);
  while (!in.empty()) {
    const std::uint8_t step = in.byte();
    const int k = step % kClients;
    const int what = (step / kClients) % 8;
    if (fd[static_cast<std::size_t>(k)] < 0) continue;
    int& f = fd[static_cast<std::size_t>(k)];
    if (what == 6) {
      ::shutdown(f, SHUT_WR);
    } else if (what == 7) {
      ::close(f);
      f = -1;
    } else {
      std::string bytes;
      for (std::size_t n = in.byte(); n > 0 && !in.empty(); --n) {
        char c = static_cast<char>(in.byte());
        if ((c >= 'a' && c <= 'z') || (c >= 'B' && c <= 'Z')) c = static_cast<char>('a' + 6 * k + (c % 6));
        bytes += c;
      }
      ::send(f, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    drain(f);
  }
  for (int f : fd)
    if (f >= 0) ::close(f);
  // A new client is answered.
  const int probe = connect_to(s.port);
  const std::string ask = "*IDN?\n";
  ::send(probe, ask.data(), ask.size(), MSG_NOSIGNAL);
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.find('\n') == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) fuzz::fail("the server answered no new client within 10 s");
    pollfd p{probe, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char b[256];
    const ssize_t n = ::recv(probe, b, sizeof b, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) fuzz::fail("the server closed a new client's connection");
    got.append(b, static_cast<std::size_t>(n));
  }
  ::close(probe);
  if (got != "FUZZ,LISTENER,0,1\n") fuzz::fail("a new client got another reply: " + got);
  return 0;
}
