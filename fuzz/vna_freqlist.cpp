// The network-analyzer frequency lists: GetfreqlistAna of every family (sweep kinds, point
// counts, start and stop, the 8753's lines, the 8510's and 37xxx's binary lists) over whatever
// the analyzer answers. Input: the family (one byte), then the replies, one piece each. Every
// value of a list is read, so a list shorter than its count is caught.
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "gpib_bus.h"
#include "replier.h"
#include "vna.h"

namespace {

std::shared_ptr<fuzz::Replier> analyzer;

bool is_query(const std::string& c) {
  return c.find('?') != std::string::npos || c.find("OUTP") != std::string::npos || c.find("OFV") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  analyzer = fuzz::bench_replier("fuzz.vna", is_query, fuzz::gpib_map(16, "fuzz.vna"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int kTypes[] = {836, 100, 8510, 8722, 8753, 37};
  fuzz::next_input();
  fuzz::Input in(data, size);
  VnaInstrument vna{};
  vna.type = kTypes[in.byte() % 6];
  vna.address = 16;
  analyzer->load(in);
  gGpib = 1;
  if (OpenInstrument(&vna) != 0) fuzz::fail("no session to the analyzer");
  int count = -1;
  float* list = GetfreqlistAna(&vna, &count);
  if ((list == nullptr) != (count == 0)) fuzz::fail("a list and its count disagree");
  if (count < 0) fuzz::fail("a negative count");
  double sum = 0.0;
  for (int k = 0; k < count; ++k) sum += list[k];
  (void)sum;
  std::free(list);
  viClose(vna.handle);
  return 0;
}
