// Phase-noise trace reads: each system's read-out, the waits on a sweep, refused counts and
// replies, and traces joined from spans.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "backend.h"
#include "clock.h"
#include "faults.h"
#include "pn_fixture.h"
#include "ui_testing.h"
#include "userint.h"
#include "utility.h"

namespace {

using sim::phasenoise::E444x;
using sim::phasenoise::E5052;
using sim::phasenoise::Sr785;

// A mark no reply in these tests produces, so any slot still holding it was never written by the
// driver.
constexpr double kUnwritten = -999.0;

// Caller arrays of room for `n` points, filled with a mark that shows what was written.
struct Arrays {
  // Both arrays default to room for PN_MAX_TRACE_POINTS and are filled with the mark.
  explicit Arrays(std::size_t n = PN_MAX_TRACE_POINTS) : offsets(n, kUnwritten), levels(n, kUnwritten) {}
  // True only if every slot of both arrays still holds the mark.
  bool untouched() const {
    for (std::size_t k = 0; k < offsets.size(); ++k)
      if (offsets[k] != kUnwritten || levels[k] != kUnwritten) return false;
    return true;
  }
  std::vector<double> offsets, levels;
  // Units start as "none" and points as -1, so a test can see whether the driver wrote either one.
  char units[PN_UNITS_SIZE] = "none";
  int points = -1;
};

// Counts entries equal to the whole command text; prefixes do not match.
int count_of(const Commands& c, const std::string& what) {
  return static_cast<int>(std::count(c.begin(), c.end(), what));
}

// Builds n comma-separated %f numbers, each 0.01 below the one before. For example, values(3)
// gives "-100.000000,-100.010000,-100.020000", and values(3, 10.0) starts at 10.000000.
std::string values(int n, double first = -100.0) {
  std::string s;
  for (int k = 0; k < n; ++k) s += (k ? "," : "") + StrPrintfC("%f", first - k * 0.01);
  return s;
}

// An E5052 dialogue for the trace read with the given count and replies.
std::map<std::string, std::deque<std::string>> e5052_replies(const std::string& points, const std::string& levels,
                                                             const std::string& offsets) {
  // Answers, in the order of the E5052 read-out, the status query with +0, the point query with
  // the given count and *OPC? with 1. The last two give the levels and then the offsets.
  return {{"STAT:OPER:COND?;", {"+0"}},
          {":SENSe:PN:SWEep:POINts?", {points}},
          {"*OPC?", {"1"}},
          {":CALCulate:PN:TRAC:DATA:FDATa?;", {levels}},
          {":CALCulate:PN:DATA:XDATa?", {offsets}}};
}

}  // namespace

