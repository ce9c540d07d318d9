// Every operation that indexes a table by its argument (unit, band, level, grid point, count,
// VVA code), called at both ends of the argument's range and one past each end: inside, the
// operation runs; outside, it is refused with its popup and -1, and nothing reaches the
// generator or the meter.
#include <climits>

#include "cal_bench.h"

using namespace calbench;

namespace {

class IndexRanges : public Station {
 protected:
  void SetUp() override {
    Station::SetUp();
    Start s;
    s.plan = kTwoBandPlan;
    start(s);
    ASSERT_EQ(init(), 0);
    meter = sim::bench().find("station.meter");
    ASSERT_TRUE(meter);
  }
  void TearDown() override {
    stopflag = 0;
    Station::TearDown();
  }
  void forget() {
    platform::ui::clear_popup_log();
    sent();
    meter->transcript().clear();
  }
  std::shared_ptr<sim::Instrument> meter;
};

constexpr int kAny = INT_MIN;  // an inside result the row does not look at

struct Row {
  const char* op;
  const char* what;  // the argument as the refusal names it; "band": a band of the plan
  int lo, hi;
  std::function<int(int)> call;
  int inside = 0;  // the result inside the range (kAny: not looked at)
  int outside = -1;
};

int with_stop(const std::function<int()>& fn) {
  stopflag = 1;  // the operation stops after its first step
  const int r = fn();
  stopflag = 0;
  return r;
}

std::string refusal(const Row& r, int v) {
  if (std::string(r.what) == "band")
    return StrPrintfC("Error: %s: band %d is not one of the band plan's %d bands\n", r.op, v, calbands);
  return StrPrintfC("Error: %s: %s %d is outside %d to %d\n", r.op, r.what, v, r.lo, r.hi);
}

}  // namespace

TEST_F(IndexRanges, EachEndAndOnePast) {
  ASSERT_EQ(calbands, 2);
  const int points0 = caltable[0].eeprom_points;
  int word = 0;
  unsigned short next = 0;
  using Setter = int (*)(int);
  std::vector<Row> rows;
  for (auto [name, fn] : std::initializer_list<std::pair<const char*, Setter>>{
           {"UpdateSynth", UpdateSynth},
           {"RFPowerOn", RFPowerOn},
           {"RFPowerOff", RFPowerOff},
           {"SetRemote", SetRemote},
           {"SetLocal", SetLocal},
           {"SetDebugOn", SetDebugOn},
           {"SetDebugOff", SetDebugOff},
           {"SetEEPROMWriteOn", SetEEPROMWriteOn},
           {"SetEEPROMWriteOff", SetEEPROMWriteOff},
           {"SetAllRegOff", SetAllRegOff}})
    rows.push_back({name, "unit", 0, 1, fn, kAny});  // unit 1 has no open session
  // No result: a refusal is its popup alone.
  rows.push_back({"DisableLED", "count", 0, 2, [](int n) { return DisableLED(n), 0; }, 0, 0});
  rows.push_back({"EnableLED", "count", 0, 2, [](int n) { return EnableLED(n), 0; }, 0, 0});
  rows.push_back({"ShowSentControl", "unit", 0, 1, [](int u) { return ShowSentControl(u), 0; }, 0, 0});
  rows.push_back({"LevelPowerSearch", "band", 0, 1,
                  [](int b) { return with_stop([b] { return LevelPowerSearch(b, 0.0, 1000.0, 0, 8000); }); }});
  rows.push_back({"LevelPowerSearch", "unit", 0, 1,
                  [](int u) { return with_stop([u] { return LevelPowerSearch(0, 0.0, 1000.0, u, 8000); }); }, kAny});
  rows.push_back({"CalibrateBand", "band", 0, 1, [](int b) { return with_stop([b] { return CalibrateBand(b, 0); }); }});
  rows.push_back(
      {"CalibrateBand", "unit", 0, 1, [](int u) { return with_stop([u] { return CalibrateBand(0, u); }); }, kAny});
  rows.push_back({"DoFillCal", "level", 0, CAL_LEVELS - 1, [&](int s) { return DoFillCal(s, 500.0, 3, &word); }, 1});
  rows.push_back({"DoFillCal", "count", 1, MAX_MEAS_FREQS, [&](int n) { return DoFillCal(0, 500.0, n, &word); }, 1});
  rows.push_back({"WriteAttenToEEPROM3", "band", 0, 1,
                  [](int b) { return WriteAttenToEEPROM3(b, 0, 0, 10.0, 1234, 1, 0); }});
  rows.push_back({"WriteAttenToEEPROM3", "grid point", 0, points0 - 1,
                  [](int p) { return WriteAttenToEEPROM3(0, p, 0, 10.0, 1234, 1, 0); }});
  rows.push_back({"WriteAttenToEEPROM3", "level", 0, CAL_LEVELS - 1,
                  [](int s) { return WriteAttenToEEPROM3(0, 0, s, 10.0, 1234, 1, 0); }});
  rows.push_back({"WriteAttenToEEPROM3", "unit", 0, 1,
                  [](int u) { return WriteAttenToEEPROM3(0, 0, 0, 10.0, 1234, 1, u); }, kAny});
  // The codes are unsigned 16-bit: one below 0 arrives as 65535.
  for (auto [name, fn] : std::initializer_list<std::pair<const char*, int (*)(unsigned short, unsigned short*)>>{
           {"PredictNextDACVal", PredictNextDACVal},
           {"PredictNextDAC9Val", PredictNextDAC9Val},
           {"PredictNextDAC15Val", PredictNextDAC15Val}})
    rows.push_back({name, "code", 0, VVA_MAX_CODE,
                    [&next, fn = fn](int c) { return fn(static_cast<unsigned short>(c), &next); }});

  for (const Row& r : rows) {
    for (int v : {r.lo - 1, r.lo, r.hi, r.hi + 1}) {
      const bool inside = v >= r.lo && v <= r.hi;
      const int shown = std::string(r.what) == "code" ? static_cast<unsigned short>(v) : v;
      SCOPED_TRACE(StrPrintfC("%s %s %d", r.op, r.what, shown));
      forget();
      word = -7;
      next = 7;
      const int result = r.call(v);
      const std::vector<std::string> seen = popups();
      if (inside) {
        if (r.inside != kAny) {
          EXPECT_EQ(result, r.inside);
        }
        for (const std::string& p : seen) {
          EXPECT_EQ(p.find(" is outside "), std::string::npos) << p;
          EXPECT_EQ(p.find("of the band plan's"), std::string::npos) << p;
        }
        continue;
      }
      EXPECT_EQ(result, r.outside);
      EXPECT_EQ(seen, (std::vector<std::string>{refusal(r, shown)}));
      EXPECT_TRUE(sent().empty()) << "nothing reaches the generator";
      EXPECT_EQ(meter->transcript().size(), 0u) << "nor the meter";
      EXPECT_EQ(word, -7);
      EXPECT_EQ(next, 7);
    }
  }
}

