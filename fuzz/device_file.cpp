// Declarative device files ("NAME.simdev": dialogues, properties with reply formats, error
// queues, terminators), then the stand-in made from one answering commands. Input: the file, a
// line "--", commands, one a line.
#include <sstream>
#include <string>

#include "data_device.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::string text = in.piece();
  std::string commands = in.piece();
  std::string error;
  auto dev = sim::load_device(fuzz::write_file("fuzz.simdev", text), &error);
  if (!dev) {
    if (error.empty()) fuzz::fail("device file refused without a reason");
    return 0;
  }
  static const sim::Port kPorts[] = {sim::Port::gpib, sim::Port::usb, sim::Port::serial, sim::Port::lan};
  std::istringstream lines(commands);
  std::string c;
  for (int n = 0; n < 32 && std::getline(lines, c); ++n) {
    sim::Port port = kPorts[n % 4];
    dev->write(port, c + "\n", true);
    for (int k = 0; k < 4 && dev->read(port); ++k) {
    }
  }
  return 0;
}