// Offsets are log-spaced as 100·10^(4k/600), so k = 300 gives 1e4 Hz and k = 600 gives 1e6 Hz.
TEST_F(PnTest, TheE444xTraceIsTheMarkerReadingAtEachLogSpacedOffset) {
  auto& sa = on_bench<E444x>("e4440a");
  PhaseNoiseInstrument pn = identified(444);
  ASSERT_EQ(SetUpPhaseNoise(&pn, 100.0, 1e6, 1e9, 0, 0), 0);
  forget();
  Arrays a;
  ASSERT_EQ(GetPhaseNoiseTrace(&pn, a.offsets.data(), a.levels.data(), a.units, &a.points), 0);
  EXPECT_EQ(a.points, 601);
  EXPECT_STREQ(a.units, "dBc/Hz");
  int ripple = 0;
  for (int k = 0; k < 601; ++k) {
    SCOPED_TRACE(k);
    const double computed = 100.0 * std::pow(10.0, 4.0 * k / 600.0);
    // The marker's own position (the trace point it moved to), close to the computed offset.
    EXPECT_NEAR(a.offsets[static_cast<std::size_t>(k)], sa.point_hz(k), 1e-8 * computed);
    EXPECT_NEAR(a.offsets[static_cast<std::size_t>(k)], computed, 1e-6 * computed);
    // The smoothed marker reading, not the raw trace value.
    EXPECT_NEAR(a.levels[static_cast<std::size_t>(k)], E444x::smoothed_level(a.offsets[static_cast<std::size_t>(k)]),
                1e-6);
    // Counts points where the reading differs from the raw trace by more than 0.01. Over 500 of
    // the 601 must differ, which shows the smoothed marker value was returned rather than the
    // trace.
    if (std::fabs(a.levels[static_cast<std::size_t>(k)] - sa.raw_level(k)) > 0.01) ++ripple;
  }
  EXPECT_GT(ripple, 500);
  // Nothing is written past the reported count.
  EXPECT_EQ(a.offsets[601], kUnwritten);

  const Commands s = sent();
  ASSERT_GT(s.size(), 10u);
  EXPECT_EQ(Commands(s.begin(), s.begin() + 4),
            (Commands{"INIT:REST;", ":STAT:OPER:PTR 0", ":STAT:OPER:NTR 16", ":STAT:OPER:ENAB 16;"}));
  // One marker position query is expected per point, and the status is polled more than ten times
  // before the sweep ends.
  EXPECT_GT(count_of(s, "STAT:OPER:COND?;"), 10) << "the sweep takes time";
  EXPECT_EQ(count_of(s, ":CALC:LPL:MARK:X?"), 601);
  EXPECT_EQ(s[s.size() - 3], ":CALC:LPL:MARK1:X 1000000.000000 HZ");
  EXPECT_EQ(sa.unknown_commands(), Commands{});
  // The exact list of waits taken from the test clock is pinned, so any added or changed pause
  // fails here.
  EXPECT_EQ(platform::clock::waits(), (std::vector<double>{1.0, 0.05, 0.2}));
}

// For the log-plot type, offsets come from the queried start and stop, and levels come straight
// from TRACE1 with no marker queries. Since values(601) makes level k = −100 − 0.01k, point 300
// reads −103.
TEST_F(PnTest, TheLogPlotOf902KeepsItsComputedOffsetsAndTraceLevels) {
  use("e4440a");
  PhaseNoiseInstrument pn = identified(444);
  sequence({{"STAT:OPER:COND?;", {"+16", "+0"}},
            {":SENS:LPL:FREQ:OFFS:STAR?;", {"+1.0E+02"}},
            {":SENS:LPL:FREQ:OFFS:STOP?;", {"+1.0E+06"}},
            {"*OPC?", {"1"}},
            {"TRAC:DATA? TRACE1;", {values(601)}},
            {":CALC:LPL:MARK:X?", {"+5.0E+03"}}});
  pn = open(444);
  pn.type = PN_TYPE_LOG_PLOT_902;
  Arrays a;
  ASSERT_EQ(GetAnyPhaseNoiseTrace(&pn, a.offsets.data(), a.levels.data(), a.units, &a.points, 0), 0);
  EXPECT_EQ(a.points, 601);
  EXPECT_DOUBLE_EQ(a.offsets[0], 100.0);
  EXPECT_NEAR(a.offsets[300], 1e4, 1e-6);
  EXPECT_NEAR(a.offsets[600], 1e6, 1e-3);
  EXPECT_NEAR(a.levels[300], -103.0, 1e-9);
  EXPECT_EQ(count_of(sent(), ":CALC:LPL:MARK:X?"), 0);
}

