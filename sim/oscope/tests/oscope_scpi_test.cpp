// The simulated oscilloscopes' SCPI grammar, read through the SCPI core: long and short forms,
// queries of every setting, the families' own commands, the common commands and the errors.
#include <gtest/gtest.h>

#include "clock.h"
#include "scpi_table.h"
#include "sim_oscope.h"

using sim::oscope::Oscilloscope;

namespace {

// Builds the given model with the same two default sines register_devices uses, throwing
// std::runtime_error with the key when no model matches. The prvalue return is guaranteed to be
// elided, so the object, whose grammar handlers capture this, is constructed in place and never
// moved.
Oscilloscope scope(const char* key) {
  for (const auto& m : sim::oscope::scope_models())
    if (std::string(m.key) == key) {
      std::array<sim::oscope::Signal, 4> s{};
      s[0] = {0.0, 0.5, 1e6, 0.0};
      s[1] = {0.0, 0.5, 1e6, 90.0};
      return Oscilloscope(m, s);
    }
  throw std::runtime_error(key);
}

}  // namespace

// Each row gives a line, its expected reply and, where present, the error it should queue. The
// clock restarts in simulated mode so that the busy time of AUT is spent on it before *OPC?
// answers.
TEST(SimOscopeScpi, InfiniiumGrammar) {
  platform::clock::restart(platform::clock::Mode::simulated);
  Oscilloscope o = scope("54831b");
  test_support::play(o, {
      {":TIM:DEL 2 US"},
      {":TIM:DEL?", "+2.000000E-06"},
      {"TIMebase:POSition?", "+2.000000E-06"},
      {":TIM:REF LEFT;REF?", "LEFT"},
      {":TIM:REF MIDDLE", std::nullopt, -224},
      {":TIM:SCAL 1E-6;SCAL?", "+1.000000E-06"},
      {":TIM:SCAL 0", std::nullopt, -222},
      {":TRIG:EDGE:SLOP NEG;SLOP?", "NEG"},
      {":TRIG:SOUR CHAN2;SOUR?", "CHAN2"},
      {":TRIG:SOUR EXT;:TRIG:SOUR?", "EXT"},
      {":TRIG:SOUR CHAN5", std::nullopt, -224},
      {":TRIG:EDGE:SOUR CHAN1", std::nullopt, -113},  // not on an Infiniium
      {":TRIG:LEV 0.25;LEV?", "+2.500000E-01"},
      {":TRIG:LEV CHAN1,0.25", std::nullopt, -108},
      {":TRIG:SWE TRIG;SWE?", "TRIG"},
      {":TRIG:EDGE:COUP LFR;COUP?", "LFR"},
      {":ACQ:TYPE AVER", std::nullopt, -113},
      {":ACQ:AVER ON;AVER?", "1"},
      {":ACQ:COUN 16;COUN?", "16"},
      {":ACQ:COUN 0", std::nullopt, -222},
      {":SYST:MODE EYE", std::nullopt, -113},
      {":WMEMORY2:DISPLAY ON;:WMEM2:DISP?", "1"},
      {":WMEM2:SAVE CHAN3"},
      {":WMEM5:SAVE CHAN1", std::nullopt, -114},
      {"CHAN2:IMP FIFT;IMP?", "FIFT"},
      {"CHAN2:DISP ON;DISP?", "1"},
      {"CHANnel3:INPut DC50;INP?", "DC50"},
      {":CHAN4:SCAL 0.05;SCAL?", "+5.000000E-02"},
      {":CHAN4:OFFS -0.125;OFFS?", "-1.250000E-01"},
      {":CHAN5:SCAL 1", std::nullopt, -114},
      {":CHAN1:SCAL 1000", std::nullopt, -222},
      {":MEAS:VPP? CHAN1", "+1.000000E+00"},
      {":MEAS:FREQ? CHAN1", "+1.000000E+06"},
      {":MEASURE:PHASE? CHAN1,CHAN2", "-9.000000E+01"},
      {":MEAS:PHAS? CHAN1", std::nullopt, -109},
      {":MEAS:VPP? CHAN1,CHAN2", std::nullopt, -108},
      {":MEAS:VPP? CHAN9", std::nullopt, -224},
      {":MEAS:SOUR CHAN2;SOUR?", "CHAN2"},
      {":MEAS:CLE;:MEAS:RES?", ""},
      {":MEAS:RES", std::nullopt, -113},
      {":MARKer:STATe X1Y1, MAN, TRACK"},
      {":MARKER:X1Y1SOURCE CHANNEL2"},
      {":MARK:X1Y1SOUR?", "CHAN2"},
      {":MARKER:X1POSITION 0 US;X1POS?", "+0.000000E+00"},
      {":MARKER:Y1POSITION?", "+5.000000E-01"},
      {":MARKER:Y2POSITION?", std::nullopt, -221},
      {"CDISPLAY"},
      {"AUT;*OPC?", "1"},
  });
  // The single AUT raised the counter, which state() reports.
  EXPECT_EQ(o.state().autoscales, 1);
  // Checks the common commands against this model's identification string.
  test_support::play(o, test_support::common_rows({.idn = "Agilent Technologies,54831B,US40240105,A.04.10"}));
}

// Covers commands only some families have: the dso5000 family's acquisition type and
// channel-and-level trigger, then the sampling model's mode and edge trigger source.
TEST(SimOscopeScpi, TheFamiliesOwnCommands) {
  platform::clock::restart(platform::clock::Mode::simulated);
  Oscilloscope d = scope("dso5054a");
  test_support::play(d, {
      {":ACQ:TYPE AVER;TYPE?", "AVER"},
      {":TRIG:LEV CHAN2, 0.5"},
      {":TRIG:LEV? CHAN2", "+5.000000E-01"},
      {":TRIG:SOUR?", "CHAN2"},
      {":TRIG:LEV 0.5", std::nullopt, -109},
  });
  // TRIG:EDGE:SOUR writes the shared trig_source, and LMODule comes back in short form.
  Oscilloscope s = scope("86100c");
  test_support::play(s, {{":SYST:MODE EYE;MODE?", "EYE"}, {":TRIG:EDGE:SOUR LMOD;SOUR?", "LMOD"}});
  test_support::play(s, test_support::common_rows({.idn = "Agilent Technologies,86100C,MY46520345,A.09.00"}));
}
