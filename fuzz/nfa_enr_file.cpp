// ENR files, loaded into an N8975A by LoadEnrFileNFA as the ENR source search does. The
// analyzer takes every command and reports no error. The source's serial and model stay
// terminated inside their fields, and a refused file sends nothing.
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
        return c.find('?') != std::string::npos;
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
  const std::string path = fuzz::write_file("source.enr", std::string_view(reinterpret_cast<const char*>(data), size));
  writes = 0;
  const int r = LoadEnrFileNFA(&nfa, path.c_str());
  if (std::memchr(nfa.enrSerial, '\0', sizeof nfa.enrSerial) == nullptr ||
      std::memchr(nfa.enrModel, '\0', sizeof nfa.enrModel) == nullptr)
    fuzz::fail("the source's serial or model runs past its field");
  if (r != 0 && writes != 0) fuzz::fail("a refused file reached the analyzer");
  for (const char* field : {nfa.enrSerial, nfa.enrModel})
    if (std::strpbrk(field, "\";") != nullptr) fuzz::fail("a quote mark or semicolon in the source's serial or model");
  return 0;
}