// A start of zero or below has no logarithm. The read is refused before TRACE1 is fetched, with
// points set to 0 and the arrays untouched.
TEST_F(PnTest, TheLogPlotRefusesAnOffsetRangeWithoutALog) {
  for (const char* start : {"+0.0E+00", "-1.0E+02"}) {
    SCOPED_TRACE(start);
    SetUp();
    sequence({{"STAT:OPER:COND?;", {"+0"}},
              {":SENS:LPL:FREQ:OFFS:STAR?;", {start}},
              {":SENS:LPL:FREQ:OFFS:STOP?;", {"+1.0E+06"}},
              {"*OPC?", {"1"}},
              {"TRAC:DATA? TRACE1;", {values(601)}}});
    PhaseNoiseInstrument pn = open(444);
    Arrays a;
    EXPECT_EQ(GetPhaseNoiseTrace(&pn, a.offsets.data(), a.levels.data(), a.units, &a.points), -1);
    EXPECT_EQ(a.points, 0);
    EXPECT_TRUE(a.untouched());
    EXPECT_EQ(count_of(sent(), "TRAC:DATA? TRACE1;"), 0);
  }
}

TEST_F(PnTest, TheE5052TraceIsOneSweepOfEachKind) {
  auto& ssa = on_bench<E5052>("e5052b?points=401");
  PhaseNoiseInstrument owner = identified(505);
  ASSERT_EQ(SetUpPhaseNoise(&owner, 10.0, 1e6, 1e9, 4, 1), 0);
  forget();
  // The spectrum-analyzer driver's temporary record: session and type only.
  PhaseNoiseInstrument pn{};
  pn.handle = owner.handle;
  pn.type = 505;
  Arrays a;
  ASSERT_EQ(GetPhaseNoiseTrace(&pn, a.offsets.data(), a.levels.data(), a.units, &a.points), 0);
  EXPECT_EQ(a.points, 401);
  EXPECT_STREQ(a.units, "dBc/Hz");
  EXPECT_NEAR(a.offsets[0], 10.0, 1e-6);
  EXPECT_NEAR(a.offsets[400], 1e6, 1e-1);
  EXPECT_NEAR(a.levels[200], E5052::level("PN", a.offsets[200]), 1e-4);
  EXPECT_EQ(a.offsets[401], kUnwritten);
  const Commands s = sent();
  EXPECT_EQ(Commands(s.begin(), s.begin() + 5), (Commands{"INIT:PN:CONT OFF;", "INIT:PN:IMM;", ":STAT:OPER:PTR 0",
                                                         ":STAT:OPER:NTR 16", ":STAT:OPER:ENAB 16;"}));
  // The read-out ends with the point count, *OPC?, the levels and then the offsets, in this order.
  EXPECT_EQ(Commands(s.end() - 4, s.end()), (Commands{":SENSe:PN:SWEep:POINts?", "*OPC?",
                                                      ":CALCulate:PN:TRAC:DATA:FDATa?;", ":CALCulate:PN:DATA:XDATa?"}));
  EXPECT_GT(count_of(s, "STAT:OPER:COND?;"), 1);
  EXPECT_EQ(platform::clock::waits(), (std::vector<double>{0.05, 0.05, 0.2}));
  // Exactly one sweep is taken per trace read.
  EXPECT_EQ(ssa.sweeps(), 1);

  // Any kind: the kind's commands, no pause after the start.
  forget();
  ASSERT_EQ(GetAnyPhaseNoiseTrace(&pn, a.offsets.data(), a.levels.data(), a.units, &a.points, PN_KIND_AM_NOISE), 0);
  // The AM kind starts its own sweep, reads its own X data, and takes one wait fewer than PN.
  EXPECT_EQ(sent().at(1), "INIT:AM:IMM;");
  EXPECT_EQ(sent().back(), ":CALCulate:AM:DATA:XDATa?");
  EXPECT_NEAR(a.levels[0], E5052::level("AM", a.offsets[0]), 1e-4);
  EXPECT_EQ(platform::clock::waits(), (std::vector<double>{0.05, 0.2}));
  EXPECT_EQ(ssa.unknown_commands(), Commands{});
}

