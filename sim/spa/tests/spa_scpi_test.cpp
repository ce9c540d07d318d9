// The SCPI spectrum analyzers' grammars, read through the SCPI core: long and short forms,
// relative headers, queries of every setting, their modes, the common commands and the errors.
#include <gtest/gtest.h>

#include "bench.h"
#include "clock.h"
#include "scpi_table.h"
#include "sim_spa.h"

namespace {

// Every test starts from a simulated clock and an empty bench with the spectrum-analyzer kinds
// registered. The bench is emptied again afterwards.
class SpaScpi : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::clock::restart(platform::clock::Mode::simulated);
    sim::bench().reset();
    sim::spa::register_devices();
  }
  void TearDown() override { sim::bench().reset(); }

  // The shared pointer is held in `inst_` so that the returned reference stays valid after the
  // call. It lasts until the next lookup replaces it.
  sim::Instrument& analyzer(const std::string& kind) {
    inst_ = sim::bench().instrument(kind);
    EXPECT_NE(inst_, nullptr) << kind;
    return *inst_;
  }

  std::shared_ptr<sim::Instrument> inst_;
};

}  // namespace

// Each row plays a command line. It may add the expected reply and then the expected error number.
// Among the rows: a centre out of range is refused and keeps 1 GHz; a stop of 100 GHz is held at
// 26.5 GHz but still reports −222; an attenuation of 11 dB becomes 12. The instrument-mode rows
// show that phase-noise and waveform commands exist only in their own mode, while the SA commands
// stay reachable.
TEST_F(SpaScpi, PsaGrammar) {
  sim::Instrument& a = analyzer("spa-e4440a");
  test_support::play(a, {
      {"SENS:FREQ:CENT 1 GHZ"},
      {"FREQ:CENT?", "+1.000000000E+09"},
      {"FREQ:CENT 1GHZ;SPAN 10MHZ"},
      {"FREQ:SPAN?", "+1.000000000E+07"},
      {"SENS:FREQ:CENT 100 GHZ", std::nullopt, -222},  // refused
      {"FREQ:CENT?", "+1.000000000E+09"},
      {"FREQ:STOP 100GHZ", std::nullopt, -222},        // held at the top, and reported
      {"FREQ:STOP?", "+2.650000000E+10"},
      {"FREQ:STAR 1 GHZ;STOP 2 GHZ"},
      {"FREQ:STAR?;STOP?", "+1.000000000E+09;+2.000000000E+09"},
      {"SENS:FREQ:START 1 GHZ;:SENSE:FREQ:STOP?", "+2.000000000E+09"},
      {"BAND 1 MHZ"},
      {"BAND:RES?", "+1.000000000E+06"},
      {"SENS:BWID:RES 100 KHZ;:BAND?", "+1.000000000E+05"},
      {"BAND 10 MHZ", std::nullopt, -222},
      {"BAND 1 DBM", std::nullopt, -131},
      {"BAND:VID 1 KHZ;VID?", "+1.000000000E+03"},
      {"POW:ATT 11 DB"},  // to the attenuator's 2 dB steps
      {"POW:ATT?", "+1.200000000E+01"},
      {"POW:ATT:AUTO?", "0"},
      {"SENSE:POW:ATT:AUTO ON;AUTO?", "1"},
      {"POW:ATT 80", std::nullopt, -222},
      {"DISP:WIND:TRAC:Y:RLEV -20 DBM"},
      {"DISP:WIND:TRAC:Y:SCAL:RLEV?", "-2.000000000E+01"},
      {"SWE:TIME 0.5 S;TIME?", "+5.000000000E-01"},
      {"SWE:POIN 1001;POIN?", "1001"},
      {"SWE:POIN 50", std::nullopt, -222},
      {"FORM:DATA INT,32;:FORM?", "INT,32"},
      {"FORM ASC;:FORM:DATA?", "ASC,8"},
      {"FORM REAL,64", std::nullopt, -224},
      {"FORM:BORD SWAP;BORD?", "SWAP"},
      {"INIT:CONT OFF;CONT?", "0"},
      {"INIT:IMM"},
      {"AVER:COUNT 10;COUN?", "10"},
      {"AVER ON;:AVER?", "1"},
      {"DET POS;DET?", "POS"},
      {"DET:FUNC SAMPLE;FUNC?", "SAMP"},
      {"CALC:MARK:Y?", std::nullopt, -221},  // the marker is off
      {"CALC:MARK1:X 1.5E9"},                // a bare number is in Hz
      {"CALC:MARK1:X?", "+1.500000000E+09"},
      {"CALC:MARK:STAT?", "1"},
      {"CALC:MARK1:X 1500.2 MHZ;X?", "+1.500000000E+09"},
      {"CALC:MARK:PEAK:EXC 6 DB;EXC?", "+6.000000000E+00"},
      {"CALC:MARK:PEAK:THR -90 DBM;THR?", "-9.000000000E+01"},
      {"CALC:MARK:FUNC NOISE;FUNC?", "NOIS"},
      {"CALC:MARK:FUNC BAD", std::nullopt, -224},
      {"TRAC2:MODE MAXH;MODE?", "MAXH"},
      {"TRAC4:MODE WRIT", std::nullopt, -114},
      {"TRAC:DATA? TRACE2", std::nullopt, -224},
      {"POW:PCEN"},
      {"CAL:AUTO OFF;AUTO?", "0"},
      // The phase-noise mode's log plot, and the I/Q mode's waveform measurement.
      {"INST?", "SA"},
      {"SENS:LPL:FREQ:OFFS:STAR 100 HZ", std::nullopt, -113},
      {"INST PNOISE"},
      {"INST:SEL?", "PNOISE"},
      {"LPL:FREQ:OFFS:STAR 1 KHZ;STOP 1 MHZ"},
      {"LPL:FREQ:OFFS:STAR?;STOP?", "+1.000000000E+03;+1.000000000E+06"},
      {"LPL:FREQ:OFFS:STOP 10 HZ", std::nullopt, -221},
      {"SENS:FREQ:CARR 1 GHZ;CARR?", "+1.000000000E+09"},
      {"CALC:LPL:MARK:X 10 KHZ;X?", "+1.000000000E+04"},
      {"CALC:LPL:MARK:MODE POS;MODE?", "POS"},
      {"LPL:DIAG:GRAP:Y:REF -20;REF?", "-2.000000000E+01"},
      {"FREQ:CENT?", "+1.500000000E+09"},  // the spectrum analyzer's commands stay
      {"INST DMOD"},
      {"SYST:PRES:TYPE MODE;TYPE?", "MODE"},
      {"WAV:SWE:TIME 28 US;TIME?", "+2.800000000E-05"},
      {"WAV:IFG 12;IFG?", "12"},
      {"WAV:AVER:TYPE SCAL;TYPE?", "SCAL"},
      {"INST SA"},
      {"WAV:IFG 12", std::nullopt, -113},
      {"INST NFIGURE", std::nullopt, -224},
  });
  // The common rows end with a *RST. The next line checks that exactly one reset was counted.
  test_support::play(a, test_support::common_rows({.idn = "Agilent Technologies,E4440A,MY44021234,A.11.01"}));
  EXPECT_EQ(sim::spa::analyzer_of(&a)->settings().resets, 1) << "the common rows' *RST";
}

