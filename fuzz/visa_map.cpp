// The resource map ("RESOURCE = TARGET" lines with '*' wildcards and "$n" references), read as a
// map file is, then asked for resources as the VISA, FTDI and DAQ layers ask it. Input: the map
// text, a line "--", resources to look up, one a line.
#include <sstream>
#include <string>

#include "daq_boards.h"
#include "ftd2xx_devices.h"
#include "fuzz_support.h"
#include "visa_map.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace v = platform::visa;
  fuzz::Input in(data, size);
  std::string text = in.piece();
  std::string resources = in.piece();
  std::string error;
  auto map = v::load_map_file(fuzz::write_file("fuzz.map", text), &error);
  if (!map) {
    if (error.empty()) fuzz::fail("map refused without a reason");
    return 0;
  }
  auto lookup = [&](const std::string& resource) { return v::match(*map, resource); };
  std::istringstream lines(resources);
  std::string r;
  int n = 0;
  while (std::getline(lines, r) && n++ < 16) lookup(r);
  for (const char* fixed : {"GPIB0::13::INSTR", "GPIB::13::0::INSTR", "ASRL1::INSTR", "TCPIP::192.168.0.200::50000::SOCKET",
                            "USB0::0x0957::0x2C18::MY1234::INSTR", "FTDI::0", "DAQ::1"})
    lookup(fixed);

  platform::ftd2xx::configure_from_map(lookup, true);
  platform::ftd2xx::reset();
  for (int device = 0; device <= 3; ++device) platform::daq::device_target(device, lookup, true, &error);
  return 0;
}
