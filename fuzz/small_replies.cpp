// The number and identification parsers of the oscilloscope, switch-mainframe, multimeter,
// function-generator, BERT, counter and temperature-controller drivers.
// Input: the instrument (one byte: class and type), then its replies, one piece each, in the
// order the driver asks. Readings that succeed are finite and within their limits; a failed one
// leaves the caller's value as it was (the counter: -99 MHz); the statistics name stays within
// its 300 characters.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "bert.h"
#include "fgen.h"
#include "freq_counter.h"
#include "fuzz_support.h"
#include "gpib_bus.h"
#include "multimeter.h"
#include "oscope.h"
#include "replier.h"
#include "switchmain.h"
#include "tempctrl.h"

namespace {

constexpr int kAddress = 11;
std::shared_ptr<fuzz::Replier> instrument;

bool is_query(const std::string& c) {
  return c.find('?') != std::string::npos || c.rfind("CTYPE", 0) == 0 || c == "PT1" || c.rfind("R ", 0) == 0 ||
         c == "RESET";
}

template <class Record>
Record opened(int type) {
  Record r{};
  r.type = type;
  r.address = kAddress;
  r.ioType = IO_TYPE_GPIB;
  if (OpenInstrument(&r) != 0) fuzz::fail("no session");
  return r;
}

// A reading: on success finite and within the limit, on failure untouched.
void reading(int result, double value, double limit = INFINITY) {
  if (result == 0 && !std::isfinite(value)) fuzz::fail("a reading that is not finite");
  if (result == 0 && std::fabs(value) > limit) fuzz::fail("a reading beyond its limit");
  if (result != 0 && value != 7.0) fuzz::fail("a failed reading changed the value");
}

void oscope(int type) {
  OscopeInstrument s = opened<OscopeInstrument>(type);
  GetOscopeInfo(&s);
  if (std::memchr(s.idn, '\0', sizeof s.idn) == nullptr) fuzz::fail("idn runs past its field");
  double v = 7.0;
  reading(MeasOscopeVpp(&s, &v), v);
  v = 7.0;
  reading(MeasOscopeFreq(&s, 1, &v), v);
  v = 7.0;
  reading(MeasOscope(&s, "CHAN1", "VPP", &v), v, 999999.0);
  char name[310];
  std::memset(name, 'Z', sizeof name);
  double st[6] = {7, 7, 7, 7, 7, 7};
  const int r = GetOscopeStatistics(&s, name, &st[0], &st[1], &st[2], &st[3], &st[4], &st[5]);
  for (std::size_t k = 300; k < sizeof name; ++k)
    if (name[k] != 'Z') fuzz::fail("the statistics name ran past 300 characters");
  if (r == 0 && std::memchr(name, '\0', 300) == nullptr) fuzz::fail("the statistics name is not terminated");
  for (int k = 0; k < 6; ++k) reading(r, st[k], k < 5 ? 999.0 : INFINITY);
  v = 7.0;
  reading(GetOscopeYMarker(&s, 1, &v), v);
  v = 7.0;
  reading(MeasOscopeDeltaTime(&s, "CHAN1", "CHAN2", &v), v, 999999.0);
}

void counter(int type) {
  CounterInstrument c = opened<CounterInstrument>(type);
  GetCounterInfo(&c);
  double mhz = 7.0;
  const int r = ReadFreq(&c, &mhz);
  if (r == 0 && !std::isfinite(mhz)) fuzz::fail("a frequency that is not finite");
  if (r != 0 && mhz != -99.0 && mhz != 7.0) fuzz::fail("a failed frequency read gave a value");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  instrument = fuzz::bench_replier("fuzz.small", is_query, fuzz::gpib_map(kAddress, "fuzz.small"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::next_input();
  fuzz::Input in(data, size);
  const int which = in.byte() % 16;
  instrument->load(in);
  gGpib = 1;
  static const int kScopes[] = {OSCOPE_TYPE_548, OSCOPE_TYPE_861, OSCOPE_TYPE_5000, OSCOPE_TYPE_8000};
  static const int kSwitches[] = {SWITCH_TYPE_3488, SWITCH_TYPE_7001, SWITCH_TYPE_34970};
  static const int kTemps[] = {TEMPCTRL_TYPE_4, TEMPCTRL_TYPE_489, TEMPCTRL_TYPE_4310};
  double v = 7.0;
  if (which < 4) {
    oscope(kScopes[which]);
  } else if (which < 7) {
    SwitchControlInstrument sw = opened<SwitchControlInstrument>(kSwitches[which - 4]);
    GetSwitchControlInfo(&sw);
    VerifyCardType(&sw, 1, "44471 GENERAL PURPOSE RELAY");
  } else if (which < 9) {
    DmmInstrument d = opened<DmmInstrument>(which == 7 ? DMM_TYPE_6485 : DMM_TYPE_34401);
    GetDmmInfo(&d);
    reading(GetDmmMeas(&d, &v), v);
  } else if (which == 9) {
    FgenInstrument g = opened<FgenInstrument>(FGEN_TYPE_33220);
    GetFgenInfo(&g);
    BertInstrument b = opened<BertInstrument>(BERT_TYPE_4901);
    GetBertInfo(&b);
    SetUpBertSignal(&b, 0, 0.5, 0, 0.5, 1000.0);
  } else if (which < 12) {
    counter(which == 10 ? COUNTER_TYPE_53132 : COUNTER_TYPE_625);
  } else if (which < 15) {
    TempControlInstrument t = opened<TempControlInstrument>(kTemps[which - 12]);
    reading(GetTempControl(&t, &v), v);
  }
  platform::visa::reset_sessions();  // the resource manager too: the next input opens it again
  rscr_handle = -1;
  return 0;
}
