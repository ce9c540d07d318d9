// The simulated multimeters' SCPI grammars, read through the SCPI core: long and short forms,
// queries of every setting, the common commands (*CLS, *OPC? on the 34401A) and the errors.
#include <gtest/gtest.h>

#include "scpi_table.h"
#include "sim_multimeter.h"

using sim::multimeter::Meter;
using sim::multimeter::Multimeter;

TEST(SimMultimeterScpi, PicoammeterGrammar) {
  Multimeter k(Meter::kt6485, {}, "");
  // Default inputs are used, so the current is 1.234567 mA. Fixing a range turns AUTO? to 0, AUTO
  // ON then reports 2 mA, zero check is turned off and the elements narrowed before INIT so that
  // FETC? gives the bare input, and ":FETC" without '?' is undefined.
  test_support::play(k, {
      {":CONF:CURR:DC"},
      {"CONF?", "\"CURR:DC\""},
      {":CURR:RANG 2E-6"},
      {":CURR:RANG?", "+2.00000000E-06"},
      {":SENS:CURR:RANG:AUTO?", "0"},
      {":SENS:CURR:RANG:AUTO ON;AUTO?", "1"},
      {"CURR:RANG?", "+2.00000000E-03"},  // the range auto ranging chose
      {"CURR:RANG 1", std::nullopt, -222},
      {":SYST:ZCH OFF"},
      {":SYST:ZCH?", "0"},
      {":DISP:DIG 6"},
      {"DISP:DIG?", "6"},
      {"DISP:DIG 9", std::nullopt, -222},
      {":NPLC .1"},
      {":NPLC?", "+1.00000000E-01"},
      {":SENS:CURR:NPLC?", "+1.00000000E-01"},
      {":SYST:AZER:STAT OFF;STAT?", "0"},
      {":TRIG:DEL 0.5"},
      {":TRIG:DEL?", "+5.00000000E-01"},
      {":AVER:COUN 4;COUN?", "4"},
      {":AVER:TCON REP;TCON?", "REP"},
      {":AVER ON"},
      {":AVER?", "1"},
      {":FORM:ELEM?", "READ,UNIT,TST,STAT"},
      {":FORM:ELEM READ"},
      {"FORM:ELEM?", "READ"},
      {"FORM:ELEM VOLT", std::nullopt, -224},
      {":FETC?", std::nullopt, -230},  // nothing taken yet
      {":INIT"},
      {":FETC?", "+1.234567E-03"},
      {":FETC", std::nullopt, -113},
  });
  // The 6485 answers without a leading plus sign, matching how its interpreter is configured.
  test_support::play(k, test_support::common_rows(
                            {.idn = "KEITHLEY INSTRUMENTS INC.,MODEL 6485,1234567,C01   Sep 23 2003 11:22:01/A02  /E",
                             .plus = false}));
}

TEST(SimMultimeterScpi, DigitalMultimeterGrammar) {
  Multimeter a(Meter::hp34401a, {}, "");
  // CONF:CURR:DC 0.1 fixes the 100 mA range, while the bare form returns to auto ranging, which
  // picks 10 mA for 1.234567 mA; *RST brings back VOLT and an NPLC of 1.
  test_support::play(a, {
      {":SENS:FUNC?", "\"VOLT\""},
      {":SENS:FUNC 'CURR:DC'"},
      {"FUNC?", "\"CURR\""},
      {"FUNC 'FREQ'", std::nullopt, -224},
      {"FUNC CURR", std::nullopt, -104},
      {":CONF:CURR:DC 0.1"},
      {"CONF?", "\"CURR +1.000000E-01\""},
      {":READ?", "+1.23456700E-03"},
      {":CONF:CURR:DC 5", std::nullopt, -222},
      {"CONF:CURR:DC"},
      {"CONF?", "\"CURR +1.000000E-02\""},  // auto ranging
      {":SENS:ZERO:AUTO OFF"},
      {"ZERO:AUTO?", "0"},
      {"TRIG:DELAY:AUTO OFF"},
      {"TRIG:DEL:AUTO?", "0"},
      {"TRIG:DELAY 0.0"},
      {"TRIG:DEL?", "+0.00000000E+00"},
      {"CURR:DC:NPLC 0.2"},
      {"CURR:NPLC?", "+2.00000000E-01"},
      {"VOLT:DC:NPLC 1000", std::nullopt, -222},
      {"RES:NPLC?", "+1.00000000E+00"},
      {"READ", std::nullopt, -113},
      {"*RST;FUNC?;CURR:NPLC?", "\"VOLT\";+1.00000000E+00"},
  });
  test_support::play(a, test_support::common_rows({.idn = "HEWLETT-PACKARD,34401A,0,11-5-2"}));

  Multimeter u(Meter::ag34405a, {}, "MY45009999");
  // The 34405A lacks ZERO:AUTO and TRIG:DEL, accepts 10 A because its ladder reaches 10 A, and its
  // identity carries the serial it was built with.
  test_support::play(u, {
      {":SENS:ZERO:AUTO OFF", std::nullopt, -113},
      {"TRIG:DEL 0", std::nullopt, -113},
      {":CONF:CURR:DC 10"},
      {"CONF?", "\"CURR +1.000000E+01\""},
  });
  test_support::play(u, test_support::common_rows({.idn = "Agilent Technologies,34405A,MY45009999,1.39-1.00"}));
}
