// The time of each "#A" block read of the 8720/8753 and 8510 drivers against the simulated
// analyzers on a loopback socket (GPIB over a line-framed TCP gateway) and on a pseudo-terminal
// (a serial line), under the default map (no hp_length), the blocks sent EOI-only as the
// analyzers send them: a read that waited for its time-out (10 s) would show here.
//
// Each figure is the median of 9 reads after one not timed. The driver's own waits (Delay) are on
// the virtual clock; the reads' time-outs are real on these transports.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "clock.h"
#include "gpib_bus.h"
#include "server.h"
#include "sim_vna.h"
#include "visa.h"
#include "visa_map.h"
#include "vna.h"

namespace {

using Op = std::function<bool(VnaInstrument*)>;

struct Read {
  const char* name;
  const char* model;
  sim::Options options;
  int type;
  const char* format;  // written once before the reads ("": none)
  Op op;
  std::function<void(sim::vna::SimVna&)> setup = nullptr;
};

std::string g_path;

Op trace(int points) {
  return [points](VnaInstrument* vna) {
    std::unique_ptr<float, decltype(&std::free)> sp(Getspmem(1, points), &std::free);
    return GetOneSparam(vna, "S21;", sp.get(), points) == 0;
  };
}

bool four_traces(VnaInstrument* vna) {
  std::unique_ptr<float, decltype(&std::free)> sp(Getspmem(4, 201), &std::free);
  return MeasureAna(vna, sp.get(), 4, 201) == 0;
}

bool learn_string(VnaInstrument* vna) { return SaveLearnStringToFile(vna, g_path.c_str(), "bench") == 0; }
bool cal_kit(VnaInstrument* vna) { return SaveCalKitToFile(vna, g_path.c_str()) == 0; }
bool cal_arrays(VnaInstrument* vna) { return SaveBinaryCalToFile(vna, g_path.c_str(), "bench") == 0; }

bool frequency_list(VnaInstrument* vna) {
  int count = 0;
  std::unique_ptr<float, decltype(&std::free)> f(GetfreqlistAna(vna, &count), &std::free);
  return f && count == 201;
}

void segment_sweep(sim::vna::SimVna& analyzer) {
  sim::vna::Sweep s;
  s.kind = sim::vna::SweepKind::segment;
  s.segments = {{1e9, 2e9, 101}, {2.5e9, 3e9, 100}};
  analyzer.set_sweep(s);
}

// The median time of the read in ms, or a negative number when a read failed.
double time_read(const Read& r, bool serial) {
  auto analyzer = std::make_shared<sim::vna::SimVna>(*sim::vna::find_vna_model(r.model), r.options);
  if (r.setup) r.setup(*analyzer);
  sim::Server server(analyzer);
  std::string why, target;
  if (serial) {
    const std::string tty = server.open_pty(sim::Port::gpib, &why);
    if (tty.empty()) return std::fprintf(stderr, "vna_blocks: %s\n", why.c_str()), -1.0;
    target = "serial:" + tty + "?baud=115200";
  } else {
    const int port = server.listen_tcp(0, sim::Port::gpib, &why);
    if (port < 0) return std::fprintf(stderr, "vna_blocks: %s\n", why.c_str()), -1.0;
    target = "tcp:127.0.0.1:" + std::to_string(port);
  }
  server.start();
  platform::visa::use_map_text("GPIB::16 = " + target + "\n", "(bench)");
  VnaInstrument vna{};
  vna.type = r.type;
  vna.address = 16;
  if (GetVnaHandle(&vna) != 0 || GetVnaInfo(&vna) != 0) return std::fprintf(stderr, "vna_blocks: no analyzer\n"), -1.0;
  if (*r.format) Wrtana(vna.handle, r.format);
  std::vector<double> ms;
  bool ok = true;
  for (int k = 0; k < 10 && ok; ++k) {
    analyzer->transcript().clear();
    const auto t0 = std::chrono::steady_clock::now();
    ok = r.op(&vna);
    const auto t1 = std::chrono::steady_clock::now();
    if (k > 0) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  CloseVnaHandle(&vna);
  platform::visa::reset_sessions();
  rscr_handle = -1;
  server.stop();
  if (!ok) return -1.0;
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main() {
  platform::clock::set_mode(platform::clock::Mode::simulated);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vna_blocks_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  g_path = (dir / "state").string();
  const std::vector<Read> reads = {
      {"8753_trace_201", "8753es", {}, 8753, "FORM5", trace(201)},
      {"8753_four_traces_201", "8753es", {}, 8753, "FORM5", four_traces},
      {"8753_learn_string_1604", "8753es", {}, 8753, "", learn_string},
      {"8753_kit_290", "8753es", {}, 8753, "", cal_kit},
      {"8753_cal_arrays_12x201", "8753es", {{"cal", "CALIFUL2"}}, 8753, "", cal_arrays},
      {"8510_trace_51", "8510c", {{"points", "51"}}, 8510, "FORM2", trace(51)},
      {"8510_trace_101", "8510c", {{"points", "101"}}, 8510, "FORM2", trace(101)},
      {"8510_trace_201", "8510c", {}, 8510, "FORM2", trace(201)},
      {"8510_trace_401", "8510c", {{"points", "401"}}, 8510, "FORM2", trace(401)},
      {"8510_frequency_list_201", "8510c", {}, 8510, "", frequency_list, segment_sweep},
  };
  int failed = 0;
  for (const bool serial : {false, true}) {
    for (const Read& r : reads) {
      const double ms = time_read(r, serial);
      if (ms < 0) {
        std::fprintf(stderr, "vna_blocks: %s over %s failed\n", r.name, serial ? "serial" : "tcp");
        ++failed;
        continue;
      }
      std::printf("vna_blocks_%s_%s_ms: %.3f ms\n", serial ? "serial" : "tcp", r.name, ms);
    }
  }
  std::filesystem::remove_all(dir);
  return failed == 0 ? 0 : 1;
}
