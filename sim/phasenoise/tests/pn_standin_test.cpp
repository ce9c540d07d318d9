// The simulated phase-noise analyzers: their grammar, modes, sweep timing and replies.
#include <gtest/gtest.h>

#include "bench.h"
#include "c_locale.h"
#include "clock.h"
#include "faults.h"
#include "sim_phasenoise.h"
#include "stand_in_io.h"
#include "text.h"
#include "utility.h"

namespace pns = sim::phasenoise;
using test_support::ask;

namespace {

// Sends the text on the GPIB port without reading a reply.
void tell(sim::Instrument& s, const std::string& text) { s.write(sim::Port::gpib, text, true); }

double number(const std::optional<std::string>& r) {
  auto v = r ? platform::text::leading_number(*r) : std::nullopt;
  // The sentinel -12345 makes a missing or non-numeric reply fail the comparisons instead of
  // reading as 0.
  return v ? *v : -12345.0;
}

class PnStandIn : public ::testing::Test {
 protected:
  // The bench is reset and the kinds are registered anew, so every test starts from the same
  // registry.
  void SetUp() override {
    sim::bench().reset();
    pns::register_devices();
  }
  void TearDown() override { sim::bench().reset(); }
};

}  // namespace

TEST(PnScpi, HeadersMatchLongAndShortFormsSuffixesAndKinds) {
  struct Case {
    const char* pattern;
    const char* header;
    bool match;
    const char* kind;
    int suffix;
  };
  // Only the full long form or the short form matches ("FREQU" is neither), an optional node may
  // appear once, an absent suffix counts as 1 and a zero suffix is refused.
  const Case cases[] = {
      {"FREQuency", "FREQ", true, "", 1},
      {"FREQuency", "FREQUENCY", true, "", 1},
      {"FREQuency", "FREQU", false, "", 1},
      {"[SENSe]:FREQuency:CARRier", "FREQ:CARR", true, "", 1},
      {"[SENSe]:FREQuency:CARRier", "SENS:FREQ:CARR", true, "", 1},
      {"[SENSe]:FREQuency:CARRier", "SENS:SENS:FREQ:CARR", false, "", 1},
      {"CALCulate:<KIND>:MARKer#:X", "CALC:AM:MARK3:X", true, "AM", 3},
      {"CALCulate:<KIND>:MARKer#:X", "CALC:PN:MARK:X", true, "PN", 1},
      {"CALCulate:<KIND>:MARKer#:X", "CALC:XX:MARK:X", false, "", 1},
      {"CALCulate:<KIND>:MARKer#:X", "CALC:PN:MARK0:X", false, "", 1},
      {"INSTrument:[SELect]", "INST", true, "", 1},
      {"INSTrument:[SELect]", "INST:SEL", true, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.header);
    pns::Match m;
    EXPECT_EQ(pns::matches(c.pattern, c.header, &m), c.match);
    if (!c.match) continue;
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(m.suffix, c.suffix);
  }
  // The ';' inside the double quotes does not split, and the trailing "; " yields no unit.
  auto units = pns::units_of(":DISP:PN:LAB:DATA \"a;b\";*OPC?; ");
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].header, "DISP:PN:LAB:DATA");
  EXPECT_EQ(units[0].args, "\"a;b\"");
  EXPECT_TRUE(units[1].query);
  EXPECT_EQ(units[1].header, "*OPC");
}

TEST_F(PnStandIn, TheE444xHasItsLogPlotOnlyInPhaseNoiseMode) {
  pns::E444x sa("E4440A");
  EXPECT_EQ(ask(sa, ":INST?"), "SA");
  tell(sa, ":SENS:LPL:FREQ:OFFS:STAR 1000 HZ");
  // The refused unit is logged with its leading ':' removed and its arguments kept.
  EXPECT_EQ(sa.unknown_commands(), std::vector<std::string>{"SENS:LPL:FREQ:OFFS:STAR 1000 HZ"});
  EXPECT_EQ(ask(sa, "SYST:ERR?"), "-113,\"Undefined header\"");
  tell(sa, ":INST:SEL PNOISE");
  EXPECT_EQ(ask(sa, ":INST?"), "PNOISE");
  tell(sa, ":SENS:LPL:FREQ:OFFS:STAR 1000 HZ");
  EXPECT_DOUBLE_EQ(number(ask(sa, ":SENS:LPL:FREQ:OFFS:STAR?;")), 1000.0);
  // Markers move to the nearest trace point and read the smoothed curve there.
  tell(sa, ":CALC:LPL:MARK1:X 1001 HZ");
  // 1001 Hz lies nearest trace point 0, the 1000 Hz start.
  EXPECT_DOUBLE_EQ(number(ask(sa, ":CALC:LPL:MARK:X?")), sa.point_hz(0));
  EXPECT_NEAR(number(ask(sa, ":CALC:LPL:MARK1:Y?")), pns::E444x::smoothed_level(1000.0), 1e-6);
  // One value for each of the 601 log-spaced points.
  auto trace = platform::text::split(*ask(sa, "TRAC:DATA? TRACE1;"), ',');
  EXPECT_EQ(trace.size(), 601u);
  EXPECT_NEAR(*platform::text::parse_number(trace[3]), sa.raw_level(3), 1e-5);
  tell(sa, "*RST");
  EXPECT_EQ(sa.mode(), "SA");
}

