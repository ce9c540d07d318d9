// The noise-figure driver's reply parsers: identification, the error queue, the frequency list
// (fixed, swept, list) and the measurement lists, for an N897x or an E444x. Input: the type
// (one byte), the number of points to fetch (one byte), then the analyzer's replies, one piece
// each, in the order the driver asks. The fetch writes no more values than asked for, and the
// frequency list holds the count it reports.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "fuzz_support.h"
#include "gpib_bus.h"
#include "nfa.h"
#include "replier.h"

namespace {

std::shared_ptr<fuzz::Replier> analyzer;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  analyzer = fuzz::bench_replier(
      "fuzz.nfa", [](const std::string& c) { return c.find('?') != std::string::npos; }, fuzz::gpib_map(8, "fuzz.nfa"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::next_input();
  fuzz::Input in(data, size);
  NFAInstrument nfa{};
  nfa.type = in.byte() % 2 ? 444 : 897;
  nfa.address = 8;
  const int points = in.byte() % 12 + 1;
  analyzer->load(in);
  gGpib = 1;
  if (GetNFAHandle(&nfa) != 0) fuzz::fail("no session to the analyzer");
  GetNFAInfo(&nfa, 0);
  CheckStatusNFA(&nfa);
  int count = -1;
  double* mhz = GetFrequencyListNFA(&nfa, &count);
  if (mhz) {
    if (count < 1 || count > 401) fuzz::fail("a frequency list of an impossible length");
    volatile double last = mhz[count - 1];
    (void)last;
    std::free(mhz);
  }
  std::vector<double> gain(static_cast<std::size_t>(points)), nf(static_cast<std::size_t>(points));
  GetCorrNoisGainNFA(&nfa, gain.data(), nf.data(), points);
  GetCorrNoisGainNFALongWait(&nfa, gain.data(), nf.data(), points);
  CloseNFAHandle(&nfa);
  return 0;
}
