// The simulated generators, BERT and counter: their SCPI grammars read through the SCPI core,
// with long and short forms, queries of every setting, the common commands and the errors.
#include <gtest/gtest.h>

#include "scpi_table.h"
#include "sim_fgen.h"

using sim::fgen::Bert;
using sim::fgen::Counter;
using sim::fgen::FunctionGenerator;
using test_support::ask;

// The rows below run in order on one 33220A, so later rows depend on earlier ones: "VOLT:HIGH 6"
// is refused while the load is 50 ohm but accepted once OUTP:LOAD INF raises the limit, and after
// the period and width end at 2.5 us and 1 us, "PULS:PER 1 US" leaves the width too long, so it is
// cut to 9.8E-07 s and -221 is queued.
TEST(SimFgenScpi, FunctionGeneratorGrammar) {
  FunctionGenerator g(false, "Agilent Technologies,33220A,MY44012345,2.02-2.02-22-2");
  // Each row gives a line, the answer expected if any, and the error code expected if any;
  // "*RST;FUNC?;OUTP?" shows that the answers of one line are joined by ';' and that a reset
  // brings back SIN and output off.
  test_support::play(g, {
      {"VOLT:LOW -0.5"},
      {"VOLT:LOW?", "-5.00000000E-01"},
      {"SOUR:VOLT:HIGH 1.5 V;:VOLTAGE:HIGH?", "+1.50000000E+00"},
      {"VOLT:HIGH 6", std::nullopt, -222},  // beyond 5 V into 50 ohm: refused
      {"VOLT:HIGH?", "+1.50000000E+00"},
      {"OUTP:LOAD INF"},
      {"OUTP:LOAD?", "9.9E+37"},
      {"VOLT:HIGH 6"},
      {"VOLT:HIGH?", "+6.00000000E+00"},
      {"OUTP:LOAD 50 OHM;LOAD?", "+5.00000000E+01"},
      {"OUTP:LOAD 0", std::nullopt, -222},
      {"BURS:MODE GAT"},
      {"BURST:MODE?", "GAT"},
      {"BURS:MODE TRIGGERED;MODE?", "TRIG"},
      {"BURS:MODE ONCE", std::nullopt, -224},
      {"BURS:NCYC 10"},
      {"BURS:NCYC?", "+1.00000000E+01"},
      {"BURS:NCYC 0", std::nullopt, -222},
      {"BURS:STAT ON;STAT?", "1"},
      {"FUNC PULS"},
      {"FUNC?", "PULS"},
      {"FUNCtion:SHAPe SQUARE;:FUNC?", "SQU"},
      {"FUNC TRI", std::nullopt, -224},
      {"PULS:WIDT 1 US"},
      {"PULS:WIDT?", "+1.00000000E-06"},
      {"PULS:PER 2.5us"},
      {"PULS:PER?", "+2.50000000E-06"},
      {"PULS:WIDT 5 US", std::nullopt, -222},
      {"PULS:PER 100 NS", std::nullopt, -222},  // a 33220A's period starts at 200 ns
      {"PULS:PER 1 US", std::nullopt, -221},    // the width gives way
      {"PULS:WIDT?", "+9.80000000E-07"},
      {"PULS:PER 1 V", std::nullopt, -131},
      {"PULS:PER", std::nullopt, -109},
      {"TRIG:SOUR EXT;SOUR?", "EXT"},
      {"TRIG:SLOP NEG;SLOP?", "NEG"},
      {"OUTP ON"},
      {":OUTPUT:STATE?", "1"},
      {"FUNC? SIN", std::nullopt, -108},
      {"*RST;FUNC?;OUTP?", "SIN;0"},
  });
  // The common commands are checked against the same identity string the generator was built with.
  test_support::play(g, test_support::common_rows({.idn = "Agilent Technologies,33220A,MY44012345,2.02-2.02-22-2"}));

  // The 33250A's lower limits let a 10 ns width and a 100 ns period through, both of which the
  // 33220A refuses, while a 10 ns period is still below its 20 ns floor.
  FunctionGenerator fast(true, "Agilent Technologies,33250A,0,1.03-1.01-1.00-03-1");
  test_support::play(fast, {{"PULS:WIDT 10 NS"}, {"PULS:PER 100 NS"}, {"PULS:PER?", "+1.00000000E-07"}, {"PULS:PER 10 NS", std::nullopt, -222}});

  // The queue holds 20 errors, the last becoming the overflow.
  for (int k = 0; k < 25; ++k) g.write(sim::Port::gpib, "BOGUS", true);
  // Twenty-five unknown lines against a depth of 20 keep the size at 20, and the overflow entry
  // takes the last place.
  EXPECT_EQ(g.errors().size(), 20u);
  EXPECT_EQ(g.errors().back(), "-350,\"Queue overflow\"");
  // *CLS empties the whole queue.
  g.write(sim::Port::gpib, "*CLS", true);
  EXPECT_TRUE(g.errors().empty());
}