TEST_F(PnStandIn, ASweepReportsTheMeasuringBitUntilItsTimeHasPassed) {
  pns::E5052 ssa("E5052B", 401, 1e9, 0.0);
  // The fixed 2 s replaces the analyzer's own timing.
  ssa.set_sweep_seconds(2.0);
  tell(ssa, "INIT:PN:IMM;");
  EXPECT_TRUE(ssa.measuring());
  // +16 is the measuring bit of the operation condition register.
  EXPECT_EQ(ask(ssa, "STAT:OPER:COND?;"), "+16");
  const double t0 = platform::clock::now();
  // *OPC? lets the program clock run to the sweep's end, so the clock shows at least 1.9 s spent.
  EXPECT_EQ(ask(ssa, "*OPC?"), "1") << "answered when the sweep is over";
  EXPECT_GE(platform::clock::now() - t0, 1.9);
  EXPECT_EQ(ask(ssa, "STAT:OPER:COND?;"), "+0");

  ssa.never_finish();
  tell(ssa, "INIT:PN:IMM;");
  // A sweep that never ends gets no *OPC? reply and keeps the measuring bit set.
  EXPECT_EQ(ask(ssa, "*OPC?"), std::nullopt);
  EXPECT_EQ(ask(ssa, "STAT:OPER:COND?;"), "+16");
}

TEST_F(PnStandIn, TheE5052AnswersItsArraysCarrierSpursAndEquation) {
  // The arguments are 5 points, a 2 GHz carrier and -1.5 dBm.
  pns::E5052 ssa("E5052B", 5, 2e9, -1.5);
  tell(ssa, ":SENSe:PN:FREQuency:STARt 100.000000");
  tell(ssa, ":SENSe:PN:FREQuency:STOP 1000000.000000");
  EXPECT_EQ(ask(ssa, ":SENSe:PN:SWEep:POINts?"), "5");
  auto x = platform::text::split(*ask(ssa, ":CALCulate:PN:DATA:XDATa?"), ',');
  ASSERT_EQ(x.size(), 5u);
  // Five log-spaced points from 100 Hz to 1 MHz are 1e2, 1e3, 1e4, 1e5 and 1e6, so the middle one
  // is 1e4.
  EXPECT_NEAR(*platform::text::parse_number(x[2]), 1e4, 1e-2);
  EXPECT_EQ(platform::text::split(*ask(ssa, ":CALCulate:PN:TRAC:DATA:FDATa?;"), ',').size(), 5u);
  EXPECT_EQ(ask(ssa, ":CALC:PN:DATA:CARR?"), "+2.000000000E+09,-1.500000000E+00");
  EXPECT_EQ(ask(ssa, ":CALCulate:PN:TRACe:EQUation:TEXT?"), "\"D/M\"");
  ssa.set_spurs({{1000.0, -80.0}});
  EXPECT_EQ(ask(ssa, ":CALCulate:PN:TRACe:DATA:SDATa?"), "+1.000000000E+03,-8.000000000E+01");
  // The data command without its question mark is no query.
  EXPECT_EQ(ask(ssa, ":CALCulate:PN:TRACe:DATA:SDATa"), std::nullopt);
  EXPECT_EQ(ssa.unknown_commands().size(), 1u);
}

