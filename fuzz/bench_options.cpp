// The simulated station's options file (--bench FILE): "key = value" lines, the stand-ins' own
// options in them ("r7650 = seed=3&silent=1", "meter = nrp?sensor1=NRP-Z91"), and the station
// put on the bench from what was accepted.
#include <string>

#include "fuzz_support.h"
#include "station.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string path = fuzz::write_file("bench.txt", std::string_view(reinterpret_cast<const char*>(data), size));
  sim::station::Config cfg;
  std::string error;
  if (!sim::station::load_config(path, cfg, &error)) {
    if (error.empty()) fuzz::fail("options refused without a reason");
    return 0;
  }
  error.clear();
  if (!sim::station::install(cfg, &error) && error.empty()) fuzz::fail("station refused without a reason");
  return 0;
}
