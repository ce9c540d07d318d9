// The SCPI supplies' grammars, read through the SCPI core: long and short forms, queries of
// every setting (never taken as settings), the common commands and the errors.
#include <gtest/gtest.h>

#include "dc_models.h"
#include "scpi_table.h"
#include "sim_dc_supply.h"

using sim::dcsupply::DcSupply;
using test_support::ask;
using Rows = std::vector<test_support::ScpiRow>;

namespace {

DcSupply supply(const char* key) { return DcSupply(*sim::dcsupply::find_dc_model(key)); }

}  // namespace

// Each row gives a message, the reply it should bring (std::nullopt for none) and, when present,
// the error number it should queue. The 2400 starts at the 105 uA current range, so 2 A is out of
// range (-222), and a query given a parameter is refused with -108.
TEST(SimDcSupplyScpi, Keithley24xxGrammar) {
  DcSupply k = supply("k2400");  // 1 kOhm
  // Queries answer in short form ("FRON", "CURR:DC"), and ARM:COUN INF reads back as 9.9E+37. A
  // function list must be quoted, so a bare VOLT is a data type error (-104). A query-only header
  // given a value (TRIP 1, :READ) is undefined (-113). *RST brings back the starting range,
  // function and elements in one compound reply.
  test_support::play(k, {
      {":SENS:CURR:RANG?", "+1.050000E-04"},
      {":SENS:CURR:RANG 1E-3"},
      {":SENS:CURR:RANG?", "+1.000000E-03"},
      {":SENSE:CURRENT:DC:RANGE:UPPER?", "+1.000000E-03"},
      {":SENS:CURR:RANG 2", std::nullopt, -222},
      {":SENS:CURR:RANG? 1", std::nullopt, -108},
      {":SENS:VOLT:RANG 20;RANG?", "+2.000000E+01"},
      {":SENS:RES:RANG 2E4;:SENS:RES:RANG?", "+2.000000E+04"},
      {":SENS:CURR:NPLC?", "+1.000000E+00"},
      {":SENS:CURR:NPLC .1"},
      {":SENS:VOLT:NPLC?", "+1.000000E-01"},
      {":SENS:CURR:NPLC 20", std::nullopt, -222},
      {":SENS:FUNC?", "\"CURR:DC\""},
      {":SENS:FUNC 'VOLT','RES'"},
      {":SENS:FUNC?", "\"VOLT:DC\",\"RES\""},
      {":SENS:FUNC 'FREQ'", std::nullopt, -224},
      {":SENS:FUNC VOLT", std::nullopt, -104},
      {":FORM:ELEM?", "VOLT,CURR,RES,TIME,STAT"},
      {":FORM:ELEM:SENS CURR,VOLT"},
      {":FORMAT:ELEMENTS?", "CURR,VOLT"},
      {":FORM:ELEM FREQ", std::nullopt, -224},
      {":FORM:ELEM RES;:SENS:FUNC 'RES';:SENS:FUNC?", "\"RES\""},
      {":READ?", "+1.000000E+03"},  // the function list stays: a resistance
      {":SOUR:FUNC:MODE CURR"},
      {":SOUR:FUNC?", "CURR"},
      {":SOUR:FUNC VOLT;:SOUR:FUNC:MODE?", "VOLT"},
      {":SOUR:FUNC OHMS", std::nullopt, -224},
      {":SOUR:VOLT 5"},
      {":SOUR:VOLT?", "+5.000000E+00"},
      {"SOUR:VOLT:LEV:IMM:AMPL?", "+5.000000E+00"},
      {":SOUR:CURR 1E-3;CURR?", "+1.000000E-03"},
      {":SENS:CURR:PROT 0.01"},
      {":SENS:CURR:PROT?", "+1.000000E-02"},
      {":SENS:VOLT:PROT:LEV 20;LEV?", "+2.000000E+01"},
      {":SENS:CURR:PROT:TRIP?", "0"},
      {":SENS:CURR:PROT:TRIP 1", std::nullopt, -113},
      {":OUTP ON"},
      {":OUTP?", "1"},
      {":OUTP:STAT OFF;STAT?", "0"},
      {":SYST:RSEN 1"},
      {":SYST:RSEN?", "1"},
      {":SYST:BEEP:STAT OFF"},
      {":SYST:BEEP?", "0"},
      {":ROUT:TERM REAR"},
      {":ROUT:TERM?", "REAR"},
      {":SYST:FRSW FRONT;:SYST:FRSW?", "FRON"},
      {":ARM:COUN 10"},
      {":ARM:COUN?", "+1.000000E+01"},
      {":ARM:COUN INF;COUN?", "+9.900000E+37"},
      {":ARM:COUN 0", std::nullopt, -222},
      {":READ", std::nullopt, -113},
      {"*TRG"},
      {":SOUR:PULS:WIDT 1E-3", std::nullopt, -113},  // no pulses on a 2400
      {"*RST;:SENS:CURR:RANG?;:SENS:FUNC?;:FORM:ELEM?", "+1.050000E-04;\"CURR:DC\";VOLT,CURR,RES,TIME,STAT"},
  });
  // .plus = false fits the unsigned "0,\"No error\"" that the 2400 gives in ErrorQueueDepths
  // below.
  test_support::play(k, test_support::common_rows({.idn = std::string(k.model().idn), .plus = false}));

  // The 2430 accepts the pulse commands that the 2400 refused with -113, but a width of 1 s is
  // still out of range (-222).
  DcSupply p = supply("k2430");
  test_support::play(p, {
      {":SOUR:FUNC:SHAP PULS"},
      {":SOUR:FUNC:SHAP?", "PULS"},
      {":SOUR:PULS:WIDT 1E-3"},
      {":SOUR:PULS:WIDT?", "+1.000000E-03"},
      {":SOUR:PULS:DEL 0.5;DEL?", "+5.000000E-01"},
      {":SOUR:PULS:WIDT 1", std::nullopt, -222},
  });
}

