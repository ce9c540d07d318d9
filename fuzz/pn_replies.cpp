// The phase-noise driver's replies: identification, the trace reads of each system (point
// counts, comma-separated values, the SR785's units and settling status), the spur reads (the
// E5052's list, the NTS1000C's block), markers, carrier and frequency reads.
// Input: the system (one byte), then the analyzer's replies, one piece each, in the order the
// driver asks (both boxes of a type-1000 system answer from the same pieces). The caller arrays
// are exactly as large as the header says, so a write past them is a crash.
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "fuzz_support.h"
#include "gpib_bus.h"
#include "phasenoise.h"
#include "replier.h"
#include "visa_map.h"

namespace {

std::shared_ptr<fuzz::Replier> analyzer;

bool is_query(const std::string& c) { return c.find('?') != std::string::npos; }

void check_count(int n, int most, const char* what) {
  if (n < 0 || n > most) fuzz::fail(std::string(what) + ": count outside 0.." + std::to_string(most));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  analyzer = fuzz::bench_replier("fuzz.pn", is_query, fuzz::gpib_map(20, "fuzz.pn") + fuzz::gpib_map(21, "fuzz.pn"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int kTypes[] = {444, 505, 785, 1000, 902};
  fuzz::next_input();
  fuzz::Input in(data, size);
  PhaseNoiseInstrument pn{};
  pn.type = kTypes[in.byte() % 5];
  pn.address = 20;
  pn.address2 = 21;
  analyzer->load(in);
  gGpib = 1;
  const int type = pn.type;
  if (type == 902) pn.type = 444;  // 902 has no handle of its own
  if (GetPhaseNoiseHandle(&pn) != 0) fuzz::fail("no session to the analyzer");
  GetPhaseNoiseInfo(&pn);
  pn.type = type;

  std::vector<double> offsets(PN_MAX_TRACE_POINTS), levels(PN_MAX_TRACE_POINTS);
  std::vector<char> units(PN_UNITS_SIZE);
  int points = 0;
  GetPhaseNoiseTrace(&pn, offsets.data(), levels.data(), units.data(), &points);
  check_count(points, PN_MAX_TRACE_POINTS, "trace");
  GetAnyPhaseNoiseTrace(&pn, offsets.data(), levels.data(), units.data(), &points, 1);
  check_count(points, PN_MAX_TRACE_POINTS, "any trace");

  std::vector<double> spur_offsets(PN_MAX_SPURS), spur_levels(PN_MAX_SPURS);
  int spurs = 0;
  GetPhaseNoiseSpurs(&pn, 1000.0, spur_offsets.data(), spur_levels.data(), &spurs, -200.0);
  check_count(spurs, PN_MAX_SPURS, "spurs");

  double level = 0.0, ghz = 0.0, dbm = 0.0, mhz = 0.0;
  GetPhaseNoiseMarker(&pn, 1, 1000.0, &level);
  GetPhaseNoisePoint(&pn, 10.0, &level);
  GetAnyPhaseNoiseCarrier(&pn, &ghz, &dbm, 0);
  GetAnyPhaseNoiseFrequency(&pn, &mhz, 0);
  UserFunctionPhaseNoiseTrace(&pn, "D/M");
  if (type == 902) pn.type = 444;
  ClosePhaseNoiseHandle(&pn);
  return 0;
}
