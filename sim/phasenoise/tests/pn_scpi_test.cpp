// The phase-noise analyzers' SCPI grammars, read through the SCPI core: queries of every
// setting, the measurement kinds, the common commands and the errors; and the common commands
// of the analyzers with languages of their own.
#include <gtest/gtest.h>

#include <algorithm>

#include "clock.h"
#include "scpi.h"
#include "scpi_table.h"
#include "sim_phasenoise.h"

namespace pns = sim::phasenoise;
using test_support::ask;

TEST(PnScpiGrammar, E444xLogPlot) {
  // A simulated clock lets sweep time pass on the program clock instead of real time.
  platform::clock::restart(platform::clock::Mode::simulated);
  pns::E444x sa("E4440A");
  // Each row sends a command and expects its reply, and a third number gives the error code that
  // the row expects.
  test_support::play(sa, {
      {":INST?", "SA"},
      {":SENS:LPL:FREQ:OFFS:STAR 1000 HZ", std::nullopt, -113},  // only in the phase-noise mode
      {":INST:SEL PNOISE"},
      {":INSTRUMENT?", "PNOISE"},
      {":INST:SEL NFIG", std::nullopt, -224},
      {":SENS:LPL:FREQ:OFFS:STAR 1 KHZ;STOP 10 MHZ"},
      {":SENS:LPL:FREQ:OFFS:STAR?;STOP?", "+1.000000000E+03;+1.000000000E+07"},
      {"LPL:FREQ:OFFS:STAR 20 MHZ", std::nullopt, -222},  // beyond the stop
      {":FREQ:CARR 2.5 GHZ;CARR?", "+2.500000000E+09"},
      {":SENS:LPL:AVER:COUN 5;COUN?", "+5"},
      {":SENS:LPL:AVER ON;AVER?", "1"},
      {":SENS:LPL:AVER:COUN 0", std::nullopt, -222},
      {"TRAC:DATA? TRACE2", std::nullopt, -224},
      {":CALC:LPL:MARK2:X 1 KHZ;X?", "+1.000000000E+03"},
      {":INIT:REST"},
      {":INIT:REST?", std::nullopt, -113},
      {"STAT:OPER:ENAB 16;ENAB?", "+16"},
      {"STAT:OPER:PTR 0;PTR?", "+0"},
      {"STAT:OPER:NTR 16;NTR?", "+16"},
      {"STAT:OPER:ENAB -1", std::nullopt, -222},
  });
  // The common rows end with *RST, which is why the mode is back to "SA" afterwards.
  test_support::play(sa, test_support::common_rows({.idn = "Agilent Technologies,E4440A,MY44021234,A.11.01"}));
  EXPECT_EQ(sa.mode(), "SA") << "the common rows' *RST";
}

TEST(PnScpiGrammar, E5052Kinds) {
  platform::clock::restart(platform::clock::Mode::simulated);
  pns::E5052 ssa("E5052B", 401, 1e9, 0.0);
  test_support::play(ssa, {
      {":SENS:PN:FREQ:STAR 100;STAR?", "+1.000000000E+02"},
      {":SENS:AM:FREQ:STOP 1 MHZ;STOP?", "+1.000000000E+06"},
      {"SENS:XX:FREQ:STAR 1", std::nullopt, -113},
      {":SENS:AM:AVER:COUN 4;COUN?", "+4"},
      {":SENS:PN:AVER:COUN 0", std::nullopt, -222},
      {":SENS:PN:AVER ON;AVER?", "1"},
      {":SENS:PN:CORR:COUN 10;COUN?", "+10"},
      {":SENS:PN:FBAN BAND3;FBAN?", "BAND3"},
      {":SENS:PN:FBAN BAND9", std::nullopt, -224},
      {":SENS:DCON ON;:SENS:DCON?", "1"},
      {":SENS:DCON:INP DCON;INP?", "DCON"},
      {":SENSe:PN:SWEep:POINts 801;POIN?", "801"},
      {":CALC:PN:MARK2 ON;MARK2?", "1"},
      {":CALC:PN:MARK2:X 1 KHZ;X?", "+1.000000000E+03"},
      {":CALC:PN:MARK3:Y?", std::nullopt, -221},
      {":DISP:PN:LAB:DATA 'DUT 12';DATA?", "\"DUT 12\""},
      {":DISP:PN:LAB:STAT ON;STAT?", "1"},
      {":CALC:PN:TRAC:LIM:UPP:SEGM:COUN 1"},
      {":CALC:PN:TRAC:LIM:UPP:SEGM:DATA 10,-80,1E6,-150"},
      {":CALC:PN:TRAC:LIM:UPP:SEGM:DATA?", "+1.000000000E+01,-8.000000000E+01,+1.000000000E+06,-1.500000000E+02"},
      {":CALC:PN:TRAC:LIM:UPP:SEGM:DATA 10,-80", std::nullopt, -109},
      {":MMEM:PN:TRAC:LOAD:DATA 'nothing.pnt'", std::nullopt, -256},
      {":SOUR:VOLT:CONT:LEV:AMPL 40", std::nullopt, -222},
      {":SENS:PN:IFG 20;IFG?", "+20"},
      {":SYST:SEC:LEV HIGH;LEV?", "HIGH"},
      {"TRIG:SOPC;SOPC?", "1"},
      {":FORM:BORD SWAP;BORD?", "SWAP"},
  });
  test_support::play(ssa, test_support::common_rows({.idn = "Agilent Technologies,E5052B,MY46100123,A.03.10"}));
}