TEST_F(PnStandIn, TheSr785DisplaySettlesAfterItsAverages) {
  pns::Sr785 dsa(0, "dBV/rtHz");
  tell(dsa, "FSPN 2, 1000 Hz");
  // Code 1 selects 200 lines.
  tell(dsa, "FLIN 2, 1");
  tell(dsa, "FAVN 2, 5");
  // The point count is 200 lines + 1 = 201.
  EXPECT_EQ(ask(dsa, "DSPN ? 0"), "201");
  // Bin 1 is 0 + 1 * 1000 / 200 = 5 Hz.
  EXPECT_DOUBLE_EQ(number(ask(dsa, "DBIN ? 0, 1")), 5.0);
  tell(dsa, "STRT");
  EXPECT_NE(ask(dsa, "DSPS?"), "0");
  // Spends exactly the sweep time: 0.5 + 5 * 200 / 1000 = 1.5 s.
  platform::clock::spend(0.5 + 5 * 200 / 1000.0);
  EXPECT_EQ(ask(dsa, "DSPS?"), "0");
  EXPECT_EQ(platform::text::split(*ask(dsa, "DSPY ? 0"), ',').size(), 201u);
  EXPECT_EQ(ask(dsa, "UNIT? 0"), "dBV/rtHz");
  tell(dsa, "FLIN 2, 9");
  EXPECT_EQ(dsa.unknown_commands(), std::vector<std::string>{"FLIN 2, 9"});
}

TEST_F(PnStandIn, TheNtsAnswersABlockOfSpursAndAnExecutionErrorWithoutAnOffset) {
  pns::Nts1000c nts;
  nts.set_spurs({{1200.0, -62.5}, {60000.0, -70.0}});
  tell(nts, "TM");
  EXPECT_EQ(ask(nts, "*ESR?"), "16");
  tell(nts, "OFFSET 0.000000 MHz");
  tell(nts, "TM");
  EXPECT_EQ(ask(nts, "*ESR?"), "0");
  // "#6" announces a six-digit length, 000029, which covers 14 + 15 bytes of tokens.
  EXPECT_EQ(ask(nts, "SPUR?"), "#6000029" "1200.0, -62.5;60000.0, -70.0;");
  tell(nts, "SDEF 10.000 KHz, 100.000 KHz, 1, 10 DB");
  // Searching from 10 kHz to 100 kHz leaves only the 60 kHz spur, 15 bytes.
  EXPECT_EQ(ask(nts, "SPUR?"), "#6000015" "60000.0, -70.0;");

  pns::Dcr14000a dcr;
  // Each pair is a carrier and the band offset it should report, in MHz; carriers up to 2500 MHz
  // report 0.
  for (auto [carrier, band] : std::vector<std::pair<double, double>>{{1000.0, 0.0}, {2500.0, 0.0}, {3000.0, 2000.0},
                                                                     {14000.0, 12000.0}}) {
    tell(dcr, StrPrintfC("INFREQ %.6f MHz", carrier));
    EXPECT_DOUBLE_EQ(number(ask(dcr, "BAND?")), band) << carrier;
  }
  // 1999 MHz still lies in the band with offset 0.
  EXPECT_EQ(pns::Dcr14000a::band_offset_mhz(1999.0), 0.0);
}

TEST_F(PnStandIn, EveryKindIsOnTheBenchWithItsOptions) {
  for (const char* kind : {"e4440a", "e4443a", "e4445a", "e4446a", "e4448a", "e444x?model=E4447A", "e5052b",
                           "e5052a", "sr785", "nts1000c", "dcr14000a"}) {
    SCOPED_TRACE(kind);
    auto inst = sim::bench().instrument(kind);
    ASSERT_NE(inst, nullptr);
    EXPECT_NE(ask(*inst, "*IDN?").value_or(""), "");
  }
  // Options follow '?' and are joined with '&'.
  auto never = sim::bench().instrument("e5052b?sweep=never&points=801");
  ASSERT_NE(never, nullptr);
  auto* ssa = pns::analyzer_of<pns::E5052>(never.get());
  ASSERT_NE(ssa, nullptr);
  EXPECT_EQ(ssa->points(), 801);
  tell(*never, "INIT:PN:IMM;");
  EXPECT_EQ(ask(*never, "*OPC?"), std::nullopt);

  auto silent = sim::bench().instrument("sr785?fault=silent");
  ASSERT_NE(silent, nullptr);
  EXPECT_EQ(ask(*silent, "*IDN?"), std::nullopt);
  // Each is refused: a zero or non-numeric point count, a negative sweep time, an unknown fault.
  for (const char* bad : {"e5052b?points=0", "e5052b?points=x", "sr785?sweep=-1", "nts1000c?fault=loud"}) {
    EXPECT_EQ(sim::bench().instrument(bad), nullptr) << bad;
  }
}
