// MeasureSPATrace of an 8192-point trace per second from the simulated PSA on a loopback socket,
// beside a raw socket client doing the same exchange (the same commands, the same bytes back)
// with the same analyzer in the same run.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "gpib_bus.h"
#include "server.h"
#include "side_by_side.h"
#include "sim_spa.h"
#include "spa.h"
#include "visa_map.h"

namespace {

constexpr int kPoints = 8192;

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
  bench::RawClient raw(port);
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

  // The two side by side in alternating rounds (medians).
  const bench::SideBySide f = bench::side_by_side(driver, raw_read, 9, 0.2, 10);
  CloseSPAHandle(&spa);
  server.stop();
  if (!f.ok) {
    std::fprintf(stderr, "spa_trace: a trace read failed\n");
    return 1;
  }
  std::printf("spa_trace_per_s: %.1f 1/s\n", f.library_rate);
  std::printf("raw_socket_trace_per_s: %.1f 1/s\n", f.raw_rate);
  std::printf("spa_trace_vs_raw_socket_time_ratio: %.3f\n", f.ratio);
  std::printf("spa_trace_vs_raw_socket_cpu_ratio: %.3f\n", f.cpu_ratio);
  return 0;
}
