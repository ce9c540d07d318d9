// GpibQuery round trips per second against an instrument on a loopback socket, beside a raw
// socket client doing the same exchange with the same instrument in the same run.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gpib_bus.h"
#include "server.h"
#include "side_by_side.h"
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
  bench::RawClient raw(port);
  if (!raw.ok()) {
    std::perror("bus_query: connect");
    return 1;
  }
  std::string r;
  auto raw_query = [&] { return raw.send("FETC?") && raw.line(&r) && !r.empty() && r[0] == '-'; };

  // The two side by side in 21 alternating rounds (medians).
  const bench::SideBySide f = bench::side_by_side(bus, raw_query, 21, 0.1, 100);
  CloseVisaHandle(&h);
  server.stop();
  if (!f.ok) {
    std::fprintf(stderr, "bus_query: an exchange failed\n");
    return 1;
  }
  std::printf("bus_query_per_s: %.0f 1/s\n", f.library_rate);
  std::printf("raw_socket_query_per_s: %.0f 1/s\n", f.raw_rate);
  std::printf("bus_vs_raw_socket_time_ratio: %.3f\n", f.ratio);
  std::printf("bus_vs_raw_socket_cpu_ratio: %.3f\n", f.cpu_ratio);
  return 0;
}
