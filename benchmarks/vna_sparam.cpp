// Four-parameter S-parameter measurements of 1601 points per second from the simulated PNA on a
// loopback socket (GPIB over a line-framed TCP gateway), beside a raw socket client holding the
// same conversation with the same analyzer in the same run: the same commands, the same replies
// and the same four 12808-byte blocks.
//
// MeasureAna returns each point as magnitude (dB) and phase (degrees), so the raw client decodes
// the big-endian floats and converts them the same way: the figures compare what a plain program
// doing the same job would spend, not the conversion alone.
//
// The program's waits (the 50 ms settling the driver allows before each trace) are on the
// virtual clock, so the figures compare the data path, not the waits.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "clock.h"
#include "gpib_bus.h"
#include "server.h"
#include "side_by_side.h"
#include "sim_vna.h"
#include "visa_map.h"
#include "vna.h"

namespace {

constexpr int kPoints = 1601;

}  // namespace

int main() {
  platform::clock::set_mode(platform::clock::Mode::simulated);
  sim::Options options = {{"points", std::to_string(kPoints)}};
  auto pna = std::make_shared<sim::vna::SimVna>(*sim::vna::find_vna_model("e8364b"), options);
  sim::Server server(pna);
  std::string why;
  const int port = server.listen_tcp(0, sim::Port::gpib, &why);
  if (port < 0) {
    std::fprintf(stderr, "vna_sparam: %s\n", why.c_str());
    return 1;
  }
  server.start();

  // The driver: a GPIB address served by the loopback analyzer.
  platform::visa::use_map_text("GPIB::16 = tcp:127.0.0.1:" + std::to_string(port) + "\n", "(bench)");
  VnaInstrument vna{};
  vna.type = 836;
  vna.address = 16;
  if (GetVnaHandle(&vna) != 0 || GetVnaInfo(&vna) != 0) {
    std::fprintf(stderr, "vna_sparam: no analyzer\n");
    return 1;
  }
  std::unique_ptr<float, decltype(&std::free)> sp(Getspmem(4, kPoints), &std::free);
  auto driver = [&] { return MeasureAna(&vna, sp.get(), 4, kPoints) == 0; };

  // The raw client: the conversation MeasureAna holds, byte for byte.
  bench::RawClient raw(port);
  if (!raw.ok()) {
    std::perror("vna_sparam: connect");
    return 1;
  }
  static const char* const kNames[] = {"S11;", "S21;", "S12;", "S22;"};
  std::vector<float> by_hand_storage(8u * kPoints);
  auto convert = [&](const unsigned char* data, int d) {
    float* out = by_hand_storage.data() + 2u * kPoints * static_cast<unsigned>(d);
    for (int k = 0; k < kPoints; ++k) {
      float v[2];
      for (int h = 0; h < 2; ++h) {
        const unsigned char* p = data + 8 * k + 4 * h;
        v[h] = std::bit_cast<float>(std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                                    std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]});
      }
      const double m2 = double{v[0]} * v[0] + double{v[1]} * v[1];
      const float mag = m2 == 0.0 ? 0.0f : static_cast<float>(std::sqrt(m2));
      out[2 * k] = mag == 0.0f ? -99.99f : static_cast<float>(20.0 * std::log10(mag));
      out[2 * k + 1] = m2 == 0.0 ? 0.0f : static_cast<float>(std::atan2(double{v[1]}, double{v[0]}) * 57.29577319531843);
    }
  };
  auto by_hand = [&] {
    bool ok = raw.send("FORM REAL,32;") && raw.send("DISP:WIND1:STATE?") && raw.line() && raw.send("CALC:PAR:DEL:ALL");
    for (int d = 0; d < 4 && ok; ++d)
      ok = raw.send(std::string("CALC:PAR:DEF '") + kNames[d] + "'," + kNames[d]) &&
           raw.send("DISP:WIND1:TRAC" + std::to_string(d + 1) + ":FEED '" + kNames[d] + "'");
    ok = ok && raw.send("INIT:CONT OFF") && raw.send("SENS:AVER?;") && raw.line() && raw.send("INIT:IMM") &&
         raw.send("*OPC?;") && raw.line();
    for (int d = 0; d < 4 && ok; ++d) {
      std::size_t bytes = 0;
      const unsigned char* data = nullptr;
      ok = raw.send(std::string("CALC:PAR:SEL '") + kNames[d] + "'") && raw.send("CALC:DATA? SDATA;") &&
           raw.block(&bytes, &data) && bytes == 8u * kPoints;
      if (ok) convert(data, d);
    }
    return ok && raw.send("INIT:CONT ON");
  };

  // The two side by side in alternating rounds (medians); the analyzer keeps every block it
  // sent in its transcript, so it is dropped between timings.
  const bench::SideBySide f =
      bench::side_by_side(driver, by_hand, 9, 0.2, 5, [&] { pna->transcript().clear(); });
  CloseVnaHandle(&vna);
  server.stop();
  if (!f.ok) {
    std::fprintf(stderr, "vna_sparam: a measurement failed\n");
    return 1;
  }
  std::printf("vna_sparam_reads_per_s: %.1f 1/s\n", f.library_rate);
  std::printf("raw_socket_sparam_reads_per_s: %.1f 1/s\n", f.raw_rate);
  std::printf("vna_sparam_vs_raw_socket_time_ratio: %.3f\n", f.ratio);
  std::printf("vna_sparam_vs_raw_socket_cpu_ratio: %.3f\n", f.cpu_ratio);
  return 0;
}