// The same grammar differs by family. The N9020A has a detector per trace (traces 1..6), not a
// bare "DET". The E4407B allows at most 401 points, has no PNOISE mode and steps attenuation in 5
// dB, so 12 reads back 10. The N9320B lacks "CAL:AUTO" and "POW:PCEN" but takes a fourth trace.
TEST_F(SpaScpi, TheFamiliesOwnCommands) {
  test_support::play(analyzer("spa-n9020a"), {
      {"DET:TRAC POS;:DET:TRAC1?", "POS"},
      {"DET:TRAC7 POS", std::nullopt, -114},
      {"DET POS", std::nullopt, -113},
      {"TRAC3:TYPE MAXH;TYPE?", "MAXH"},
      {"TRAC:CLE TRACE3"},
      {"TRAC3:TYPE?", "WRIT"},
      {"CONF:LPL", std::nullopt, -113},
      {"INST PNOISE;:CONF:LPL"},
      {"DISP:LPL:VIEW:WIND:TRAC:Y:SCAL:RLEV -30;RLEV?", "-3.000000000E+01"},
      {"CALC:LPL:MARK:Y?", "9.91E+37"},  // no reading outside position mode
      {"INST BASIC;:INST?", "BASIC"},
  });
  test_support::play(analyzer("spa-e4407b"), {
      {"SWE:POIN 401"},
      {"SWE:POIN 601", std::nullopt, -222},
      {"INST PNOISE", std::nullopt, -224},
      {"TRAC1:MODE MAXH", std::nullopt, -113},
      {"POW:ATT 12;ATT?", "+1.000000000E+01"},  // 5 dB steps
  });
  test_support::play(analyzer("spa-n9320b"), {{"CAL:AUTO ON", std::nullopt, -113}, {"POW:PCEN", std::nullopt, -113},
                                              {"TRAC4:MODE MAXH;MODE?", "MAXH"}});
  test_support::play(analyzer("spa-n9020a"),
                     test_support::common_rows({.idn = "Agilent Technologies,N9020A,MY48010101,A.05.01"}));
}

