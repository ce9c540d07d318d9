// Noise-figure state files read back by LoadStateFromFileNFA into header buffers of 64
// characters. The analyzer takes every command and reports no error. The header lines stay
// terminated inside their buffers, and a file that is refused sends nothing.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "nfa.h"
#include "nfa_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nfa_fuzz::init([](const std::string& c) { return c == "SYST:ERR?"; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = nfa_fuzz::input_file("state.nfa", data, size);
  char lines[5][64];
  std::memset(lines, 'x', sizeof lines);
  const int r = LoadStateFromFileNFA(&nfa_fuzz::target().nfa, path.c_str(), lines[0], lines[1], lines[2], lines[3],
                                     lines[4], 64);
  if (r != 0 && nfa_fuzz::target().writes != 0) fuzz::fail("a refused state file reached the analyzer");
  if (r == 0)
    for (const auto& l : lines)
      if (std::memchr(l, '\0', sizeof l) == nullptr) fuzz::fail("a header line runs past its buffer");
  return 0;
}