TEST(SimFgenScpi, BertGrammar) {
  Bert b;
  // FREQuency is defined only under SOURce9 and VOLTage only under SOURce1 and SOURce2, so other
  // suffixes give -114; "1000E+6" after doubled spaces reads as 1 GHz, and 20 GHz is above the
  // 13.5 GHz ceiling.
  test_support::play(b, {
      {"SOUR9:FREQ 10E9"},
      {"SOUR9:FREQ?", "+1.00000000E+10"},
      {"SOURce9:FREQuency  1000E+6;FREQ?", "+1.00000000E+09"},
      {"SOUR9:FREQ 20 GHZ", std::nullopt, -222},
      {"SOUR1:FREQ 1E9", std::nullopt, -114},
      {"SOUR1:VOLT:AMPL 1.2"},
      {"SOUR1:VOLT:AMPL?", "+1.20000000E+00"},
      {"SOUR2:VOLT:OFFS -1;OFFS?", "-1.00000000E+00"},
      {"SOUR3:VOLT:AMPL 1", std::nullopt, -114},
      {"SOUR1:VOLT:AMPL 2", std::nullopt, -222},
  });
  // The BERT is built without arguments, so its identity is fixed by the class.
  test_support::play(b, test_support::common_rows({.idn = "Agilent Technologies,N4901B,DE12345678,J.04.52"}));
}

TEST(SimFgenScpi, CounterGrammar) {
  Counter c(Counter::Kind::agilent53132, {1e9, 10e6, 2.5e9});
  // The inputs are 1 GHz, 10 MHz and 2.5 GHz; READ? answers the input of the chosen channel,
  // whether it was given as (@2) or '3', while channel 4 does not exist and a bare 2 is the wrong
  // data type.
  test_support::play(c, {
      {"CONF:FREQ (@2)"},
      {"CONF?", "\"FREQ (@2)\""},
      {"READ?", "+1.00000000000E+007"},
      {"CONF:FREQ '3'"},
      {"READ:FREQ?", "+2.50000000000E+009"},
      {"CONF:FREQ (@4)", std::nullopt, -224},
      {"CONF:FREQ 2", std::nullopt, -104},
      {"INP1:IMP 50 OHM"},
      {"INP1:IMP?", "+5.000000E+01"},
      {"INP2:IMP 1E6;:INP2:IMP?", "+1.000000E+06"},
      {"INP1:IMP 75", std::nullopt, -224},
      {"INP4:IMP 50", std::nullopt, -114},
      {"READ", std::nullopt, -113},
  });
  // Only input 1 was set to 50 ohm; input 2 was set to 1E6, and the refused 75 changes nothing.
  EXPECT_EQ(c.fifty_ohm(), (std::array<bool, 3>{true, false, false}));
  test_support::play(c, test_support::common_rows({.idn = "HEWLETT-PACKARD,53132A,0,3944"}));
  // After the common rows the counter reports exactly one reset and channel 1 again, although
  // channel 3 was chosen above.
  EXPECT_EQ(c.resets(), 1);
  EXPECT_EQ(c.channel(), 1);
}
