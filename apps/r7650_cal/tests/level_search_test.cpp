// The VVA level search against a scripted meter: its moves, quits, limits and results, read from
// the verbose log, the console and the generator.
#include <cmath>

#include "cal_bench.h"

using namespace calbench;

namespace {

constexpr double kPad = 20.0;  // the station's pad; the setup panel's offset adds it back

// The unit under test: 1 dB is 256 codes, code 2048 gives 0 dBm; each step attenuator takes its
// nominal loss. Every power at an integer code is exact in binary.
double linear(const Setting& s) {
  return 8.0 - s.code / 256.0 - ((s.bits & 1) ? 20.0 : 0.0) - ((s.bits & 2) ? 10.0 : 0.0);
}

// What the program computes from the meter's reading of power p.
double corrected(double p) { return (p - kPad) + kPad; }

std::string set_dac(int code) {
  return StrPrintfC("*********      1   LevelPowerSearch: set dac to = %d\t**********\n", code);
}
std::string override_to(int code) {
  return StrPrintfC("*********      Mindac override: set dac to = %d\t**********\n", code);
}
std::string measured(double p, double target) {
  double c = corrected(p);
  return StrPrintfC("*********    2      LevelPowerSearch: Corrected power = %.2f\t**********\n", c) +
         StrPrintfC("*********    3      LevelPowerSearch: Diff power = %.2f\t**********\n", std::fabs(c - target));
}
std::string increase(int code) {
  return StrPrintfC("*********    4     LevelPowerSearch: increase atten = %d\t**********\n", code);
}
std::string decrease(int code) {
  return StrPrintfC("*********    4     LevelPowerSearch: decrease atten = %d\t**********\n", code);
}
const std::string kMinStep = "*********     LevelPowerSearch: MIN STEP - quit  ********\n";
const std::string kMaxAtten = "*********     LevelPowerSearch: MAX ATTEN - quit  ********\n";
const std::string kMinAtten = "*********     LevelPowerSearch: MIN ATTEN - quit  ********\n";
std::string could_not(double target, int tries) {
  return StrPrintfC("LevelPowerSearch: Could not reach %.3f (+/- 0.300) db in %d tries...\n", target, tries) +
         "LevelPowerSearch: Aborting calibration due to excessive error. \n\n";
}
std::string reached(double p, int code, int tries) {
  return StrPrintfC("LevelPowerSearch: freq = 1000.00, power level set at %.3f, atten (hex) = %x in %d tries\n\n",
                    corrected(p), code, tries);
}

struct Result {
  int rc;
  std::string log;      // the verbose log: the traces marked for both and for the log, status lines
  std::string console;  // the standard output with debug on
  std::string status;   // the status lines of the main panel
};

class LevelSearch : public Station {
 protected:
  void SetUp() override {
    Station::SetUp();
    Start s;
    s.plan = "1\n0 0 1000 10 2 16 1000 10 2 0 1024\n";
    start(s);
    meter = script_meter([this](const Setting& s) { return fn(s); });
    ASSERT_EQ(init(), 0);
    for (int c = 0; c < VVA_TABLE_SIZE; ++c) DacVal1DB[c] = static_cast<std::uint16_t>(std::min(c + 256, VVA_MAX_CODE));
    SetRemote(0);
    RFPowerOn(0);
    SetSynthFreq(&Synth[0], 1000.0);
    attenuators(false, false);
    platform::ui::clear_popup_log();
  }

  // Switches the step attenuators in or out as the band calibration does.
  void attenuators(bool in20, bool in10) {
    if (in20) TurnOnDatt20(&Synth[0], &datt_20db_en);
    else TurnOffDatt20(&Synth[0], &datt_20db_en);
    if (in10) TurnOnDatt10(&Synth[0], &datt_10db_en);
    else TurnOffDatt10(&Synth[0], &datt_10db_en);
  }

  Result search(double target, int start_code) {
    verbose = 1;
    EXPECT_EQ(GetDataFileName(), 0);
    debug = 1;
    const std::string before = status();
    Result r{};
    r.console = captured([&] { r.rc = LevelPowerSearch(0, target, 1000.0, 0, static_cast<unsigned short>(start_code)); });
    debug = 0;
    std::fclose(verfp);
    verfp = nullptr;
    r.log = slurp(log_path());
    r.status = status().substr(before.size());
    return r;
  }

  PowerFn fn = linear;
  std::shared_ptr<ScriptedMeter> meter;
};

}  // namespace

