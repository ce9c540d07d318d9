// MeasureSPATrace of an 8192-point trace per second from the simulated PSA on a loopback socket,
// beside a raw socket client doing the same exchange (the same commands, the same bytes back)
// with the same analyzer in the same run.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "gpib_bus.h"
#include "server.h"
#include "sim_spa.h"
#include "spa.h"
#include "visa_map.h"

namespace {

constexpr int kPoints = 8192;

using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point t0) { return std::chrono::duration<double>(steady::now() - t0).count(); }

// Reads per second over at least min_s seconds; -1 on a failed read.
template <class Read>
double rate(Read r, double min_s) {
  for (int k = 0; k < 5; ++k)
    if (!r()) return -1;  // warm up
  long n = 0;
  auto t0 = steady::now();
  double el = 0;
  do {
    for (int k = 0; k < 10; ++k)
      if (!r()) return -1;
    n += 10;
    el = seconds_since(t0);
  } while (el < min_s);
  return n / el;
}

// The raw client: one command line out, its reply (a line, or a block and its line feed) in.
class Raw {
 public:
  explicit Raw(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    int one = 1;
    if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Raw() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  bool send(const std::string& command) {
    const std::string line = command + "\n";
    return ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
  }
  // A reply line (without its line feed).
  bool line(std::string* out) {
    out->clear();
    char c = 0;
    while (true) {
      if (!next(&c)) return false;
      if (c == '\n') return true;
      *out += c;
    }
  }
  // A definite-length block and the line feed after it; its data size.
  bool block(std::size_t* size) {
    char c = 0;
    if (!next(&c) || c != '#' || !next(&c) || c < '1' || c > '9') return false;
    std::size_t len = 0;
    for (int d = c - '0'; d > 0; --d) {
      if (!next(&c) || c < '0' || c > '9') return false;
      len = len * 10 + static_cast<std::size_t>(c - '0');
    }
    for (std::size_t k = 0; k < len; ++k)
      if (!next(&c)) return false;
    *size = len;
    return next(&c) && c == '\n';
  }

 private:
  bool next(char* c) {
    if (at_ == got_) {
      ssize_t n = ::recv(fd_, in_, sizeof in_, 0);
      if (n <= 0) return false;
      got_ = static_cast<std::size_t>(n);
      at_ = 0;
    }
    *c = in_[at_++];
    return true;
  }

  int fd_ = -1;
  char in_[65536];
  std::size_t at_ = 0, got_ = 0;
};

}  // namespace

int main() {
  sim::bench().reset();  // the analyzer's sweep time passes on the virtual clock
  sim::spa::register_devices();
  auto psa = sim::bench().instrument("spa-e4440a?points=" + std::to_string(kPoints));
  if (!psa) return 1;
  sim::Server server(psa);
  std::string why;
  const int port = server.listen_tcp(0, sim::Port::gpib, &why);
  if (port < 0) {
    std::fprintf(stderr, "spa_trace: %s\n", why.c_str());
    return 1;
  }
  server.start();

  // The driver: a PSA at GPIB address 18 served by the loopback analyzer.
  platform::visa::use_map_text("GPIB::18 = tcp:127.0.0.1:" + std::to_string(port) + "\n", "(bench)");
  SPAInstrument spa{};
  spa.type = SPA_TYPE_PSA;
  spa.address = 18;
  if (InitSPA(&spa) != 0 || SetUpSpaAutoST(spa, 0.0, 100.0, 0.1, 0.1) != 0) {
    std::fprintf(stderr, "spa_trace: the analyzer was not set up\n");
    return 1;
  }
  std::vector<double> levels(SPA_MAX_TRACE_POINTS), freqs(SPA_MAX_TRACE_POINTS);
  auto driver = [&] {
    int n = 0;
    return MeasureSPATrace(&spa, levels.data(), freqs.data(), &n) == 0 && n == kPoints;
  };

  // The raw client: the same exchange.
  Raw raw(port);
  if (!raw.ok()) {
    std::perror("spa_trace: connect");
    return 1;
  }
  auto raw_read = [&] {
    std::string r;
    std::size_t size = 0;
    return raw.send("SENS:SWE:POIN?;") && raw.line(&r) && raw.send("SENS:FREQ:STAR?;") && raw.line(&r) &&
           raw.send("SENS:FREQ:STOP?;") && raw.line(&r) && raw.send("INIT:IMM") && raw.send("*OPC?") &&
           raw.line(&r) && raw.send("TRAC:DATA? TRACE1;") && raw.block(&size) && size == 4u * kPoints;
  };

  // Alternate the two so both see the same machine load; the median of the rounds, so that a
  // burst of load on a shared machine in one round does not decide the figure.
  constexpr int kRounds = 7;
  std::vector<double> driver_rates, raw_rates, ratios;
  for (int round = 0; round < kRounds; ++round) {
    const double d = rate(driver, 0.2);
    const double r = rate(raw_read, 0.2);
    if (d <= 0 || r <= 0) break;
    driver_rates.push_back(d);
    raw_rates.push_back(r);
    ratios.push_back(r / d);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1.0 : v[v.size() / 2];
  };
  const double driver_rate = median(driver_rates), raw_rate = median(raw_rates);
  CloseSPAHandle(&spa);
  server.stop();
  if (ratios.size() != static_cast<std::size_t>(kRounds)) {
    std::fprintf(stderr, "spa_trace: a trace read failed\n");
    return 1;
  }
  std::printf("spa_trace_per_s: %.1f 1/s\n", driver_rate);
  std::printf("raw_socket_trace_per_s: %.1f 1/s\n", raw_rate);
  std::printf("spa_trace_vs_raw_socket_time_ratio: %.3f\n", median(ratios));
  return 0;
}
