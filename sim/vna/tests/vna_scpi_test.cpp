// The SCPI network analyzers' grammars, read through the SCPI core: long and short forms,
// relative headers, queries of every setting (the replies of one message together), the
// common commands and the errors.
#include <gtest/gtest.h>

#include "bench.h"
#include "scpi_table.h"
#include "sim_vna.h"

using sim::vna::SimVna;

namespace {

// Resets the shared bench before each analyzer is built. The model found for the key is
// dereferenced directly, so the key must name a known model.
std::unique_ptr<SimVna> vna(const char* key) {
  sim::bench().reset();
  return std::make_unique<SimVna>(*sim::vna::find_vna_model(key), sim::Options{});
}

}  // namespace

// The error numbers are the standard SCPI ones: -131 invalid suffix, -222 data out of range, -224
// illegal parameter value, -113 undefined header, -256 file name not found.
TEST(SimVnaScpi, PnaGrammar) {
  auto a = vna("e8364b");
  test_support::play(*a, {
      {"SENS:FREQ:STAR 1 GHZ;STOP 2 GHZ"},
      {"SENS:FREQ:STAR?;STOP?", "+1.00000000000E+09;+2.00000000000E+09"},
      {"FREQ:CENT?", "+1.50000000000E+09"},
      {"SENS:FREQ:STAR 1 DBM", std::nullopt, -131},
      // Past the E8364B's 10 MHz to 50 GHz: refused, the setting kept.
      {"SENS1:FREQ:STAR 100 GHZ", std::nullopt, -222},
      {"SENS:FREQ:STOP 1 MHZ", std::nullopt, -222},
      {"SENS:FREQ:STAR?;STOP?", "+1.00000000000E+09;+2.00000000000E+09"},
      {"SENS:FREQ:CW 1 GHZ;CW?", "+1.00000000000E+09"},
      {"SENS:SWE:POIN 401;POIN?", "+401"},
      {"SWE:POIN 0", std::nullopt, -222},
      {"SENS:SWE:TYPE LOG;TYPE?", "LOG"},
      {"SENS:SWE:TYPE LIN"},
      {"SWE:TYPE SPIRAL", std::nullopt, -224},
      {"SENS:SWE:GEN STEP;GEN?", "STEP"},
      {"SENS:AVER:COUN 16;COUN?", "+16"},
      {"SENS:AVER ON;AVER?", "1"},
      {"SENS:AVER:CLE"},
      {"SENS:BWID 1000;BWID?", "+1000"},
      {"SENS:SWE:GRO:COUN 3;COUN?", "+3"},
      {"SENS:SWE:MODE HOLD;MODE?", "HOLD"},
      {"INIT:CONT ON;CONT?", "1"},
      {"SOUR:POW -10;POW?", "-1.00000000000E+01"},
      {"SOUR:POW:STAR -20 DBM;STOP 0 DBM"},
      {"SOUR:POW:STAR?;STOP?", "-2.00000000000E+01;+0.00000000000E+00"},
      {"OUTP OFF;OUTP?", "0"},
      {"FORM REAL,32;:FORM?", "REAL,32"},
      {"FORM ASC;:FORM?", "ASC,0"},
      {"FORM REAL,64", std::nullopt, -224},
      {"DISP:WIND ON;:DISP:WIND?", "1"},
      {"CALC:PAR:DEF 'x',S21"},
      {"CALC:PAR:SEL 'x';SEL?", "\"x\""},
      {"CALC:PAR:SEL 'y'", std::nullopt, -113},
      {"CALC:PAR:DEF 'y',S99", std::nullopt, -224},
      {"DISP:WIND:TRAC2:FEED 'x'"},
      {"CALC:MARK ON;MARK?", "1"},
      {"CALC:MARK:X 1.5 GHZ;X?", "+1.50000000000E+09"},
      {"MMEM:STOR:CSAR 'a.csa'"},
      {"MMEM:LOAD:CSAR 'b.csa'", std::nullopt, -256},
      {"CALC:FORM MAGN", std::nullopt, -113},  // the R&S command
      {"SYST:FPR;:CALC:PAR:SEL?", "\"\""},
  });
  // SYST:FPR also removes the feed that DISP:WIND:TRAC2:FEED set earlier, so no trace feeds are
  // left.
  EXPECT_EQ(a->trace_feeds(), (std::map<int, std::string>{}));
  test_support::play(*a, test_support::common_rows(
                             {.idn = std::string(sim::vna::find_vna_model("e8364b")->idn), .opc = "+1"}));
  EXPECT_EQ(a->status_clears(), 2);  // the common rows clear twice
}

// Each model's top frequency is accepted as the stop, while a start or a center just past it is
// refused with -222.
TEST(SimVnaScpi, FrequenciesStayWithinEachModelsRange) {
  struct Case {
    const char* key;
    const char* inside;   // the model's top
    const char* outside;  // just past it
  };
  for (const Case& c : {Case{"n5242a", "26.5 GHZ", "26.6 GHZ"}, Case{"n5230a", "20 GHZ", "100 GHZ"},
                        Case{"e8361a", "67 GHZ", "67.1 GHZ"}, Case{"zvr", "4 GHZ", "4.1 GHZ"}}) {
    SCOPED_TRACE(c.key);
    auto a = vna(c.key);
    test_support::play(*a, {
        {std::string("SENS1:FREQ:STOP ") + c.inside},
        {std::string("SENS1:FREQ:STAR ") + c.outside, std::nullopt, -222},
        {std::string("SENS1:FREQ:CENT ") + c.outside, std::nullopt, -222},
    });
    // If a refused start had still been stored, it would lie above the stop just set; start below
    // stop shows that the refusals left the sweep alone.
    EXPECT_LT(a->sweep().start_hz, a->sweep().stop_hz);
  }
}

// Unlike the PNA, this grammar chooses the spacing with SENS:SWE:SPAC, so SENS:SWE:TYPE is an
// undefined header here (-113).
TEST(SimVnaScpi, ZvkGrammar) {
  auto a = vna("zvk");
  test_support::play(*a, {
      {"SENS:FUNC 'XFR:POW:S12';FUNC?", "\"XFR:POW:S12\""},
      {"SENS:FUNC 'XFR:POW:S33'", std::nullopt, -224},
      {"CALC:FORM MAGN;FORM?", "MAGN"},
      {"SENS:FREQ:MODE CW;MODE?", "CW"},
      {"SENS:FREQ:MODE SWE"},
      {"SENS:SWE:SPAC LOG;SPAC?", "LOG"},
      {"SENS:SWE:POIN 201;POIN?", "201"},
      {"SENS:SWE:TYPE LIN", std::nullopt, -113},
      {"TRAC? CH2DATA", std::nullopt, -224},
  });
  // POIN? answered 201 here, with no sign, where the PNA answered +401, so the common rows are
  // checked with plus off.
  test_support::play(*a, test_support::common_rows(
                             {.idn = std::string(sim::vna::find_vna_model("zvk")->idn), .plus = false}));
}
