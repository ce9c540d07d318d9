// The network-analyzer S-parameter reads: MeasureAna, MeasureAnaSingleParam and GetOneSparam
// of every family over whatever the analyzer answers (headers, blocks of any length, byte order).
// Input: the family (one byte), the points (one byte), the parameter count (one byte), then the
// analyzer's replies, one piece each, in the order asked. The storage is exactly what Getspmem
// gives for the points and parameters, so a write past it is caught.
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "gpib_bus.h"
#include "replier.h"
#include "vna.h"

namespace {

std::shared_ptr<fuzz::Replier> analyzer;

bool is_query(const std::string& c) { return c.find('?') != std::string::npos || c.find("OUTPDATA") != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  analyzer = fuzz::bench_replier("fuzz.vna", is_query, fuzz::gpib_map(16, "fuzz.vna"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int kTypes[] = {836, 100, 8510, 8722, 8753};
  fuzz::next_input();
  fuzz::Input in(data, size);
  VnaInstrument vna{};
  vna.type = kTypes[in.byte() % 5];
  vna.address = 16;
  const int points = in.byte() % 40 + 1;
  const int count = in.byte() % 4 + 1;
  analyzer->load(in);
  gGpib = 1;
  if (GetVnaHandle(&vna) != 0) fuzz::fail("no session to the analyzer");
  float* sp = Getspmem(count, points);
  if (!sp) fuzz::fail("no storage");
  MeasureAna(&vna, sp, count, points);
  MeasureAnaSingleParam(&vna, sp, vna.type == 100 ? "S21" : "S21;", points);
  GetOneSparam(&vna, "S12;", sp, points);
  if (count == 4) GetKfactor(sp, points, points - 1);
  std::free(sp);
  CloseVnaHandle(&vna);
  return 0;
}