// Searches that reach the target, each move as the rules give it.
TEST_F(LevelSearch, MovesToTheTarget) {
  struct Case {
    const char* name;
    double target;
    int start;
    int table_step;  // DacVal1DB[start] - start
    PowerFn fn;
    std::vector<std::pair<int, std::string>> moves;  // each pass: code set, then the move made
    int tries;
  };
  // A kink below 0 dBm, four and then sixteen times as steep: the secant overshoots and the search
  // brackets the target.
  PowerFn kinked = [](const Setting& s) {
    if (s.code <= 2048) return 8.0 - s.code / 256.0;
    if (s.code <= 2176) return -(s.code - 2048) / 64.0;
    return -2.0 - (s.code - 2176) / 16.0;
  };
  // The same kink above 0 dBm, met from the low-power side.
  PowerFn kinked_above = [](const Setting& s) {
    if (s.code >= 2048) return 8.0 - s.code / 256.0;
    if (s.code >= 1920) return (2048 - s.code) / 64.0;
    return 2.0 + (1920 - s.code) / 16.0;
  };
  const Case cases[] = {
      {"start code in tolerance", 0.0, 2048, 256, linear, {{2048, ""}}, 1},
      {"first step from the table slope", 0.0, 1792, 256, linear, {{1792, increase(2048)}, {2048, ""}}, 2},
      {"too little power decreases the code", 0.0, 2304, 256, linear, {{2304, decrease(2048)}, {2048, ""}}, 2},
      {"error of 2 dB or more: twice the table step, then the secant", 0.0, 1408, 256, linear,
       {{1408, increase(1920)}, {1920, increase(2048)}, {2048, ""}}, 3},
      {"secant ratio capped at 2.0, the nearer point kept", -4.0, 1792, 32, linear,
       {{1792, increase(1856)}, {1856, increase(1984)}, {1984, increase(2240)}, {2240, increase(2752)}, {2752, increase(3072)},
        {3072, ""}},
       6},
      {"overshoot brackets: Ridders and midpoint steps", -0.5, 1408, 256, kinked,
       {{1408, increase(1920)}, {1920, increase(2176)}, {2176, decrease(2048)}, {2048, increase(2096)},
        {2096, decrease(2072)}, {2072, increase(2080)}, {2080, ""}},
       7},
      {"overshoot from the low-power side: the other Ridders form", 0.5, 2688, 256, kinked_above,
       {{2688, decrease(2176)}, {2176, decrease(1920)}, {1920, increase(2048)}, {2048, decrease(2000)},
        {2000, increase(2024)}, {2024, decrease(2016)}, {2016, ""}},
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fn = c.fn;
    DacVal1DB[c.start] = static_cast<std::uint16_t>(c.start + c.table_step);
    std::filesystem::remove(log_path());
    Result r = search(c.target, c.start);
    EXPECT_EQ(r.rc, 0);
    std::string want;
    for (const auto& [code, move] : c.moves) want += set_dac(code) + measured(c.fn({code, 0, 1000.0, 0}), c.target) + move;
    EXPECT_EQ(r.log, want);
    const int last = c.moves.back().first;
    EXPECT_NE(r.console.find(" *** TargetPower = " + StrPrintfC("%.2f", c.target) + "\n"), std::string::npos);
    EXPECT_NE(r.console.find(reached(c.fn({last, 0, 1000.0, 0}), last, c.tries)), std::string::npos) << r.console;
    EXPECT_EQ(r.status, "");
    EXPECT_EQ(unit->reg(6), last);
    EXPECT_EQ(unit->reg(0), 13);  // calibration enable, remote and RF on
    DacVal1DB[c.start] = static_cast<std::uint16_t>(c.start + 256);
  }
}

// A first step below 1 code quits after one pass; the error of that pass decides the result.
TEST_F(LevelSearch, TableEntryNotAboveTheStartCodeQuits) {
  struct Case {
    int start;
    int entry;
    int rc;
  };
  const Case cases[] = {
      {1408, 1408, -1},  // 2.5 dB off, the entry equal to the start code
      {1997, 1990, 0},   // 0.2 dB off, the entry below it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    DacVal1DB[c.start] = static_cast<std::uint16_t>(c.entry);
    std::filesystem::remove(log_path());
    Result r = search(0.0, c.start);
    EXPECT_EQ(r.rc, c.rc);
    const double p = linear({c.start, 0, 0, 0});
    const std::string tail = c.rc < 0 ? could_not(0.0, 0) : "";
    EXPECT_EQ(r.log, set_dac(c.start) + measured(p, 0.0) + kMinStep + tail);
    EXPECT_EQ(r.status, tail);
    if (c.rc == 0) {
      EXPECT_NE(r.console.find(reached(p, c.start, 0)), std::string::npos) << r.console;
    }
    EXPECT_EQ(meter->readings(), 1);
    meter->restart_count();
  }
}

// The code limits of each step-attenuator state: a large move stops at the limit (never wrapping
// round the 16-bit code), and the next pass quits there.
TEST_F(LevelSearch, CodeLimitsByAttenuatorState) {
  struct Case {
    const char* name;
    bool in20, in10;
    bool too_much_power;  // the target lies beyond the highest code, else beyond the lowest
    int limit;
  };
  const Case cases[] = {
      {"no step attenuator, highest", false, false, true, 15899},
      {"no step attenuator, lowest is mindac", false, false, false, 1024},
      {"20 dB in, highest", true, false, true, 15899},
      {"20 dB in, lowest", true, false, false, 0},
      {"both in, highest", true, true, true, 16383},
      {"both in, lowest", true, true, false, 0},
      {"10 dB alone, lowest is mindac", false, true, false, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    attenuators(c.in20, c.in10);
    const int bits = (c.in20 ? 1 : 0) | (c.in10 ? 2 : 0);
    auto p = [&](int code) { return linear({code, bits, 0, 0}); };
    const int start = c.too_much_power ? c.limit - 256 : c.limit + 256;
    const double target = c.too_much_power ? p(c.limit) - 5.0 : p(c.limit) + 5.0;
    std::filesystem::remove(log_path());
    Result r = search(target, start);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.log, set_dac(start) + measured(p(start), target) + (c.too_much_power ? increase(c.limit) : decrease(c.limit)) +
                         set_dac(c.limit) + measured(p(c.limit), target) + (c.too_much_power ? kMaxAtten : kMinAtten) +
                         could_not(target, 1));
    EXPECT_EQ(unit->reg(6), c.limit);
  }
}

// Below mindac with neither step attenuator in, the code is raised before it is written.
TEST_F(LevelSearch, MindacOverride) {
  caltable[0].mindac = 3000;
  Result r = search(linear({3000, 0, 0, 0}), 1000);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.log, set_dac(1000) + override_to(3000) + measured(linear({3000, 0, 0, 0}), linear({3000, 0, 0, 0})));
  std::vector<std::string> vva;
  for (const std::string& w : sent())
    if (w.rfind("w 6,", 0) == 0) vva.push_back(w);
  EXPECT_EQ(vva, (std::vector<std::string>{"w 6,3000\r\n"}));

  // With the 20 dB step attenuator in, the code below mindac is used as it is.
  attenuators(true, false);
  std::filesystem::remove(log_path());
  r = search(linear({1000, 1, 0, 0}), 1000);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.log, set_dac(1000) + measured(linear({1000, 1, 0, 0}), linear({1000, 1, 0, 0})));
  EXPECT_EQ(unit->reg(6), 1000);
}

