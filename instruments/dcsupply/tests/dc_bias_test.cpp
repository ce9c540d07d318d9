// DC-supply bias: each family's voltage and current setting, and the current-seeking searches on
// the simulated bias bench.
#include <cmath>

#include "dc_fixture.h"

// Each case identifies one family's simulated supply, biases it by voltage and checks four things:
// the exact commands, the output level afterwards, that the supply recognised every command, and
// that no popup appeared. The Keithley 24xx and 26xx are then also biased by current at 1.5 mA.
TEST_F(DcTest, BiasSetsEachFamilysLevel) {
  struct Case {
    const char* target;
    int type;
    int channel;
    double volts;
    Commands sent;
    // This can differ from volts. The E363x and HP 663x/603x rows send the absolute value, so
    // -12.5 V on the 6632a becomes "VSET 12.50" and leaves the output at +12.5.
    double level;  // the supply's source level afterwards
    Commands unknown;
  };
  const Case cases[] = {
      {"k2400", 24, 0, -5.0, {":SOUR:VOLT -5.000000000"}, -5.0, {}},
      {"k2602", 26, 0, 1.5, {"smua.source.levelv = 1.500000"}, 1.5, {}},
      {"k236", 236, 0, -5.0, {"B-5.000000,2,0X", "H0X"}, -5.0, {}},
      {"e3632a", 363, 0, -5.0, {"VOLT 5.00"}, 5.0, {}},  // the absolute value
      {"6652a", 665, 0, 12.5, {"VOLT 12.50"}, 12.5, {}},
      {"6632b", 6633, 0, 12.5, {"VOLT 12.50"}, 12.5, {}},
      {"6632a", 663, 0, -12.5, {"VSET 12.50"}, 12.5, {}},
      {"6032a", 603, 0, 12.5, {"VSET 12.50"}, 12.5, {}},
      {"n6700b", 6700, 3, 12.5, {"VOLT 12.500000,(@3)"}, 12.5, {}},
      // The E364x selects its output first, under INSTrument.
      {"e3646a", 364, 0, 3.3, {"INST:NSEL 1", "VOLT 3.30"}, 3.3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // SetUp runs again for each case, so every case starts on a fresh bench. identified() then
    // forgets the identification traffic, leaving only the bias commands in sent().
    SetUp();
    SingleChanDCInstrument dc = identified(c.target, c.type, c.channel);
    EXPECT_EQ(BiasSingleSupply(&dc, c.volts), 0);
    EXPECT_EQ(sent(), c.sent);
    // Records with channel 0 are read on output 1; only the N67xx case reads its own output, 3.
    EXPECT_DOUBLE_EQ(supply().output(c.channel ? c.channel : 1).volts, c.level);
    EXPECT_EQ(supply().unknown_commands(), c.unknown);
    EXPECT_TRUE(popups().empty());
  }

  struct Amps {
    const char* target;
    int type;
    Commands sent;
  };
  const Amps amps[] = {
      {"k2400", 24, {":SOUR:CURR:LEV:IMM:AMPL +1.5000e-03"}},
      {"k2602", 26, {"smua.source.leveli = 1.5000e-03"}},
  };
  for (const Amps& c : amps) {
    SCOPED_TRACE(c.target);
    SetUp();
    SingleChanDCInstrument dc = identified(c.target, c.type);
    // 0.0015 A is written as "+1.5000e-03" by the 24xx and without the sign by the 26xx.
    EXPECT_EQ(BiasSingleSupplyCurr(&dc, 0.0015), 0);
    EXPECT_EQ(sent(), c.sent);
    EXPECT_DOUBLE_EQ(supply().output(1).amps, 0.0015);
  }
}

// Three outcomes. A known family lacking the current setting (E363x) prints the refusal with debug
// on and returns -1. An unknown code (2400, not 24) does the same for voltage bias. A type-0
// record returns 0 and writes nothing.
TEST_F(DcTest, BiasRefusesFamiliesWithoutTheSetting) {
  SingleChanDCInstrument e = identified("e3632a", 363);
  EXPECT_EQ(debug_output([&] { EXPECT_EQ(BiasSingleSupplyCurr(&e, 0.001), -1); }),
            "BiasSingleSupplyCurrent: Software cannot talk to this instrument\n");
  SingleChanDCInstrument unknown = e;
  unknown.type = 2400;
  EXPECT_EQ(debug_output([&] { EXPECT_EQ(BiasSingleSupply(&unknown, 1.0), -1); }),
            "BiasSingleSupply: Software cannot talk to this instrument\n");
  SingleChanDCInstrument none{};
  EXPECT_EQ(BiasSingleSupply(&none, 1.0), 0);
  EXPECT_EQ(BiasSingleSupplyCurr(&none, 0.001), 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(popups().empty());
}

namespace {

// Which simulated failure a search case injects.
enum class Fault { none, set, measure };

struct Search {
  const char* what;
  sim::dcsupply::DeviceModel device;
  bool hbt;
  int slope_mode;
  double start, lowest, highest, step;
  int max_steps;
  Fault fault;
  int fault_at;  // the nth set of the control supply, or the nth measurement of the sensed supply
  int result;
  // Every level the control supply was set to, including the start level.
  std::vector<double> visited;  // the control levels set (V, or A for the HBT form)
  // For the HBT form this is in mA (2.0) while visited holds A (2e-3).
  double level;                 // what the search writes back
};

constexpr double kTarget = 40.0;  // mA
constexpr double kTolerance = 1.0;
// A worked case: from -1.0 V the device draws 40 + 100 × (-0.38) = 2 mA. At -0.6 V it draws 42 mA,
// above the tolerance. The halved reverse step reaches -0.65 V (37 mA), then -0.625 V (39.5 mA,
// within 1 mA).
const sim::dcsupply::DeviceModel kRising{-0.62, 40.0, 100.0, 500.0};  // 40 mA at -0.62 V, 100 mA/V
const sim::dcsupply::DeviceModel kFalling{0.32, 40.0, -100.0, 500.0};  // below the gate's 0.7 V
// The base steps give 40 + 20000 × (1.5e-3 - 2e-3) = 30 mA at 1.5 mA, 35 mA at 1.75 mA and 40 mA
// at 2 mA.
const sim::dcsupply::DeviceModel kBase{2e-3, 40.0, 20000.0, 500.0};  // 40 mA at a 2 mA base current

}  // namespace

TEST_F(DcTest, BiasSearchesOnTheBiasBench) {
  const Search cases[] = {
      {"within the tolerance at once", kRising, false, 1, -0.62, -2.0, 0.0, 0.1, 20, Fault::none, 0, 0, {-0.62}, -0.62},
      {"no step allowed", kRising, false, 1, -1.0, -2.0, 0.0, 0.1, 0, Fault::none, 0, 1, {-1.0}, -1.0},
      {"rising current, reversed and halved past the target", kRising, false, 1, -1.0, -2.0, 0.0, 0.1, 20,
       Fault::none, 0, 0, {-1.0, -0.9, -0.8, -0.7, -0.6, -0.65, -0.625}, -0.625},
      {"a first step the wrong way", kRising, false, 1, -1.0, -2.0, 0.0, -0.1, 20, Fault::none, 0, 0,
       {-1.0, -1.1, -1.05, -1.0, -0.95, -0.9, -0.85, -0.8, -0.75, -0.7, -0.65, -0.6, -0.625}, -0.625},
      {"falling current", kFalling, false, 0, 0.7, 0.0, 2.0, -0.1, 20, Fault::none, 0, 0,
       {0.7, 0.6, 0.5, 0.4, 0.3, 0.35, 0.325}, 0.325},
      {"held at the highest level", kRising, false, 1, -1.0, -2.0, -0.7, 0.5, 3, Fault::none, 0, 1,
       {-1.0, -0.7, -0.7, -0.7}, -0.7},
      {"held at the lowest level", kFalling, false, 0, 0.7, 0.5, 2.0, -0.5, 3, Fault::none, 0, 1,
       {0.7, 0.5, 0.5, 0.5}, 0.5},
      // A level held at a bound counts as a step up with slope mode 1: above the target there,
      // the search turns back.
      {"held at the lowest level above the target", kRising, false, 1, -0.3, -0.55, 0.0, -0.5, 3, Fault::none, 0, 1,
       {-0.3, -0.55, -0.55, -0.3}, -0.3},
      {"the step limit", kRising, false, 1, -1.0, -2.0, 0.0, 0.01, 5, Fault::none, 0, 1,
       {-1.0, -0.99, -0.98, -0.97, -0.96, -0.95}, -0.95},
      {"a measurement fails mid-search", kRising, false, 1, -1.0, -2.0, 0.0, 0.1, 20, Fault::measure, 3, -1,
       {-1.0, -0.9, -0.8}, -0.8},
      {"a set fails mid-search", kRising, false, 1, -1.0, -2.0, 0.0, 0.1, 20, Fault::set, 3, -1, {-1.0, -0.9}, -0.8},
      {"the first measurement fails", kRising, false, 1, -1.0, -2.0, 0.0, 0.1, 20, Fault::measure, 1, -1, {-1.0},
       -1.0},
      {"base current in mA", kBase, true, 1, 1.5, 0.0, 10.0, 0.25, 20, Fault::none, 0, 0, {1.5e-3, 1.75e-3, 2e-3},
       2.0},
  };
  for (const Search& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    auto& bench = bias_bench("k2400", "e3632a", c.device);
    SingleChanDCInstrument control = open(24);
    SingleChanDCInstrument sensed = open(363, 0, kSensedAddress);
    ASSERT_EQ(GetSingleChanDCInfo(&control), 0);
    ASSERT_EQ(GetSingleChanDCInfo(&sensed), 0);
    if (c.hbt) {
      // The HBT form drives the control supply as a current source, so it is set up that way
      // first, without reset.
      ASSERT_EQ(SetUpSingleSupplyCurr(&control, 0.01, 5.0, 0), 0);
    }
    // Faults are armed after identification, so only the search's own sets and measurements count
    // towards fault_at.
    if (c.fault == Fault::set) bench.control().fail_level_set(c.fault_at);
    if (c.fault == Fault::measure) bench.sensed().silence_measurement(c.fault_at);
    forget();

    double level = c.start;
    // Both searches take the same arguments, so one call line serves both.
    auto search = c.hbt ? BiasTargetCurrentHBT : BiasTargetCurrent;
    EXPECT_EQ(search(&control, &sensed, kTarget, 5.0, &level, c.lowest, c.highest, c.step, kTolerance, c.max_steps,
                     c.slope_mode),
              c.result);
    const std::vector<double> visited = bench.visited();
    ASSERT_EQ(visited.size(), c.visited.size()) << testing::PrintToString(visited);
    for (std::size_t k = 0; k < visited.size(); ++k) EXPECT_NEAR(visited[k], c.visited[k], 1e-9) << k;
    EXPECT_NEAR(level, c.level, 1e-9);
    // Both outputs are on and stay on; the sensed supply stands at its voltage.
    EXPECT_TRUE(bench.control().output(1).on);
    EXPECT_TRUE(bench.sensed().output(1).on);
    EXPECT_DOUBLE_EQ(bench.sensed().output(1).volts, 5.0);
    if (c.result == 0) {
      EXPECT_NEAR(bench.device_ma(), kTarget, kTolerance);
    }
    // Every step waits before it measures.
    const std::size_t steps = c.visited.size() - 1 + (c.fault == Fault::set ? 1 : 0);
    // Each step waits 0.02 s in the voltage form and 0.2 s in the HBT form.
    EXPECT_EQ(platform::clock::waits(), Waits(steps, c.hbt ? 0.2 : 0.02));
    if (c.fault == Fault::set) {
      EXPECT_EQ(popup_titles(), (std::vector<std::string>{"Error in 'GpibWrite'"}));
    } else {
      EXPECT_TRUE(popups().empty());
    }
  }
}

// The search keeps its level in mA but writes the base current in A. The output is switched on
// only after the first set.
TEST_F(DcTest, BiasSearchSendsTheBaseCurrentInAmperes) {
  auto& bench = bias_bench("k2400", "e3632a", kBase);
  SingleChanDCInstrument control = open(24);
  SingleChanDCInstrument sensed = open(363, 0, kSensedAddress);
  ASSERT_EQ(GetSingleChanDCInfo(&sensed), 0);
  ASSERT_EQ(SetUpSingleSupplyCurr(&control, 0.01, 5.0, 1), 0);
  forget();
  // sent() shows the control supply's traffic, so the sensed supply's transcript is cleared
  // separately.
  bench.sensed().transcript().clear();
  double level = 1.5;
  EXPECT_EQ(BiasTargetCurrentHBT(&control, &sensed, kTarget, 5.0, &level, 0.0, 10.0, 0.25, kTolerance, 20, 1), 0);
  const Commands expected = {":SOUR:CURR:LEV:IMM:AMPL +1.5000e-03", ":OUTP:STAT ON", ":SOUR:CURR:LEV:IMM:AMPL +1.7500e-03",
                             ":SOUR:CURR:LEV:IMM:AMPL +2.0000e-03"};
  EXPECT_EQ(sent(), expected);
  // The sensed supply is set as a voltage source and read in A.
  EXPECT_EQ(bench.sensed().transcript().commands(),
            (Commands{"VOLT 5.00", ":OUTP ON", "MEAS:CURR?", "MEAS:CURR?", "MEAS:CURR?"}));
}

// A type-0 sensed record makes both searches print the same refusal and return -1. The level stays
// at -1.0 and nothing reaches the control supply.
TEST_F(DcTest, BiasSearchRefusesASensedRecordWithoutInstrument) {
  auto& bench = bias_bench("k2400", "e3632a", kRising);
  SingleChanDCInstrument control = open(24);
  SingleChanDCInstrument none{};
  double level = -1.0;
  for (auto search : {BiasTargetCurrent, BiasTargetCurrentHBT}) {
    EXPECT_EQ(debug_output([&] {
                EXPECT_EQ(search(&control, &none, kTarget, 5.0, &level, -2.0, 0.0, 0.1, kTolerance, 20, 1), -1);
              }),
              "BiasTargetCurrent: the sensed supply has no instrument (type 0)\n");
  }
  EXPECT_DOUBLE_EQ(level, -1.0);
  EXPECT_TRUE(bench.control().transcript().commands().empty());

  // With the bus off the search does nothing at all.
  SingleChanDCInstrument sensed = open(363, 0, kSensedAddress);
  // With the bus off the search returns 0 untouched. The bus is turned back on before the checks.
  gGpib = 0;
  EXPECT_EQ(BiasTargetCurrent(&control, &sensed, kTarget, 5.0, &level, -2.0, 0.0, 0.1, kTolerance, 20, 1), 0);
  gGpib = 1;
  EXPECT_DOUBLE_EQ(level, -1.0);
  EXPECT_TRUE(bench.control().transcript().commands().empty());
  EXPECT_TRUE(bench.sensed().transcript().commands().empty());
}
