// ENR files, loaded into an N8975A by LoadEnrFileNFA as the ENR source search does. The
// analyzer takes every command and reports no error. The source's serial and model stay
// terminated inside their fields, and a refused file sends nothing.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "nfa.h"
#include "nfa_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nfa_fuzz::init([](const std::string& c) { return c.find('?') != std::string::npos; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = nfa_fuzz::input_file("source.enr", data, size);
  NFAInstrument& nfa = nfa_fuzz::target().nfa;
  const int r = LoadEnrFileNFA(&nfa, path.c_str());
  if (std::memchr(nfa.enrSerial, '\0', sizeof nfa.enrSerial) == nullptr ||
      std::memchr(nfa.enrModel, '\0', sizeof nfa.enrModel) == nullptr)
    fuzz::fail("the source's serial or model runs past its field");
  if (r != 0 && nfa_fuzz::target().writes != 0) fuzz::fail("a refused file reached the analyzer");
  for (const char* field : {nfa.enrSerial, nfa.enrModel})
    if (std::strchr(field, '"') != nullptr) fuzz::fail("a quote mark in the source's serial or model");
  return 0;
}
