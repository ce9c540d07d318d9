// The network-analyzer block header ("#A" with two length bytes, "#n" with n digits):
// GetBinaryHeader over whatever the analyzer sends. Input: the analyzer's reply, one piece.
// The header text stays terminated inside its 28 characters and the length and start agree with
// the form read.
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "gpib_bus.h"
#include "replier.h"
#include "vna.h"

namespace {

std::shared_ptr<fuzz::Replier> analyzer;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  analyzer = fuzz::bench_replier("fuzz.vna", [](const std::string&) { return true; }, fuzz::gpib_map(16, "fuzz.vna"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::next_input();
  fuzz::Input in(data, size);
  analyzer->load(in);
  gGpib = 1;
  VnaInstrument vna{};
  vna.type = 836;
  vna.address = 16;
  if (GetVnaHandle(&vna) != 0) fuzz::fail("no session to the analyzer");
  Wrtana(vna.handle, "CALC:DATA? SDATA;");
  istart = -1;
  const int length = GetBinaryHeader(&vna);
  if (std::memchr(header_string, '\0', sizeof header_string) == nullptr) fuzz::fail("header text not terminated");
  // A length below -1 is one a header stated ("#A" with its high bit set, "#n" with a sign).
  if (length < -1 && (header_string[0] != '#' || istart < 2)) fuzz::fail("a negative length without a header");
  if (length != -1) {
    if (header_string[0] != '#') fuzz::fail("a header not led by '#'");
    if (header_string[1] == 'A' ? istart != 4 : (istart != size_buf + 2 || size_buf < 0 || size_buf > 6))
      fuzz::fail("start and form disagree");
    if (header_string[1] != 'A' && (length > 999999 || length < -99999)) fuzz::fail("more than six digits");
  }
  CloseVnaHandle(&vna);
  return 0;
}
