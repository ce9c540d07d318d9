#pragma once
// What the spectrum-analyzer trace targets share: an analyzer at GPIB address 18 answering each
// query with the next piece of the input, and one trace read into arrays exactly as large as
// the driver's header says (a write past them is a crash; a failed read writes nothing into
// them), then the measurements over it.
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "fuzz_support.h"
#include "gpib_bus.h"
#include "replier.h"
#include "spa.h"

namespace spa_fuzz {

inline std::shared_ptr<fuzz::Replier>& analyzer() {
  static std::shared_ptr<fuzz::Replier> a;
  return a;
}

inline void init() {
  fuzz::init_process();
  analyzer() = fuzz::bench_replier(
      "fuzz.spa", [](const std::string& c) { return c.find('?') != std::string::npos; }, fuzz::gpib_map(18, "fuzz.spa"));
}

// One input: the type from the table by its first byte, then the replies.
inline int run(const std::uint8_t* data, std::size_t size, const std::vector<int>& types) {
  fuzz::next_input();
  fuzz::Input in(data, size);
  SPAInstrument spa{};
  spa.type = types[in.byte() % types.size()];
  spa.address = 18;
  spa.maxInput = 30.0;
  analyzer()->load(in);
  gGpib = 1;
  if (GetSPAHandle(&spa) != 0) fuzz::fail("no session to the analyzer");
  constexpr double kUntouched = 12345.0;
  std::vector<double> levels(SPA_MAX_TRACE_POINTS, kUntouched), freqs(SPA_MAX_TRACE_POINTS, kUntouched);
  int points = -1;  // left as it is when the read fails before it knows the count
  const int st = MeasureSPATrace(&spa, levels.data(), freqs.data(), &points);
  if (points < -1 || points > SPA_MAX_TRACE_POINTS) fuzz::fail("point count outside 0..capacity");
  if (st == 0 && points < 0) fuzz::fail("a trace read without a count");
  if (st != 0)
    for (int k = 0; k < SPA_MAX_TRACE_POINTS; ++k)
      if (levels[static_cast<std::size_t>(k)] != kUntouched || freqs[static_cast<std::size_t>(k)] != kUntouched)
        fuzz::fail("a failed read wrote into the arrays");
  double peak = 0, minimum = 0, at = 0;
  int verified = 0;
  MeasureSPApeak(&spa, &peak);
  MeasureSPAFreqAmplVerifyFreq(&spa, &peak, &minimum, &at, 1000.0, &verified, 3);
  viClose(spa.handle);
  return 0;
}

}  // namespace spa_fuzz