// Counts from 1 to 801 are accepted, and "3.9" truncates to 3. The test expects refusal for 802,
// 1e9, zero, a negative count or text, and for fewer values than the count or a bad or empty
// value. A refusal sets points to 0, leaves units and arrays untouched and raises no popup.
TEST_F(PnTest, PointCountsAndTraceRepliesTheArraysCannotTakeAreRefused) {
  struct Case {
    const char* what;
    std::string points, levels, offsets;
    int expected;
  };
  const Case cases[] = {
      {"one point", "1", "-100.5", "10", 1},
      {"the most", "801", values(801), values(801, 10.0), 801},
      {"a truncated count", "3.9", values(3), values(3, 10.0), 3},
      {"above the arrays", "802", values(802), values(802, 10.0), -1},
      {"a huge count", "+1.0E+09", values(3), values(3, 10.0), -1},
      {"no point", "0", "", "", -1},
      {"a negative count", "-5", values(3), values(3, 10.0), -1},
      {"no count", "abc", values(3), values(3, 10.0), -1},
      {"fewer levels", "4", values(3), values(4, 10.0), -1},
      {"fewer offsets", "4", values(4), values(3, 10.0), -1},
      {"a level that is no number", "3", "-100,x,-102", values(3, 10.0), -1},
      {"an empty value", "3", "-100,,-102", values(3, 10.0), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    sequence(e5052_replies(c.points, c.levels, c.offsets));
    PhaseNoiseInstrument pn = open(505);
    Arrays a;
    const int st = GetPhaseNoiseTrace(&pn, a.offsets.data(), a.levels.data(), a.units, &a.points);
    EXPECT_TRUE(popups().empty()) << popup_text();
    if (c.expected < 0) {
      EXPECT_EQ(st, -1);
      EXPECT_EQ(a.points, 0);
      EXPECT_TRUE(a.untouched());
      EXPECT_STREQ(a.units, "none");
    } else {
      EXPECT_EQ(st, 0);
      EXPECT_EQ(a.points, c.expected);
      // The last level is −100 − 0.01(n−1), so 801 points end at −108. The one-point case replies
      // −100.5, hence the extra −0.5.
      EXPECT_EQ(a.levels[static_cast<std::size_t>(c.expected) - 1], -100.0 - (c.expected - 1) * 0.01 +
                                                                        (c.expected == 1 ? -0.5 : 0.0));
    }
  }
}

TEST_F(PnTest, TheSr785DisplayIsReadOnceItHasSettled) {
  struct Case {
    const char* target;
    int expected;
  };
  // The display span option sets the count the SR785 reports. The test expects 100 and 802 to be
  // refused, and 101 and the default 801 to be read.
  const Case cases[] = {{"sr785?dspn=100", -1}, {"sr785?dspn=101", 101}, {"sr785", 801}, {"sr785?dspn=802", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SetUp();
    auto& dsa = on_bench<Sr785>(c.target);
    PhaseNoiseInstrument pn = identified(785);
    ASSERT_EQ(SetUpPhaseNoise(&pn, 0.0, 12800.0, 0.0, 4, 0), 0);
    ASSERT_EQ(SetPhaseNoiseFrequency(&pn, 0.0, 12800.0, 0.0), 0);
    forget();
    Arrays a;
    EXPECT_EQ(GetPhaseNoiseTrace(&pn, a.offsets.data(), a.levels.data(), a.units, &a.points), c.expected < 0 ? -1 : 0);
    EXPECT_TRUE(popups().empty()) << popup_text();
    if (c.expected < 0) {
      EXPECT_EQ(a.points, 0);
      EXPECT_TRUE(a.untouched());
      // A refused count ends the exchange on the span query, before the display data is read.
      EXPECT_EQ(sent().back(), "DSPN ? 0");
      continue;
    }
    EXPECT_EQ(a.points, c.expected);
    EXPECT_STREQ(a.units, "dBV/rtHz");
    EXPECT_EQ(a.offsets[0], 0.0);
    EXPECT_NEAR(a.offsets[100], dsa.bin_hz(100), 1e-3);
    EXPECT_NEAR(a.levels[100], sim::phasenoise::oscillator_noise(dsa.bin_hz(100)), 1e-4);
    // A successful read starts with the units query and ends with the display data query.
    EXPECT_EQ(sent().front(), "UNIT? 0");
    EXPECT_EQ(sent().back(), "DSPY ? 0");
    EXPECT_EQ(dsa.unknown_commands(), Commands{});
  }
}

// Once the first reply is set aside, the wait ends after four zero statuses in a row, and any
// non-zero one restarts the count. For example, {7,0,0,5,0,0,0,0} ignores 7, restarts at 5, then
// needs four zeros, which makes 8 queries.
TEST_F(PnTest, TheSr785SettlingWaitRestartsItsCycleAtANonZeroStatus) {
  struct Case {
    const char* what;
    std::vector<int> status;  // the first reply is the one the driver does not use
    int queries;
  };
  const Case cases[] = {
      {"settled at once", {7, 0, 0, 0, 0}, 5},
      {"busy in the middle of a cycle", {7, 0, 0, 5, 0, 0, 0, 0}, 8},
      {"busy at the end of a cycle", {0, 0, 0, 0, 2, 0, 0, 0, 0}, 9},
      {"busy twice", {0, 1, 0, 1, 0, 0, 0, 0}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    auto& dsa = on_bench<Sr785>("sr785?sweep=0");
    PhaseNoiseInstrument pn = identified(785);
    dsa.queue_display_status(c.status);
    Arrays a;
    ASSERT_EQ(GetPhaseNoiseTrace(&pn, a.offsets.data(), a.levels.data(), a.units, &a.points), 0);
    EXPECT_EQ(count_of(sent(), "DSPS?"), c.queries);
    // 3 s after the start, then 0.3 s before each status query of the cycles.
    std::vector<double> waits = {3.0};
    // One 0.3 s wait comes before each query after the first, which is preceded by the 3 s wait.
    waits.insert(waits.end(), static_cast<std::size_t>(c.queries - 1), 0.3);
    EXPECT_EQ(platform::clock::waits(), waits);
  }
}

TEST_F(PnTest, AnSr785UnitsReplyWithoutATerminatorIsRefused) {
  // An empty reply and one longer than the units buffer are both sent without a terminator.
  for (const char* units : {"", "dBVrms/rtHz and much more than any unit text holds"}) {
    SCOPED_TRACE(units);
    // A line-framed stream carries END as a line feed: an empty reply arrives as "\n".
    if (test_support::over_the_wire() && !*units) continue;
    SetUp();
    auto seq = std::make_shared<SequenceInstrument>(std::map<std::string, std::deque<std::string>>{{"UNIT? 0", {units}}});
    seq->set_terminators({"\n", ""});  // the reply alone, no terminator
    attach("sequence", seq);
    PhaseNoiseInstrument pn = open(785);
    Arrays a;
    // The read fails right after the units query, leaving the caller's units as "none".
    EXPECT_EQ(GetPhaseNoiseTrace(&pn, a.offsets.data(), a.levels.data(), a.units, &a.points), -1);
    EXPECT_STREQ(a.units, "none");
    EXPECT_EQ(sent(), Commands{"UNIT? 0"});
  }
}

TEST_F(PnTest, AFullTraceAppendsItsSpansInOrder) {
  auto& ssa = on_bench<E5052>("e5052b");
  PhaseNoiseInstrument pn = identified(505);
  // The three spans report 201, 201 and 401 points, 803 in all. Neighbouring spans share an edge,
  // so points 200/201 (1e3) and 401/402 (1e5) repeat; the loop below skips only those pairs in its
  // increase check.
  ssa.queue_points({201, 201, 401});
  const double starts[] = {10.0, 1e3, 1e5}, stops[] = {1e3, 1e5, 1e7};
  Arrays a(3 * PN_MAX_TRACE_POINTS);
  int total = -1;
  ASSERT_EQ(GetPhaseNoiseTraceFull(&pn, 1e9, starts, stops, nullptr, nullptr, 3, a.offsets.data(), a.levels.data(),
                                   a.units, &total),
            0);
  EXPECT_EQ(total, 803);
  EXPECT_STREQ(a.units, "dBc/Hz");
  EXPECT_NEAR(a.offsets[0], 10.0, 1e-6);
  EXPECT_NEAR(a.offsets[200], 1e3, 1e-3);
  EXPECT_NEAR(a.offsets[201], 1e3, 1e-3);
  EXPECT_NEAR(a.offsets[401], 1e5, 1e-1);
  EXPECT_NEAR(a.offsets[402], 1e5, 1e-1);
  EXPECT_NEAR(a.offsets[802], 1e7, 10.0);
  EXPECT_EQ(a.offsets[803], kUnwritten);
  for (std::size_t k = 1; k < 803; ++k)
    if (k != 201 && k != 402) {
      EXPECT_GT(a.offsets[k], a.offsets[k - 1]) << k;
    }
  EXPECT_EQ(ssa.sweeps(), 3);
  // Each span's start is sent once, as the 1e5 start shows.
  EXPECT_EQ(count_of(sent(), ":SENSe:PN:FREQuency:STARt 100000.000000"), 1);
  EXPECT_EQ(ssa.unknown_commands(), Commands{});

  // A span that fails ends the trace with the spans before it kept.
  SetUp();
  auto& again = on_bench<E5052>("e5052b");
  pn = identified(505);
  // The second span reports 900 points, above the 801 limit, so the trace fails but keeps the
  // first span's 201 points.
  again.queue_points({201, 900});
  EXPECT_EQ(GetPhaseNoiseTraceFull(&pn, 1e9, starts, stops, nullptr, nullptr, 3, a.offsets.data(), a.levels.data(),
                                   a.units, &total),
            -1);
  EXPECT_EQ(total, 201);
}

TEST_F(PnTest, AFullSr785TraceSetsEachSpansAveragingAndLines) {
  auto& dsa = on_bench<Sr785>("sr785?sweep=0");
  PhaseNoiseInstrument pn = identified(785);
  const double starts[] = {0.0, 0.0, 0.0, 0.0}, stops[] = {800.0, 1600.0, 3200.0, 12800.0};
  const int averages[] = {2, 4, 8, 16}, lines[] = {199, 200, 799, 800};
  Arrays a(4 * PN_MAX_TRACE_POINTS);
  int total = 0;
  ASSERT_EQ(GetPhaseNoiseTraceFull(&pn, 5e6, starts, stops, averages, lines, 4, a.offsets.data(), a.levels.data(),
                                   a.units, &total),
            0);
  EXPECT_EQ(total, 101 + 201 + 401 + 801);
  EXPECT_STREQ(a.units, "dBV/rtHz");
  Commands flin, favn;
  for (const std::string& c : sent()) {
    if (c.rfind("FLIN", 0) == 0) flin.push_back(c);
    if (c.rfind("FAVN", 0) == 0) favn.push_back(c);
  }
  EXPECT_EQ(flin, (Commands{"FLIN 2, 0", "FLIN 2, 1", "FLIN 2, 2", "FLIN 2, 3"}));
  EXPECT_EQ(favn, (Commands{"FAVN 2, 2", "FAVN 2, 4", "FAVN 2, 8", "FAVN 2, 16"}));
  EXPECT_EQ(count_of(sent(), "FSPN 2, 12800.000000 Hz"), 1);
  // The last point, index 1503, sits at the final span's stop of 12800 Hz.
  EXPECT_NEAR(a.offsets[101 + 201 + 401 + 800], 12800.0, 1e-2);
  EXPECT_EQ(dsa.unknown_commands(), Commands{});
}

TEST_F(PnTest, ASweepThatNeverEndsEndsAtTheDeadline) {
  struct Case {
    const char* target;
    int type;
    const char* text;
  };
  // A sweep or display that never finishes must end at PN_SWEEP_DEADLINE_S. The test expects a
  // result of -1 within 5 s beyond it, one popup naming the call, and the arrays untouched.
  const Case cases[] = {
      {"e5052b?sweep=never", 505, "GetPhaseNoiseTrace: the analyzer did not finish its sweep within 600 s\n"},
      {"e4440a?sweep=never", 444, "GetAnyPhaseNoiseTrace: the analyzer did not finish its sweep within 600 s\n"},
      {"sr785?sweep=never", 785, "GetPhaseNoiseTrace: the analyzer did not settle its display within 600 s\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SetUp();
    use(c.target);
    PhaseNoiseInstrument pn = identified(c.type);
    if (c.type == 785) {
      // The SR785 needs its frequency set first, which also starts the measurement.
      ASSERT_EQ(SetPhaseNoiseFrequency(&pn, 0.0, 12800.0, 0.0), 0);
    }
    const double before = Timer();
    Arrays a;
    EXPECT_EQ(GetPhaseNoiseTrace(&pn, a.offsets.data(), a.levels.data(), a.units, &a.points), -1);
    const double took = Timer() - before;
    EXPECT_GE(took, PN_SWEEP_DEADLINE_S);
    EXPECT_LT(took, PN_SWEEP_DEADLINE_S + 5.0);
    EXPECT_EQ(popup_text(), std::string("Error / ") + c.text);
    EXPECT_EQ(popups().size(), 1u);
    EXPECT_TRUE(a.untouched());
  }

  // StorePhaseNoiseTrace waits on the same bit.
  SetUp();
  use("e5052b?sweep=never");
  PhaseNoiseInstrument pn = identified(505);
  // The store waits on the same bit and, at the deadline, returns -1 without sending the store
  // command.
  EXPECT_EQ(StorePhaseNoiseTrace(&pn, 0, "D:\\trace.pn", 1), -1);
  EXPECT_EQ(popup_text(), "Error / StorePhaseNoiseTrace the analyzer did not finish its sweep within 600 s\n");
  EXPECT_EQ(count_of(sent(), ":MMEMory:PN:TRACe:STORe:DATA  \"D:\\trace.pn\""), 0);
}

TEST_F(PnTest, AStatusReplyWithoutANumberEndsTheWaitAtOnce) {
  // A garbage or silent status reply must end the wait after that one query, without a popup and
  // within one read's time-out.
  for (sim::Fault fault : {sim::Fault::garbage, sim::Fault::silent}) {
    SCOPED_TRACE(sim::fault_name(fault));
    SetUp();
    use("e5052b");
    PhaseNoiseInstrument pn = identified(505);
    auto faulty = std::make_shared<sim::FaultyInstrument>(inst);
    attach("faulty", faulty);
    pn = open(505);
    faulty->inject(fault, 5);  // from the first status query on
    const double before = Timer();
    Arrays a;
    EXPECT_EQ(GetPhaseNoiseTrace(&pn, a.offsets.data(), a.levels.data(), a.units, &a.points), -1);
    EXPECT_LE(Timer() - before, 10.5) << "one read's time-out at most";
    EXPECT_EQ(count_of(sent(), "STAT:OPER:COND?;"), 1);
    EXPECT_TRUE(popups().empty()) << popup_text();
  }
}

namespace {

int g_stop_pressed = 0;
int g_depth_seen = 0;
// Only a commit counts as a press. The callback depth is recorded to show the callback ran nested
// inside the driver's wait.
int StopSweep(int, int, int event, void*, int, int) {
  if (event != EVENT_COMMIT) return 0;
  g_stop_pressed = 1;
  g_depth_seen = platform::ui::callback_depth();
  return 0;
}

// The operator presses Stop while the driver waits on the sweep.
class PressesStop : public platform::ui::Backend {
 public:
  PressesStop(int panel, int control)
      : inner_(platform::ui::make_headless_backend({}, false)), panel_(panel), control_(control) {}
  void text_appended(int p, int c, const std::string& t) override { inner_->text_appended(p, c, t); }
  void panel_event(int p, const char* what) override { inner_->panel_event(p, what); }
  std::string popup(const platform::ui::PopupRequest& r, const std::string* q) override { return inner_->popup(r, q); }
  int run() override { return inner_->run(); }
  // On the third event-processing call, a commit is dispatched on the Stop button while the driver
  // is still polling the sweep. Every other call is forwarded to the headless backend.
  void process_events() override {
    if (++calls_ == 3) platform::ui::dispatch_commit(panel_, control_);
    inner_->process_events();
  }
  void quit(int code) override { inner_->quit(code); }

 private:
  std::unique_ptr<platform::ui::Backend> inner_;
  int panel_, control_;
  int calls_ = 0;
};

}  // namespace

TEST_F(PnTest, AStopPressedDuringASweepIsSeenByTheCaller) {
  platform::ui::register_callback("StopSweep", StopSweep);
  // The panel file is named with the process id so parallel runs do not collide, and it is removed
  // once loaded.
  auto path = std::filesystem::temp_directory_path() / ("pn_stop_" + std::to_string(::getpid()) + ".uir");
  std::ofstream(path) << R"({"panels": [{"name": "MAIN", "title": "Sweep", "controls": [
      {"id": 1, "kind": "button", "label": "Stop", "callback": "StopSweep"}]}]})";
  const int panel = LoadPanel(0, path.c_str(), 1);
  std::filesystem::remove(path);
  ASSERT_GT(panel, 0);
  platform::ui::set_backend(std::make_unique<PressesStop>(panel, 1));
  g_stop_pressed = g_depth_seen = 0;

  use("e5052b?sweep=2");
  PhaseNoiseInstrument pn = identified(505);
  Arrays a;
  // The press is seen by the callback, yet the trace read still completes with 0.
  EXPECT_EQ(GetPhaseNoiseTrace(&pn, a.offsets.data(), a.levels.data(), a.units, &a.points), 0);
  EXPECT_EQ(g_stop_pressed, 1);
  EXPECT_GE(g_depth_seen, 1);
  // Puts the default UI state back so later tests do not inherit this backend.
  platform::ui::testing::reset();
}