// The bench supply replies with eight decimals. 5 V into its 1 kOhm load measures 5 mA. A voltage
// given the unit A is refused with -131, and INST:NSEL is undefined (-113) because the supply has
// only one output.
TEST(SimDcSupplyScpi, BenchSupplyGrammar) {
  DcSupply e = supply("e3632a");  // 1 kOhm
  test_support::play(e, {
      {"VOLT 5"},
      {"VOLT?", "+5.00000000E+00"},
      {"SOURCE:VOLTAGE:LEVEL:IMMEDIATE:AMPLITUDE?", "+5.00000000E+00"},
      {"CURR 1"},
      {"CURR?", "+1.00000000E+00"},
      {"VOLT:PROT 20"},
      {"VOLT:PROT?", "+2.00000000E+01"},
      {"VOLT 31", std::nullopt, -222},
      {"VOLT -1", std::nullopt, -222},
      {"VOLT 5 A", std::nullopt, -131},
      {"OUTP ON"},
      {"OUTP?", "1"},
      {"MEAS:VOLT?", "+5.00000000E+00"},
      {"MEASURE:SCALAR:CURRENT:DC?", "+5.00000000E-03"},
      {"MEAS:VOLT", std::nullopt, -113},
      {"INST:NSEL 1", std::nullopt, -113},  // one output
  });
  // Without .plus the common rows expect the signed "+0,\"No error\"" this model gives.
  test_support::play(e, test_support::common_rows({.idn = std::string(e.model().idn)}));

  // NSEL and SEL are two views of one selection: NSEL 2 reads back as OUTP2. A third output is
  // refused by number with -222 and by name with -224.
  DcSupply two = supply("e3646a");
  test_support::play(two, {
      {"INST:NSEL 2"},
      {"INST:NSEL?", "2"},
      {"INST:SEL?", "OUTP2"},
      {"INST OUTP1"},
      {"INST?", "OUTP1"},
      {"INST:SEL OUTP3", std::nullopt, -224},
      {"INST:NSEL 3", std::nullopt, -222},
  });
  // The E3631A names its outputs instead of using OUTPn: P25V is number 2, and the name OUTP1 is
  // illegal (-224).
  DcSupply three = supply("e3631a");
  test_support::play(three, {{"INST P25V"}, {"INST:NSEL?", "2"}, {"INST?", "P25V"}, {"INST OUTP1", std::nullopt, -224}});

  // A 665x switched to SCPI and back.
  DcSupply l = supply("6652a");
  // Once switched to TMSL the 6652A answers *IDN?; switched back to COMP it answers only the
  // compatible ID? query.
  l.write(sim::Port::gpib, "SYST:LANG TMSL", true);
  EXPECT_EQ(ask(l, "SYST:LANG?"), "TMSL");
  EXPECT_EQ(ask(l, "*IDN?"), "HEWLETT-PACKARD,6652A,0,A.00.04");
  l.write(sim::Port::gpib, "SYST:LANG COMP", true);
  EXPECT_FALSE(l.scpi_language());
  EXPECT_EQ(ask(l, "ID?"), "ID HP6652A");
}

