// The SCPI core as the SCPI stand-ins read their messages through it: header paths, compound
// messages, quoted strings and blocks, numbers with units, the common commands and the error
// queue, as a client of the stand-in server reaches them. Input: the stand-in (one byte), then
// messages, one a line. The error queue never holds more than its depth.
#include <sstream>
#include <string>

#include "bench.h"
#include "fuzz_support.h"
#include "pm_standin.h"
#include "sim_cw_source.h"
#include "sim_dc_supply.h"
#include "sim_fgen.h"
#include "sim_multimeter.h"
#include "sim_nfa.h"
#include "sim_oscope.h"
#include "sim_phasenoise.h"
#include "sim_rf_switch.h"
#include "sim_spa.h"
#include "sim_switchmain.h"
#include "sim_tempctrl.h"
#include "sim_vna.h"

namespace {

const char* const kKinds[] = {"8648c",      "e8257d",     "8665a",  "2420a",   "e4418b",  "nrp",      "4532",
                              "k2400",      "e3646a",     "n6700b", "33220a",  "n4901b",  "53132a",   "kt6485",
                              "hp34401a",   "spa-e4440a", "spa-n9020a", "spa-e5052b", "e5052b", "e4440a", "n8975a",
                              "e4445a",     "54831b",     "dso5054a", "e8364b", "zvk",    "screen",   "kt7001",
                              "ag34970a",   "11713c"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  sim::cwsource::register_devices();
  sim::powermeter::register_devices();
  sim::dcsupply::register_devices();
  sim::fgen::register_devices();
  sim::multimeter::register_devices();
  sim::spa::register_devices();
  sim::phasenoise::register_devices();
  sim::nfa::register_devices();
  sim::oscope::register_devices();
  sim::vna::register_devices();
  sim::tempctrl::register_devices();
  sim::switchmain::register_devices();
  sim::rfswitch::register_devices();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const char* kind = kKinds[in.byte() % (sizeof kKinds / sizeof kKinds[0])];
  sim::bench().reset();
  std::shared_ptr<sim::Instrument> s = sim::bench().instrument(kind);
  if (!s) fuzz::fail(std::string("no stand-in ") + kind);
  std::istringstream lines{std::string(in.rest())};
  std::string m;
  for (int n = 0; n < 48 && std::getline(lines, m); ++n) {
    s->write(sim::Port::gpib, m + "\n", true);
    for (int k = 0; k < 8 && s->read(sim::Port::gpib); ++k) {
    }
  }
  // Read the error queue out: it ends within any instrument's depth.
  for (int k = 0;; ++k) {
    s->clear(sim::Port::gpib);
    s->write(sim::Port::gpib, ":SYST:ERR?\n", true);
    auto e = s->read(sim::Port::gpib);
    if (!e || e->bytes.rfind("+0,", 0) == 0 || e->bytes.rfind("0,", 0) == 0) break;
    if (k > 100) fuzz::fail(std::string("the error queue of ") + kind + " holds more than 100 errors");
  }
  sim::bench().reset();
  return 0;
}
