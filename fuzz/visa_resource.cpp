// VISA resource strings ("GPIB0::13::INSTR", "TCPIP::host::5025::SOCKET", ...), as programs and
// map files write them. A string that parses has a canonical form that parses to itself.
#include <string>

#include "fuzz_support.h"
#include "visa_resource.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace v = platform::visa;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto r = v::parse_resource(text, &error);
  if (!r) {
    if (error.empty()) fuzz::fail("refused without a reason: " + text);
    return 0;
  }
  std::string c = v::canonical(*r);
  auto again = v::parse_resource(c, &error);
  if (!again) fuzz::fail("canonical form '" + c + "' of '" + text + "' does not parse: " + error);
  if (v::canonical(*again) != c) fuzz::fail("canonical form of '" + text + "' changes: '" + c + "' then '" + v::canonical(*again) + "'");
  return 0;
}