// Every setting and measurement on the frame needs a channel list. Without one the error is -109,
// and a list without parentheses is -104. 8.16 V is channel 1's top range, so 9 V is refused both
// as a range and as a level. OUTP? lists one state per channel, and only channel 1 was turned on.
TEST(SimDcSupplyScpi, N67xxGrammar) {
  DcSupply n = supply("n6700b");  // N6732B, N6733B, N6744B, N6733B
  test_support::play(n, {
      {"VOLT 5,(@1,3)"},
      {"VOLT? (@1,3)", "+5.000000E+00,+5.000000E+00"},
      {"CURR 0.5,(@1)"},
      {"CURR? (@1)", "+5.000000E-01"},
      {"OUTP ON,(@1)"},
      {"OUTP? (@1,3)", "1,0"},
      {"VOLT:RANG? (@1)", "+8.160000E+00"},
      {"VOLT:RANG 9,(@1)", std::nullopt, -222},
      {"VOLT 9,(@1)", std::nullopt, -222},
      {"VOLT 5", std::nullopt, -109},
      {"VOLT 5,@1", std::nullopt, -104},
      {"MEAS:VOLT? (@1)", "+5.000000E+00"},
      {"MEAS:CURR?", std::nullopt, -109},
      {"*RDT?", "CH1:N6732B;CH2:N6733B;CH3:N6744B;CH4:N6733B"},
  });
  // Empty strings leave slots empty. A channel range that covers an empty slot refuses the whole
  // command with -241, so channel 1 stays off as well.
  DcSupply empty(*sim::dcsupply::find_dc_model("n6700b"), {"N6732B", "", "", ""});
  test_support::play(empty, {{"OUTP ON,(@1:2)", std::nullopt, -241}, {"OUTP? (@1)", "0"}});
  test_support::play(n, test_support::common_rows({.idn = std::string(n.model().idn)}));
}

// For each model, depth + 3 bad headers are written. The queue keeps depth - 1 of them and turns
// its last slot into -350. For the 2400 that is 9 reads of -113, then -350, then the unsigned
// no-error reply.
TEST(SimDcSupplyScpi, ErrorQueueDepths) {
  for (auto [key, depth, none] : {std::tuple{"k2400", 10, "0,\"No error\""}, std::tuple{"e3632a", 20, "+0,\"No error\""}}) {
    SCOPED_TRACE(key);
    DcSupply s = supply(key);
    for (int k = 0; k < depth + 3; ++k) s.write(sim::Port::gpib, "BOGUS", true);
    for (int k = 1; k < depth; ++k) EXPECT_EQ(ask(s, "SYST:ERR?"), "-113,\"Undefined header\"");
    EXPECT_EQ(ask(s, "SYST:ERR?"), "-350,\"Queue overflow\"");
    EXPECT_EQ(ask(s, "SYST:ERR?"), none);
  }
}

// The 2602 speaks TSP yet answers the common star commands. An unknown one queues -285 rather than
// -113, and errorqueue.count prints in exponent form. *CLS empties the queue, and *RST returns
// levelv to 0.
TEST(SimDcSupplyScpi, Keithley26xxCommonCommands) {
  DcSupply t = supply("k2602");
  EXPECT_EQ(ask(t, "*IDN?"), std::string(t.model().idn));
  EXPECT_EQ(ask(t, "*ESE 36;*ESE?"), "36");
  EXPECT_EQ(ask(t, "*OPC?"), "1");
  EXPECT_EQ(ask(t, "*TST?"), "0");
  t.write(sim::Port::gpib, "*FOO", true);
  EXPECT_EQ(t.errors().back(), "-285,TSP Syntax error");
  EXPECT_EQ(ask(t, "print(errorqueue.count)"), "1.00000e+00");
  t.write(sim::Port::gpib, "*CLS;*TRG", true);
  EXPECT_EQ(ask(t, "print(errorqueue.count)"), "0.00000e+00");
  t.write(sim::Port::gpib, "smua.source.levelv = 2", true);
  t.write(sim::Port::gpib, "*RST", true);
  EXPECT_EQ(t.output(1).volts, 0.0);
}
