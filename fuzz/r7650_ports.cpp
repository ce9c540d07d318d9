// The R7650 port checks' reply handling: the "*IDN?" replies of the LAN set-up, of the 25 LAN and
// GPIB identifications (their first 18 characters), and the "FREQ?" reply after the triggered
// sweep (its first 9). Input: the generator's replies, one piece each, in the order asked.
#include <memory>
#include <string>

#include "ZorvaneR7650.h"
#include "ZorvaneR7650_ports.h"
#include "bench.h"
#include "fuzz_support.h"
#include "gpib_bus.h"
#include "r7650_fuzz.h"
#include "replier.h"
#include "visa_map.h"

namespace {

std::shared_ptr<fuzz::Replier> unit;
SynthRecord rec{};

bool is_query(const std::string& c) { return c.find('?') != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rec.gpibAddress = 5;
  unit = r7650_fuzz::open_unit(&rec, is_query,
                               "TCPIP*::192.168.0.200::50000::SOCKET = sim:fuzz.r7650\n" +
                                   fuzz::gpib_map(5, "fuzz.r7650") + "DAQ::1 = sim\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::next_input();
  fuzz::Input in(data, size);
  unit->load(in);
  gGpib = 1;
  SetLanCommunicationConstants(&rec);
  LanCheck(&rec);
  GPIB_Check(&rec);
  TriggerCheck(&rec);
  return 0;
}
