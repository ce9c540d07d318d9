// The noise-figure analyzers' SCPI grammar, read through the SCPI core: long and short forms,
// relative headers, queries of every setting, the modes, the common commands and the errors.
#include <gtest/gtest.h>

#include "clock.h"
#include "scpi_table.h"
#include "sim_nfa.h"

using sim::nfa::NoiseFigureAnalyzer;

TEST(SimNfaGrammar, NoiseFigureAnalyzer) {
  // Calibrations and sweeps take their time on the program clock, so the clock is restarted in
  // simulated mode before the analyzer is built.
  platform::clock::restart(platform::clock::Mode::simulated);
  // An empty Config keeps every default. An N8975A has no modes, so its noise-figure commands are
  // taken at once, and "INST:SEL" below is an undefined header.
  NoiseFigureAnalyzer a(*sim::nfa::find_nfa_model("n8975a"), {});
  // Each row holds a message, the reply it should give (std::nullopt: none) and, where given, the
  // error number it should queue. The rows run in order on one analyzer, so each sees the settings
  // left by those before it. For example, centre 1 GHz with start 10 MHz and stop 3 GHz keeps the
  // start's distance: span = 2 × (1 GHz − 10 MHz) = 1.98 GHz. A header after ";" is relative to
  // the one before it, and a leading ":" goes back to the root.
  test_support::play(a, {
      {"SENS:FREQ:MODE FIX;MODE?", "FIX"},
      {"FREQ:MODE SIDEWAYS", std::nullopt, -224},
      {"SENS:FREQ:FIX 1 GHZ;FIX?", "+1.00000000000E+09"},
      {"FREQ:FIX 30 GHZ", std::nullopt, -222},
      {"FREQ:FIX 1 DB", std::nullopt, -131},
      {"FREQ:STAR 10 MHZ;STOP 3 GHZ"},
      {"FREQ:STAR?;STOP?", "+1.00000000000E+07;+3.00000000000E+09"},
      {"FREQ:CENT 1 GHZ;CENT?", "+1.00000000000E+09"},  // the span narrows to fit
      {"FREQ:SPAN?", "+1.98000000000E+09"},
      {"FREQ:STOP 40 GHZ", std::nullopt, -222},
      {"SWE:POIN 101;POIN?", "+101"},
      {"SWE:POIN 500", std::nullopt, -222},
      {"FREQ:LIST:DATA 1 GHZ,2 GHZ"},
      {"FREQ:LIST:COUN?", "+2"},
      {"FREQ:LIST:DATA?", "+1.00000000000E+09,+2.00000000000E+09"},
      {"FREQ:LIST:COUN 2", std::nullopt, -113},
      {"BWID 1 MHZ;BWID?", "1 MHZ"},
      {"BWID 3 MHZ", std::nullopt, -224},
      {"AVER:COUN 8;COUN?", "+8"},
      {"AVER ON;:AVER?", "1"},
      {"AVER:MODE SWE;MODE?", "SWE"},
      {"CORR:ENR:MODE SPOT;MODE?", "SPOT"},
      {"CORR:ENR:COMM ON;COMM?", "1"},
      {"CORR:ENR:TABL:ID:DATA 'N4000A';DATA?", "\"N4000A\""},
      {"CORR:ENR:TABL:SER:DATA unquoted", std::nullopt, -151},
      {"CORR:ENR:TABL 10MHZ,15.5,1GHZ,15.1"},
      {"CORR:ENR:TABL?", "+1.00000000000E+07,15.5,+1.00000000000E+09,15.1"},
      {"CORR:ENR:TABL 10MHZ", std::nullopt, -224},
      {"CORR:LOSS:BEF:MODE TABL;MODE?", "TABL"},
      {"CORR:LOSS:BEF ON;:CORR:LOSS:BEF?", "1"},
      {"CORR:LOSS:AFT:VAL 1.5 DB;VAL?", "+1.50000000000E+00"},
      {"CORR:LOSS:AFT:VAL 200", std::nullopt, -222},
      {"CORR:TEMP:BEF 300 K;BEF?", "+3.00000000000E+02"},
      {"CONF:MODE:DUT DOWN;DUT?", "DOWN"},
      {"CONF:MODE:DUT AMPL"},
      {"CONF:MODE:SYST:DOWN ON;DOWN?", "1"},
      {"CONF:MODE:SYST:LOSC:OFFS USB;OFFS?", "USB"},
      {"CONF:MODE:DOWN:IF:FREQ 100 MHZ;FREQ?", "+1.00000000000E+08"},
      {"CONF:MODE:DUT:LOSC VAR;LOSC?", "VAR"},
      {"CONF:MODE:UPC:LOSC:MODE FIX", std::nullopt, -113},  // no LO mode of its own
      {"SYST:CONF:LOSC:PAR:MIN:FREQ 1 GHZ;:SYST:CONF:LOSC:PAR:MIN:FREQ?", "+1.00000000000E+09"},
      {"SYST:CONF:LOSC:PAR:POW 5;POW?", "+5.00000000000E+00"},
      {"SYST:CONF:LOSC:CONT ON;CONT?", "1"},
      {"SYST:COMM:GPIB:LOSC:ADDR 19;ADDR?", "+19"},
      {"SYST:COMM:GPIB:LOSC:ADDR 31", std::nullopt, -222},
      {"SYST:CONF:LOSC:TYPE CUST;TYPE?", "CUST"},
      {"SYST:CONF:LOSC:COMM:FREQ:PREF 'FREQ ';PREF?", "\"FREQ \""},
      {"DISP:DATA:CORR ON;CORR?", "1"},
      {"DISP:FORM TABL;FORM?", "TABL"},
      {"STAT:OPER:ENAB 144;ENAB?", "144"},
      {"INIT:CONT OFF;CONT?", "0"},
      {"INST:SEL SA", std::nullopt, -113},
      {"FETC:SCAL:DATA:CORR:NFIG? 1", std::nullopt, -108},
      {"FETC:SCAL:DATA:CORR:NFIG", std::nullopt, -113},
  });
  // The common commands, checked against the identity this model gives to "*IDN?".
  test_support::play(a, test_support::common_rows({.idn = "Agilent Technologies, N8975A,MY43330104,A.05.01"}));
}

TEST(SimNfaGrammar, ASpectrumAnalyzersNoiseFigureMode) {
  platform::clock::restart(platform::clock::Mode::simulated);
  // With nfigure left false, the E4445A starts in its SA mode. Its noise-figure headers are
  // undefined (-113) until "INST NFIG". "INST:SEL NOISE" is a known header with a value it does
  // not take (-224).
  NoiseFigureAnalyzer a(*sim::nfa::find_nfa_model("e4445a"), {});
  // In its noise-figure mode it has "POW:GAIN" (the preamp) but no LO type command of its own.
  test_support::play(a, {
      {"INST?", "SA"},
      {"FREQ:MODE FIX", std::nullopt, -113},
      {"INST NFIG"},
      {"INST?", "NFIGURE"},
      {"FREQ:MODE FIX;MODE?", "FIX"},
      {"POW:GAIN OFF;GAIN?", "0"},
      {"SYST:CONF:LOSC:TYPE CUST", std::nullopt, -113},
      {"INST:SEL NOISE", std::nullopt, -224},
  });
  test_support::play(a, test_support::common_rows({.idn = "Agilent Technologies,E4445A,MY44303303,A.11.21"}));
}
