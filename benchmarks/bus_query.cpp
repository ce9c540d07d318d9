// GpibQuery round trips per second against an instrument on a loopback socket, beside a raw
// socket client doing the same exchange with the same instrument in the same run.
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

#include "gpib_bus.h"
#include "server.h"
#include "stand_in.h"
#include "visa_map.h"

namespace {

class Meter : public sim::LineInstrument {
 public:
  Meter() : LineInstrument("meter") {}

 protected:
  std::optional<std::string> command(const std::string& line) override {
    if (line == "FETC?") return std::string("-12.345678E+00");
    return std::nullopt;
  }
};

using steady = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double seconds_since(steady::time_point t0) { return std::chrono::duration<double>(steady::now() - t0).count(); }

// Queries per second over at least min_s seconds; -1 on a failed exchange.
template <class Query>
double rate(Query q, double min_s) {
  for (int k = 0; k < 50; ++k)
    if (!q()) return -1;  // warm up
  long n = 0;
  auto t0 = steady::now();
  double el = 0;
  do {
    for (int k = 0; k < 100; ++k)
      if (!q()) return -1;
    n += 100;
    el = seconds_since(t0);
  } while (el < min_s);
  return n / el;
}

}  // namespace

int main() {
  auto meter = std::make_shared<Meter>();
  sim::Server server(meter);
  std::string why;
  int port = server.listen_tcp(0, sim::Port::gpib, &why);
  if (port < 0) {
    std::fprintf(stderr, "bus_query: %s\n", why.c_str());
    return 1;
  }
  server.start();

  // The bus layer: a GPIB address served by the loopback instrument.
  platform::visa::use_map_text("GPIB::13 = tcp:127.0.0.1:" + std::to_string(port) + "\n", "(bench)");
  ViSession h = 0;
  int com = 0;
  if (OpenVisaInstr(IO_TYPE_GPIB, 13, "", "", "", &com, &h) != 0) return 1;
  char reply[300];
  auto bus = [&] { return GpibQuery(h, "bench:", "FETC?", reply, sizeof reply) == 0 && reply[0] == '-'; };

  // The raw socket client: the same bytes each way.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("bus_query: connect");
    return 1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto raw = [&] {
    static const char cmd[] = "FETC?\n";
    if (::send(fd, cmd, sizeof cmd - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof cmd - 1)) return false;
    char in[300];
    std::size_t got = 0;
    while (got == 0 || in[got - 1] != '\n') {
      ssize_t n = ::recv(fd, in + got, sizeof in - got, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
      if (got == sizeof in) return false;
    }
    return true;
  };

  // Alternate the two in short rounds so both see the same machine load; the figure is the
  // median of the rounds' ratios, which a passing disturbance does not move.
  constexpr int kRounds = 21;
  std::vector<double> ratios, bus_rates, raw_rates;
  for (int round = 0; round < kRounds; ++round) {
    double b = rate(bus, 0.1), r = rate(raw, 0.1);
    if (b <= 0 || r <= 0) break;
    bus_rates.push_back(b);
    raw_rates.push_back(r);
    ratios.push_back(r / b);
  }
  ::close(fd);
  CloseVisaHandle(&h);
  server.stop();
  if (ratios.size() != kRounds) {
    std::fprintf(stderr, "bus_query: an exchange failed\n");
    return 1;
  }
  const double bus_rate = median(bus_rates), raw_rate = median(raw_rates);
  std::printf("bus_query_per_s: %.0f 1/s\n", bus_rate);
  std::printf("raw_socket_query_per_s: %.0f 1/s\n", raw_rate);
  std::printf("bus_vs_raw_socket_time_ratio: %.3f\n", median(ratios));
  return 0;
}
