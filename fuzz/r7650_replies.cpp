// The R7650 module's reply parsers on its serial link: register values (trimmed, decimal), the
// serial number, the VVA code and step-attenuator state, EEPROM words (first five characters) and
// the "*OPC?" answer, and the "*IDN?" answer that puts the line in step after a reply that was
// not taken. Input: the generator's replies, one piece each, in the order asked.
#include <cstring>
#include <memory>
#include <string>

#include "ZorvaneR7650.h"
#include "bench.h"
#include "fuzz_support.h"
#include "r7650_fuzz.h"
#include "replier.h"
#include "visa_map.h"

namespace {

std::shared_ptr<fuzz::Replier> unit;
SynthRecord rec{};

bool is_query(const std::string& c) { return c.rfind("r ", 0) == 0 || c.find('?') != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  unit = r7650_fuzz::open_unit(&rec, is_query);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::next_input();
  fuzz::Input in(data, size);
  unit->load(in);
  ForgetSynthLines();  // what an input makes of the line is its own
  int count = 0, value = 0, sn = 0, state = 0, flag = 0, done = 0;
  std::uint16_t code = 0;
  ReadSynthRegister(&rec, &count, 0, &value);
  ReadSynthRegisterHex(&rec, &count, 7, &value);
  ReadSN(&rec, &sn);
  Get_VVA(&rec, &code);
  if (code > 0x3FFF) fuzz::fail("VVA code above 14 bits");
  Get_DATT_State(&rec, 2, &state);
  if (state != 0 && state != 1) fuzz::fail("attenuator state not 0 or 1");
  TurnOnDatt20(&rec, &flag);
  TurnOffDatt10(&rec, &flag);
  Set_VVA(&rec, 9000, 8000);
  char word[6];
  std::memset(word, 'x', sizeof word);
  ReadCalData(&rec, 0x82000000, 0xA80, word);
  if (std::memchr(word, '\0', sizeof word) == nullptr) fuzz::fail("EEPROM word text not terminated");
  WaitCommand(&rec, &done);
  SetSynthFreq(&rec, 1000.0);
  SetSynthAmplitude(&rec, 0.0);
  // Whatever is left unread belongs to this input only.
  ViSession h = rec.handle;
  viClear(h);
  return 0;
}