// A target that moves away from every code until a given reading: 20 tries are the most a
// search may use.
TEST_F(LevelSearch, TwentyTriesAtMost) {
  struct Case {
    int reached_at;  // the reading that finds the target; 0: none
    int rc;
    int passes;
    int code;  // what the generator holds at the end
  };
  const Case cases[] = {{20, 0, 20, 6001}, {21, -1, 21, 5999}, {0, -1, 21, 5999}};
  caltable[0].mindac = 0;
  DacVal1DB[0] = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reached_at);
    // A step of power at code 6000: 1 dB too much below it, 1 dB too little above it.
    fn = [&](const Setting& s) { return s.reading == c.reached_at ? 0.0 : s.code < 6000 ? 1.0 : -1.0; };
    meter->restart_count();
    std::filesystem::remove(log_path());
    Result r = search(0.0, 0);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(count_of(r.log, "LevelPowerSearch: set dac to"), c.passes);
    EXPECT_EQ(meter->readings(), c.passes);
    EXPECT_EQ(unit->reg(6), c.code);
    if (c.reached_at == 20) {
      EXPECT_NE(r.console.find(reached(0.0, c.code, 20)), std::string::npos) << r.console;
      EXPECT_EQ(r.status, "");
    } else if (c.reached_at == 21) {
      EXPECT_NE(
          r.console.find(StrPrintfC("LevelPowerSearch: ...closest power set to  0.000, atten (hex) = %x \n\n", c.code)),
          std::string::npos)
          << r.console;
      EXPECT_EQ(r.status, "");  // within 0.3 dB: the console only
    } else {
      // The last move (to 6000) is never set.
      EXPECT_EQ(r.status, could_not(0.0, 21));
      EXPECT_EQ(r.log.find(set_dac(6000)), std::string::npos);
    }
  }
}

// The stop button ends the search at the start of the next pass, without a word.
TEST_F(LevelSearch, StopEndsTheSearchWithZero) {
  fn = [](const Setting& s) {
    if (s.reading == 2) press(QuitCallbacks);
    return s.code < 6000 ? 1.0 : -1.0;
  };
  DacVal1DB[0] = 1;
  caltable[0].mindac = 0;
  Result r = search(0.0, 0);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(count_of(r.log, "LevelPowerSearch: set dac to"), 2);
  EXPECT_EQ(meter->readings(), 2);
  EXPECT_EQ(r.status, "");
  EXPECT_EQ(r.console.find("LevelPowerSearch: freq ="), std::string::npos);
  EXPECT_TRUE(popups().empty());
}

// A meter that stops answering: the popup, RF off, -1.
TEST_F(LevelSearch, MeterThatStopsAnswering) {
  meter->fail_from = 2;
  Result r = search(-4.0, 1792);
  EXPECT_EQ(r.rc, -1);
  auto shown = popups();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "Error: LevelPowerSearch: Error measuring power\n");
  EXPECT_NE(r.console.find("LevelPowerSearch: Error measuring power\n"), std::string::npos);
  EXPECT_EQ(count_of(r.log, "Corrected power"), 1);
  EXPECT_EQ(unit->reg(0) & 1, 0);
  int rf = 1;
  GetCtrlVal(panelmain, PANEL_RF_OUT, &rf);
  EXPECT_EQ(rf, 0);
}