// On the E5052B, a bare number is in Hz and attenuation 40 is refused. The display and trigger
// settings echo what was set. "SENS:SWE:TIME" accepts only a query.
TEST_F(SpaScpi, SignalSourceAnalyzerSpectrumGrammar) {
  sim::Instrument& a = analyzer("spa-e5052b");
  test_support::play(a, {
      {":SENS:SP:FREQ:CENT 1E9"},
      {":SENS:SP:FREQ:CENT?", "+1.000000000E+09"},
      {"SENS:SP:FREQ:SPAN 1 MHZ;SPAN?", "+1.000000000E+06"},
      {"SENS:SP:FREQ:CENT 8 GHZ", std::nullopt, -222},
      {":SENS:SP:BAND:RES 1000;RES?", "+1.000000000E+03"},
      {":SENSe:ATTenuation:LEVel 10;LEV?", "+1.000000000E+01"},
      {"ATT:LEV 40", std::nullopt, -222},
      {":SENS:SP:POW:RLEV -10;RLEV?", "-1.000000000E+01"},
      {":DISP:WIND:ACT SP1;ACT?", "SP1"},
      {":DISP:MAX ON;MAX?", "1"},
      {"TRIG:SOPC;SOPC?", "1"},
      {":TRIGger:MODE SP1;MODE?", "SP1"},
      {":FORM:DATA REAL64"},
      {":FORM?", "REAL"},
      {":FORM ASCII;:FORM:BORD SWAP;BORD?", "SWAP"},
      {"CALC:SP:TRAC:MARK:X 1E9"},
      {"CALC:SP:TRAC:MARK:STAT?", "1"},
      {"INIT:SP:CONT OFF;CONT?", "0"},
      {"SENS:SP:SWE:POIN 201;POIN?", "201"},
      {"SENS:SP:AVER:COUN 5;COUN?", "5"},
      {"SENS:SP:AVER:STAT ON;STAT?", "1"},
      {":SENSe:TR1:NARRow:TIME:SPAN 0.001;SPAN?", "0.001"},
      {"SENS:SWE:TIME 1", std::nullopt, -113},  // a query only
  });
  test_support::play(a, test_support::common_rows({.idn = "Agilent Technologies,E5052B,MY46100123,A.03.10"}));
}
