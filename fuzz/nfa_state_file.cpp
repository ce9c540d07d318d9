// Noise-figure state files read back by LoadStateFromFileNFA into header buffers of 64
// characters. The analyzer takes every command and reports no error. The header lines stay
// terminated inside their buffers, and a file that is refused sends nothing.
#include <cstring>
#include <memory>
#include <string>

#include "bench.h"
#include "fuzz_support.h"
#include "gpib_bus.h"
#include "nfa.h"
#include "replier.h"

namespace {

std::shared_ptr<fuzz::Replier> analyzer;
NFAInstrument nfa{};
int writes = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  analyzer = fuzz::bench_replier(
      "fuzz.nfa",
      [](const std::string& c) {
        ++writes;
        return c == "SYST:ERR?";
      },
      fuzz::gpib_map(8, "fuzz.nfa"));
  analyzer->set_default_reply("+0,\"No error\"\n");
  nfa.type = 897;
  nfa.address = 8;
  if (GetNFAHandle(&nfa) != 0) fuzz::fail("no session to the analyzer");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::next_input();
  const std::string path = fuzz::write_file("state.nfa", std::string_view(reinterpret_cast<const char*>(data), size));
  writes = 0;
  char lines[5][64];
  std::memset(lines, 'x', sizeof lines);
  const int r = LoadStateFromFileNFA(&nfa, path.c_str(), lines[0], lines[1], lines[2], lines[3], lines[4], 64);
  if (r != 0 && writes != 0) fuzz::fail("a refused state file reached the analyzer");
  if (r == 0)
    for (const auto& l : lines)
      if (std::memchr(l, '\0', sizeof l) == nullptr) fuzz::fail("a header line runs past its buffer");
  return 0;
}
