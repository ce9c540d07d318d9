// The CW-source driver's reply parsers: identification ("*IDN?" and the native "OI" / "ID?"
// forms) into the model's limits, and the frequency and power queries, for each source family.
// Input: the family (one byte), then the source's replies, one piece each, in the order asked.
#include <cmath>
#include <memory>
#include <string>

#include "bench.h"
#include "cwsource.h"
#include "fuzz_support.h"
#include "gpib_bus.h"
#include "replier.h"
#include "visa_map.h"

namespace {

std::shared_ptr<fuzz::Replier> source;

bool is_query(const std::string& c) {
  return c.find('?') != std::string::npos || c == "OI" || c.rfind("OF", 0) == 0 || c.rfind("OL", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  source = fuzz::bench_replier("fuzz.source", is_query, fuzz::gpib_map(19, "fuzz.source"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int kTypes[] = {8648, 866, 836, 44, 51, 82, 24, 12000, 36, 68, 7650, 8375};
  fuzz::next_input();
  fuzz::Input in(data, size);
  CWSourceInstrument src{};
  src.type = kTypes[in.byte() % 12];
  src.address = 19;
  source->load(in);
  gGpib = 1;
  if (GetCWSourceHandle(&src) != 0) fuzz::fail("no session to the source");
  GetCWSourceInfo(&src);
  double mhz = 0.0, dbm = 0.0;
  QueryCWFreq(&src, 1000.0);
  QueryCWPower(&src, -10.0);
  QueryActualCWFreq(&src, &mhz);
  QueryActualCWPower(&src, &dbm);
  CloseCWSourceHandle(&src);
  return 0;
}