TEST_F(PnTest, TracesOfSystemsWithoutThemAndWithTheBusOffAreEmpty) {
  two_boxes("nts1000c", "dcr14000a");
  PhaseNoiseInstrument pn = identified(1000);
  Arrays a;
  EXPECT_EQ(GetPhaseNoiseTrace(&pn, a.offsets.data(), a.levels.data(), a.units, &a.points), 0);
  EXPECT_EQ(a.points, 0);
  int total = 5;
  // With null span arrays, the full trace on this system still returns 0 and resets the total from
  // 5 to 0.
  EXPECT_EQ(GetPhaseNoiseTraceFull(&pn, 1e9, nullptr, nullptr, nullptr, nullptr, 2, a.offsets.data(),
                                   a.levels.data(), a.units, &total),
            0);
  EXPECT_EQ(total, 0);
  EXPECT_TRUE(sent().empty());

  SetUp();
  use("e5052b");
  pn = identified(505);
  // With the bus flag cleared, the E5052 trace returns 0, sets points from 9 to 0 and writes
  // nothing.
  gGpib = 0;
  a.points = 9;
  EXPECT_EQ(GetPhaseNoiseTrace(&pn, a.offsets.data(), a.levels.data(), a.units, &a.points), 0);
  EXPECT_EQ(a.points, 0);
  EXPECT_TRUE(a.untouched());
}