TEST(PnScpiGrammar, E5052TracesInTheDataFormatItSays) {
  platform::clock::restart(platform::clock::Mode::simulated);
  // Five points give 5 * 8 = 40 data bytes, which the "#240" checks below rely on.
  pns::E5052 ssa("E5052B", 5, 1e9, 0.0);
  test_support::play(ssa, {{":FORM REAL64;FORM?", "REAL"}, {":FORM BINARY", std::nullopt, -224}, {":FORM ASC;FORM?", "ASC"}});
  const std::string text = ask(ssa, ":CALC:PN:DATA:XDAT?").value_or("");
  // Five ASCII values are separated by four commas.
  ASSERT_EQ(std::count(text.begin(), text.end(), ','), 4) << text;
  // stod reads only up to the first comma, which is the first value.
  const double first = std::stod(text);
  // REAL: the same values, 64-bit, most significant byte first unless swapped.
  for (const char* order : {"NORM", "SWAP"}) {
    SCOPED_TRACE(order);
    test_support::play(ssa, {{std::string(":FORM REAL;:FORM:BORD ") + order + ";:FORM?", "REAL"}});
    const std::string block = ask(ssa, ":CALC:PN:DATA:XDAT?").value_or("");
    // "#2" announces two digits of length, and "40" is the byte count.
    ASSERT_EQ(block.substr(0, 4), "#240");
    ASSERT_EQ(block.size(), 4u + 40u);
    // The eight bytes after the four-byte header are the first value in the chosen order.
    EXPECT_EQ(block.substr(4, 8), pns::real64(first, std::string(order) == "SWAP"));
    EXPECT_EQ(ask(ssa, ":CALC:PN:TRAC:DATA:FDAT?").value_or("").substr(0, 4), "#240");
  }
  // The two byte orders must differ for this value, or the NORM/SWAP checks above would prove
  // nothing.
  EXPECT_NE(pns::real64(first, false), pns::real64(first, true));
}

TEST(PnScpiGrammar, CommonCommandsOfTheOtherLanguages) {
  platform::clock::restart(platform::clock::Mode::simulated);
  pns::Sr785 dsa(0, "dBV/rtHz");
  pns::Nts1000c nts;
  pns::Dcr14000a dcr;
  // These three keep languages of their own; their common commands go through the SCPI core.
  for (sim::Instrument* i : {static_cast<sim::Instrument*>(&dsa), static_cast<sim::Instrument*>(&nts),
                             static_cast<sim::Instrument*>(&dcr)}) {
    SCOPED_TRACE(i->name());
    EXPECT_EQ(ask(*i, "*ESE 36;*ESE?"), "36");
    EXPECT_EQ(ask(*i, "*SRE 16;*SRE?"), "16");
    EXPECT_EQ(ask(*i, "*TST?"), "0");
    EXPECT_EQ(ask(*i, "*OPC?"), "1");
    EXPECT_EQ(ask(*i, "*STB?"), "0");
    i->write(sim::Port::gpib, "*BOGUS", true);
    // 32 is the command-error bit of the IEEE 488.2 event status register.
    EXPECT_EQ(ask(*i, "*ESR?"), "32");
    // Bit 2 of the status byte reports a non-empty error queue.
    EXPECT_EQ(ask(*i, "*STB?"), "4") << "the error queue holds one";
    EXPECT_EQ(ask(*i, "*CLS;*STB?"), "0");
    EXPECT_EQ(ask(*i, "*WAI;*OPT?"), "0");
  }
  // TM with no offset set ends in an execution error, which is bit 4, value 16.
  nts.write(sim::Port::gpib, "TM", true);  // no offset: an execution error
  EXPECT_EQ(ask(nts, "*ESR?"), "16");
  // Reading *ESR? clears it, so the second read gives 0.
  EXPECT_EQ(ask(nts, "*ESR?"), "0");
}
