// sim_server as an outside client meets it: a client that keeps Nagle's algorithm on and writes
// two commands before it reads, against a single query; live clients' replies while another
// client reads nothing; the server's memory over 10000 trace reads.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server_process.h"
#include "side_by_side.h"

namespace fs = std::filesystem;

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const fs::path exe = bench::sim_server_exe("sim_server benchmark");
  if (exe.empty()) return 1;
  const std::string analyzer = "spa-e4440a?points=8192";
  // Nagle's algorithm on: a trace query, then a setting and the trace query before a read.
  {
    bench::ServerProcess server(exe, analyzer);
    if (server.port() <= 0) {
      std::fprintf(stderr, "sim_server benchmark: the server did not start\n");
      return 1;
    }
    bench::RawClient nagle(server.port(), false);
    nagle.send("FORM:DATA INT,32");
    std::size_t size = 0;
    auto single = [&] { return nagle.send("TRAC:DATA? TRACE1") && nagle.block(&size); };
    auto two_writes = [&] { return nagle.send("FREQ:CENT 1GHZ") && nagle.send("TRAC:DATA? TRACE1") && nagle.block(&size); };
    std::vector<double> ratios;
    double single_rate = -1, two_rate = -1;
    for (int round = 0; round < 7; ++round) {
      single_rate = bench::rate(single, 0.2, 20);
      two_rate = bench::rate(two_writes, 0.2, 20);
      if (single_rate <= 0 || two_rate <= 0) {
        std::fprintf(stderr, "sim_server benchmark: a query failed\n");
        return 1;
      }
      ratios.push_back(single_rate / two_rate);
    }
    std::printf("sim_server_nagle_trace_query_ms: %.3f ms\n", 1000.0 / single_rate);
    std::printf("sim_server_nagle_setting_and_trace_query_ms: %.3f ms\n", 1000.0 / two_rate);
    std::printf("sim_server_nagle_two_writes_vs_single_time_ratio: %.2f (goal at most 1.2)\n", bench::median(ratios));
  }

  // A client that asks for traces and reads nothing; three that query meanwhile.
  {
    bench::ServerProcess server(exe, analyzer);
    bench::RawClient stalled(server.port());
    stalled.send("FORM:DATA INT,32");
    for (int k = 0; k < 2000; ++k) stalled.send("TRAC:DATA? TRACE1");
    std::vector<std::unique_ptr<bench::RawClient>> live;
    for (int k = 0; k < 3; ++k) live.push_back(std::make_unique<bench::RawClient>(server.port()));
    double worst = 0;
    std::string reply;
    for (int round = 0; round < 50; ++round)
      for (auto& c : live) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!c->send("*IDN?") || !c->line(&reply)) {
          std::fprintf(stderr, "sim_server benchmark: a live client got no reply\n");
          return 1;
        }
        worst = std::max(worst, ms_since(t0));
      }
    std::printf("sim_server_live_query_worst_ms_beside_a_stalled_client: %.2f ms (goal at most 100)\n", worst);
  }

  // 10000 trace reads of 8192 points.
  {
    bench::ServerProcess server(exe, analyzer);
    bench::RawClient reader(server.port());
    reader.send("FORM:DATA INT,32");
    std::size_t size = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < 10000; ++k) {
      if (!reader.send("TRAC:DATA? TRACE1") || !reader.block(&size)) {
        std::fprintf(stderr, "sim_server benchmark: trace read %d failed\n", k);
        return 1;
      }
    }
    std::printf("sim_server_10000_trace_reads_s: %.2f s\n", ms_since(t0) / 1000.0);
    std::printf("sim_server_peak_rss_mb: %.1f MB (goal under 50)\n", server.peak_rss_mb());
  }
  return 0;
}
