// Power-sensor cal-factor files, loaded into an E4418 by LoadSensorFileEPM as the sensor
// identification does. The meter takes every command and reports no error.
#include <memory>
#include <string>

#include "bench.h"
#include "fuzz_support.h"
#include "gpib_bus.h"
#include "powermeter.h"
#include "replier.h"
#include "visa_map.h"

namespace {

std::shared_ptr<fuzz::Replier> meter;
PowerMeterInstrument pm{};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  meter = fuzz::bench_replier("fuzz.meter", [](const std::string& c) { return c.find('?') != std::string::npos; },
                              fuzz::gpib_map(13, "fuzz.meter"));
  meter->set_default_reply("+0,\"No error\"\n");
  pm.type = 4418;
  pm.address = 13;
  if (GetPowerMeterHandle(&pm) != 0) fuzz::fail("no session to the meter");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::next_input();
  std::string path = fuzz::write_file("sensor.txt", std::string_view(reinterpret_cast<const char*>(data), size));
  pm.fmax[1] = 0.0;
  LoadSensorFileEPM(&pm, path.c_str(), "CUSTOM_0", 1);
  return 0;
}
