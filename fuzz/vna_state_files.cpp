// The network-analyzer host-file readers: the learn-string recall (8753 and 8510), the
// calibration recall and the calibration-kit recall over any file. Input: which reader (one
// byte), then the file. The description stays terminated inside its buffer and no more than a
// block's worth goes to the analyzer.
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
  analyzer = fuzz::bench_replier("fuzz.vna", [](const std::string& c) { return c.find("OPC?") != std::string::npos; },
                                 fuzz::gpib_map(16, "fuzz.vna"));
  analyzer->set_default_reply("1");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::next_input();
  fuzz::Input in(data, size);
  const int which = in.byte() % 4;
  const std::string path = fuzz::write_file("state.bin", in.rest());
  fuzz::Input none(nullptr, 0);
  analyzer->load(none);
  gGpib = 1;
  VnaInstrument vna{};
  vna.type = which == 1 ? 8510 : 8753;
  vna.address = 16;
  if (GetVnaHandle(&vna) != 0) fuzz::fail("no session to the analyzer");
  char description[VNA_DESCRIPTION_LEN];
  std::memset(description, 'x', sizeof description);
  switch (which) {
    case 0:
    case 1: RecallLearnStringFromFile(&vna, path.c_str(), description); break;
    case 2: RecallBinaryCalFromFile(&vna, path.c_str(), description); break;
    default: RecallCalKitFromFile(&vna, path.c_str(), description); break;
  }
  if (description[0] != 'x' && std::memchr(description, '\0', sizeof description) == nullptr)
    fuzz::fail("description not terminated inside its buffer");
  CloseVnaHandle(&vna);
  return 0;
}
