// The simulated supplies' command languages (SCPI with channel lists, the 26xx statements, the
// 236 letter commands, the HP mnemonics), as a client of the stand-in server reaches them.
// Input: the model (one byte), a fault byte (a set or a measurement to fail), then commands, one
// a line. The supply's operating point stays a number.
#include <cmath>
#include <sstream>
#include <string>

#include "dc_models.h"
#include "fuzz_support.h"
#include "sim_dc_supply.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& models = sim::dcsupply::dc_models();
  fuzz::Input in(data, size);
  const sim::dcsupply::DcModel& model = models[in.byte() % models.size()];
  const std::uint8_t fault = in.byte();
  sim::dcsupply::DcSupply supply(model);
  if (fault & 0x80) supply.fail_level_set(fault & 7);
  if (fault & 0x40) supply.silence_measurement((fault >> 3) & 7);
  std::istringstream lines{std::string(in.rest())};
  std::string c;
  for (int n = 0; n < 48 && std::getline(lines, c); ++n) {
    supply.write(sim::Port::gpib, c + "\n", true);
    for (int k = 0; k < 4 && supply.read(sim::Port::gpib); ++k) {
    }
  }
  for (int out = 1; out <= supply.outputs(); ++out) {
    const sim::dcsupply::Operating op = supply.operating(out);
    if (std::isnan(op.volts) || std::isnan(op.amps)) fuzz::fail("the operating point is no number");
  }
  return 0;
}
