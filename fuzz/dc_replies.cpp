// The DC-supply driver's reply parsers: identification (the model fields at fixed positions, the
// N67xx module list of "*RDT?"), the readings of every family (numbers, the 603x "VOUT 12.345"
// form, the Keithley 236 data string) and the compliance replies.
// Input: the family (one byte), the N67xx channel (one byte), then the supply's replies, one
// piece each, in the order the driver asks. A reading either gives a finite number or leaves the
// caller's value as it was; the record's texts stay terminated.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "bench.h"
#include "dcsupply.h"
#include "fuzz_support.h"
#include "gpib_bus.h"
#include "replier.h"
#include "visa_map.h"

namespace {

std::shared_ptr<fuzz::Replier> supply;

bool is_query(const std::string& c) {
  return c.find('?') != std::string::npos || c.rfind("print", 0) == 0 || c.rfind("G", 0) == 0;
}

constexpr double kUntouched = -12345.0;

void check_reading(int result, double value) {
  if (value == kUntouched) return;
  if (result != 0) fuzz::fail("a failed reading wrote the caller's value");
  if (!std::isfinite(value)) fuzz::fail("a reading gave no finite number");
}

// Both readings at once: each either untouched or a finite number (the voltage may have been
// read before the current failed).
void check_pair(double v, double ma) {
  for (double x : {v, ma})
    if (x != kUntouched && !std::isfinite(x)) fuzz::fail("a reading gave no finite number");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  supply = fuzz::bench_replier("fuzz.supply", is_query, fuzz::gpib_map(5, "fuzz.supply"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int kTypes[] = {236, 24, 26, 363, 364, 603, 663, 665, 6633, 6700};
  fuzz::next_input();
  fuzz::Input in(data, size);
  SingleChanDCInstrument dc{};
  dc.type = kTypes[in.byte() % 10];
  dc.address = 5;
  dc.channel = in.byte() % 6;
  supply->load(in);
  gGpib = 1;
  if (GetSingleChanDCHandle(&dc) != 0) fuzz::fail("no session to the supply");
  GetSingleChanDCInfo(&dc);
  if (std::memchr(dc.idn, '\0', sizeof dc.idn) == nullptr) fuzz::fail("idn runs past its field");
  double v = kUntouched, ma = kUntouched, ohms = kUntouched;
  check_reading(MeasSingleSupplyVolts(&dc, &v), v);
  check_reading(MeasSingleSupplyCurrent(&dc, &ma), ma);
  check_reading(MeasSingleSupplyResistance(&dc, &ohms), ohms);
  v = ma = kUntouched;
  DCMeasDevice(&dc, &v, &ma, 0, 0);
  check_pair(v, ma);
  CheckForCompliance(&dc);
  CloseSingleChanDCHandle(&dc);
  return 0;
}
