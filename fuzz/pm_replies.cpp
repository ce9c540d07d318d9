// The power-meter driver's reply parsers: identification ("*IDN?"), NRP options, sensor types,
// the error queue ("SYST:ERR?"), readings and the correction frequency, for each meter family.
// Input: the family (one byte), the number of buffered readings to fetch (one byte), then the
// meter's replies, one piece each, in the order the driver asks. The sensor texts stay terminated
// inside their fields; the buffered fetch writes no more readings than asked for.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "fuzz_support.h"
#include "gpib_bus.h"
#include "powermeter.h"
#include "replier.h"
#include "visa_map.h"

namespace {

std::shared_ptr<fuzz::Replier> meter;

bool is_query(const std::string& c) {
  return c.find('?') != std::string::npos || c.rfind("SENTYP", 0) == 0 || c.rfind("TR2", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  meter = fuzz::bench_replier("fuzz.meter", is_query, fuzz::gpib_map(13, "fuzz.meter"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int kTypes[] = {4417, 4418, 4419, 1912, 8652, 2438, 4532, 1000};
  fuzz::next_input();
  fuzz::Input in(data, size);
  PowerMeterInstrument pm{};
  pm.type = kTypes[in.byte() % 8];
  pm.address = 13;
  const int count = in.byte() % 32 + 1;
  meter->load(in);
  gGpib = 1;
  if (GetPowerMeterHandle(&pm) != 0) fuzz::fail("no session to the meter");
  GetPowerMeterInfo(&pm);
  for (const char* s : pm.sensor)
    if (std::memchr(s, '\0', sizeof pm.sensor[0]) == nullptr) fuzz::fail("sensor text runs past its field");
  double dbm = 0.0;
  MeasurePM(&pm, &dbm, 1);
  MeasurePM(&pm, &dbm, 2);
  CheckStatusEPM(&pm);
  QueryPMFreq(&pm, 800.0, 1);
  MeasurePMHS(&pm, &dbm, 1);
  std::vector<double> values(static_cast<std::size_t>(count));  // exactly as many as asked for
  GetPowerMeterBuffer(&pm, 1, count, values.data());
  ClosePowerMeterHandle(&pm);
  return 0;
}
