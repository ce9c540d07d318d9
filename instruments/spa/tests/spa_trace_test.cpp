// Spectrum-analyzer trace reads of every family, malformed replies, and the measurements.
#include <algorithm>
#include <cmath>
#include <functional>
#include <tuple>

#include "protocol.h"
#include "spa_fixture.h"

namespace {

constexpr double kSentinel = 12345.0;

// Caller arrays one point larger than the driver's capacity, the extra entry a sentinel.
struct Arrays {
  std::vector<double> levels = std::vector<double>(SPA_MAX_TRACE_POINTS + 1, kSentinel);
  std::vector<double> freqs = std::vector<double>(SPA_MAX_TRACE_POINTS + 1, kSentinel);
  int points = -5;
  int read(SPAInstrument* spa) { return MeasureSPATrace(spa, levels.data(), freqs.data(), &points); }
  // Entries at and after n are untouched.
  bool untouched_from(int n) const {
    for (std::size_t k = static_cast<std::size_t>(n); k < levels.size(); ++k)
      if (levels[k] != kSentinel || freqs[k] != kSentinel) return false;
    return true;
  }
};

// The replies of a PSA trace read of `n` points from 1 to 2 GHz with the block given.
std::map<std::string, std::string> psa_replies(int n, const std::string& block) {
  return {{"SENS:SWE:POIN?;", std::to_string(n)},
          {"SENS:FREQ:STAR?;", "+1.000000000E+009"},
          {"SENS:FREQ:STOP?;", "+2.000000000E+009"},
          {"*OPC?", "1"},
          {"TRAC:DATA? TRACE1;", block}};
}

// The replies of an N932x text trace.
std::map<std::string, std::string> text_replies(const std::string& values) {
  return {{"SENS:FREQ:STAR?;", "1e9"}, {"SENS:FREQ:STOP?;", "2e9"}, {"*OPC?", "1"}, {"TRAC:DATA? TRACE1;", values}};
}

std::string values_text(const std::vector<double>& v) {
  std::string s;
  for (double x : v) s += (s.empty() ? "" : ",") + StrPrintfC("%f", x);
  return s;
}

}  // namespace

TEST_F(SpaTest, APsaBlockOf601PointsReadsInThousandthsOfADbm) {
  std::vector<std::int32_t> raw(601, -90000);
  raw[0] = -23456;
  raw[300] = 1500;
  scripted(psa_replies(601, block_of(int32_le(raw))));
  SPAInstrument spa = open(444);
  Arrays a;
  ASSERT_EQ(a.read(&spa), 0);
  EXPECT_EQ(a.points, 601);
  EXPECT_DOUBLE_EQ(a.levels[0], -23.456);
  EXPECT_DOUBLE_EQ(a.levels[300], 1.5);
  EXPECT_DOUBLE_EQ(a.levels[600], -90.0);
  EXPECT_DOUBLE_EQ(a.freqs[0], 1000.0);
  EXPECT_NEAR(a.freqs[1], 1001.6666666667, 1e-9);
  EXPECT_DOUBLE_EQ(a.freqs[600], 2000.0);
  EXPECT_TRUE(a.untouched_from(601));
  EXPECT_EQ(std::string(cBufferInfo), "2404");
  EXPECT_EQ(lNumberBytes, 2404);
  EXPECT_EQ(iSize, 2411);
  EXPECT_EQ(sent(), (Commands{"SENS:SWE:POIN?;", "SENS:FREQ:STAR?;", "SENS:FREQ:STOP?;", "INIT:IMM", "*OPC?",
                              "TRAC:DATA? TRACE1;"}));
}

TEST_F(SpaTest, TheEsaTraceFillsTheLibrarysBuffers) {
  std::vector<std::int32_t> raw(401, -60000);
  raw[0] = -1234;
  raw[400] = 567;
  auto replies = psa_replies(401, block_of(int32_le(raw)));
  replies.erase("SENS:SWE:POIN?;");
  scripted(replies);
  SPAInstrument spa = open(440);
  Arrays a;
  ASSERT_EQ(a.read(&spa), 0);
  EXPECT_EQ(a.points, 401);
  EXPECT_EQ(dTraceArray[0], -1234);
  EXPECT_EQ(dTraceArray[400], 567);
  EXPECT_EQ(std::string(cResult, 6), "#41604");
  EXPECT_DOUBLE_EQ(a.levels[400], 0.567);
  EXPECT_DOUBLE_EQ(a.freqs[400], 2000.0);
  EXPECT_TRUE(a.untouched_from(401));
  // More than 401 values is more than the ESA's buffers hold.
  scripted(psa_replies(401, block_of(int32_le(std::vector<std::int32_t>(402, 0)))));
  spa = open(440);
  Arrays b;
  EXPECT_EQ(b.read(&spa), -1);
  EXPECT_TRUE(b.untouched_from(0));
}

TEST_F(SpaTest, EveryFamilysTraceShowsTheBenchSignal) {
  struct Case {
    const char* target;
    int type;
    int points;
  };
  const Case cases[] = {
      {"e4407b", 440, 401},          {"e4440a", 444, 601}, {"e4440a?points=8192", 444, 8192},
      {"n9020a", 902, 1001},         {"n9320b", 932, 401}, {"e5052b", 505, 401},
      {"e5052b?points=8192", 505, 8192}, {"hp8563e", 856, 601}, {"hp8591e", 859, 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // A line-framed stream ends a block where its header says: one cut short, or longer than its
    // header, cannot end where the instrument's END does.
    const std::string_view target = c.target;
    if (test_support::over_the_wire() && (target.ends_with("=short") || target.ends_with("=long"))) continue;
    sim::bench().reset();
    on_bench(c.target);
    sim::bench().connect("spa.in", std::make_shared<SteadyTone>(1500.0, -20.0));
    SPAInstrument spa = identified(c.type);
    ASSERT_EQ(SetSPAfreq(&spa, 1500.0), 0);
    ASSERT_EQ(SetUpSpaAutoST(spa, 0.0, 10.0, 0.1, 0.1), 0);
    Arrays a;
    ASSERT_EQ(a.read(&spa), 0) << popup_text();
    ASSERT_EQ(a.points, c.points);
    EXPECT_TRUE(a.untouched_from(c.points));
    EXPECT_NEAR(a.freqs[0], 1495.0, 1e-6);
    EXPECT_NEAR(a.freqs[static_cast<std::size_t>(c.points - 1)], 1505.0, 1e-6);
    const auto peak = std::max_element(a.levels.begin(), a.levels.begin() + c.points);
    EXPECT_NEAR(*peak, -20.0, c.type == 856 || c.type == 859 ? 0.5 : 0.1);
    EXPECT_NEAR(a.freqs[static_cast<std::size_t>(peak - a.levels.begin())], 1500.0, 10.0 / (c.points - 1));
    // Far from the tone: the noise floor (or the bottom of a legacy screen), well below it.
    EXPECT_LE(a.levels[0], -80.0);
    EXPECT_TRUE(popups().empty()) << popup_text();
  }
}

TEST_F(SpaTest, DisplayWordsAtBothEndsOfTheScreen) {
  struct Case {
    int type;
    int top;
    double bottom_db;  // below the reference level at word 0
  };
  for (const Case& c : {Case{856, 600, 100.0}, Case{859, 8000, 80.0}}) {
    SCOPED_TRACE(c.type);
    const int n = c.type == 856 ? 601 : 401;
    std::vector<int> words(static_cast<std::size_t>(n), c.top / 2);
    words[0] = c.top;
    words[1] = 0;
    scripted({{"FA?;", "1.0E+9"},
              {"FB?;", "2.0E+9"},
              {"RL?;", "-10.00"},
              {"LG?;", "10"},
              {"CLRW TRA;TS;DONE?", "1"},
              {"TDF B;TRA?;", int16_be(words)}});
    SPAInstrument spa = open(c.type);
    Arrays a;
    ASSERT_EQ(a.read(&spa), 0) << popup_text();
    EXPECT_EQ(a.points, n);
    EXPECT_DOUBLE_EQ(a.levels[0], -10.0);
    EXPECT_DOUBLE_EQ(a.levels[1], -10.0 - c.bottom_db);
    EXPECT_DOUBLE_EQ(a.levels[2], -10.0 - c.bottom_db / 2);
    EXPECT_DOUBLE_EQ(a.freqs[static_cast<std::size_t>(n - 1)], 2000.0);
    EXPECT_TRUE(a.untouched_from(n));
  }
}

TEST_F(SpaTest, MalformedBlocksAreRefusedAndNothingIsWritten) {
  struct Case {
    const char* target;
    int type;
    const char* title;
    int points;  // the count stored before the read
  };
  const Case cases[] = {
      {"e4440a?block=short", 444, "Error", 601},       {"e4440a?block=nohash", 444, "Error", 601},
      {"e4440a?block=digit", 444, "Error", 601},       {"e4440a?block=long", 444, "Error", 601},
      {"n9020a?block=short", 902, "Error", 1001},      {"e4407b?block=short", 440, "Error", 401},
      {"e4407b?block=long", 440, "Error", 401},        {"e5052b?block=short", 505, nullptr, 401},
      {"e5052b?block=nohash", 505, "Fatal Error", 401}, {"e5052b?block=digit", 505, "Fatal Error", 401},
      {"e5052b?block=long", 505, "Fatal Error", 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // A line-framed stream ends a block where its header says: one cut short, or longer than its
    // header, cannot end where the instrument's END does.
    const std::string_view target = c.target;
    if (test_support::over_the_wire() && (target.ends_with("=short") || target.ends_with("=long"))) continue;
    sim::bench().reset();
    on_bench(c.target);
    SPAInstrument spa = identified(c.type);
    SetUpSpaAutoST(spa, 0.0, 10.0, 0.1, 0.1);
    forget();
    Arrays a;
    EXPECT_EQ(a.read(&spa), -1);
    EXPECT_EQ(a.points, c.points);
    EXPECT_TRUE(a.untouched_from(0)) << "the arrays only take a whole trace";
    if (c.title) {
      EXPECT_EQ(popup_titles(), (std::vector<std::string>{c.title}));
    } else {
      // A 505 block cut short waits for the rest until the read times out: no popup of its own
      // then, or the block check's when the cut left the header whole.
      EXPECT_LE(popups().size(), 1u);
    }
  }
  // The 505's popup for a first byte that is not '#'.
  sim::bench().reset();
  on_bench("e5052b?block=nohash");
  SPAInstrument spa = identified(505);
  SetUpSpaAutoST(spa, 0.0, 10.0, 0.1, 0.1);
  forget();
  Arrays a;
  a.read(&spa);
  EXPECT_EQ(popup_text(), "Fatal Error / Header string began with $, expected #\n");
}

TEST_F(SpaTest, BlockLengthsAreCheckedAgainstThePointCount) {
  struct Case {
    const char* what;
    int points;
    std::string block;
  };
  const std::string d601 = int32_le(std::vector<std::int32_t>(601, -50000));
  const std::string d8192 = int32_le(std::vector<std::int32_t>(8192, -50000));
  const Case cases[] = {
      {"more bytes than 4n", 101, block_of(d601)},
      {"fewer bytes than 4n", 8192, block_of(d601)},
      {"a header claiming more than came", 601, "#42404" + d601.substr(0, 1000)},
      {"more than the capacity", 8192, "#6040000" + d8192 + std::string(7232, '\0')},
      {"length digits not a number", 601, "#4x404" + d601},
      {"no block at all", 601, "-50.0,-50.0"},
      {"an empty reply", 601, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Over a line-framed stream a block is as long as its header says: the read waits for the
    // bytes that never come and times out (no popup).
    if (test_support::over_the_wire() && std::string_view(c.what) == "a header claiming more than came") continue;
    scripted(psa_replies(c.points, c.block));
    SPAInstrument spa = open(444);
    platform::ui::clear_popup_log();
    Arrays a;
    EXPECT_EQ(a.read(&spa), -1);
    EXPECT_TRUE(a.untouched_from(0));
    EXPECT_EQ(popup_titles(), (std::vector<std::string>{"Error"}));
  }
  // Point counts outside 101..8192: refused before the sweep, no popup.
  for (const char* n : {"100", "8193", "junk"}) {
    SCOPED_TRACE(n);
    scripted({{"SENS:SWE:POIN?;", n}});
    SPAInstrument spa = open(902);
    platform::ui::clear_popup_log();
    Arrays a;
    EXPECT_EQ(a.read(&spa), -1);
    EXPECT_EQ(sent(), (Commands{"SENS:SWE:POIN?;"}));
    EXPECT_TRUE(popups().empty());
    EXPECT_EQ(a.points, -5) << "a count refused is not stored";
  }
}

TEST_F(SpaTest, ScansThatFindNoNumberFailTheRead) {
  auto replies = psa_replies(601, block_of(int32_le(std::vector<std::int32_t>(601, 0))));
  replies["SENS:FREQ:STOP?;"] = "junk";
  scripted(replies);
  SPAInstrument spa = open(444);
  Arrays a;
  EXPECT_EQ(a.read(&spa), -1);
  EXPECT_TRUE(a.untouched_from(0));
  EXPECT_EQ(popup_text(), "Error / MeasureSPATrace: no number in the spectrum analyzer's reply to 'SENS:FREQ:STOP?;': "
                          "'junk'\n");
  // A start that is SCPI's not-a-number would spread the points over nothing.
  auto text = text_replies(values_text(std::vector<double>(401, -70.0)));
  text["SENS:FREQ:STAR?;"] = "9.91E+37";
  scripted(text);
  spa = open(932);
  EXPECT_EQ(a.read(&spa), -1);
  EXPECT_TRUE(a.untouched_from(0));
  for (const char* bad : {"RL?;", "LG?;"}) {
    SCOPED_TRACE(bad);
    std::map<std::string, std::string> legacy = {{"FA?;", "1e9"}, {"FB?;", "2e9"}, {"RL?;", "0"}, {"LG?;", "10"}};
    legacy[bad] = "";
    scripted(legacy);
    spa = open(856);
    EXPECT_EQ(a.read(&spa), -1);
    const Commands s = sent();
    EXPECT_EQ(std::count(s.begin(), s.end(), "CLRW TRA;TS;DONE?"), 0);  // no sweep after a bad scan
  }
}

TEST_F(SpaTest, LegacySweepAndByteCountFailures) {
  std::map<std::string, std::string> base = {{"FA?;", "1e9"}, {"FB?;", "2e9"}, {"RL?;", "0"}, {"LG?;", "10"},
                                             {"CLRW TRA;TS;DONE?", "1"}};
  auto r = base;
  r["TDF B;TRA?;"] = std::string(1200, '\x01');
  scripted(r);
  SPAInstrument spa = open(856);
  Arrays a;
  EXPECT_EQ(a.read(&spa), -1);
  EXPECT_EQ(popup_text(), "Warning / MeasureSPATrace: Error reading data from HP856X \n");
  EXPECT_TRUE(a.untouched_from(0));
  platform::ui::clear_popup_log();
  r = base;
  r["CLRW TRA;TS;DONE?"] = "0";
  scripted(r);
  spa = open(859);
  EXPECT_EQ(a.read(&spa), -1);
  EXPECT_EQ(popup_text(), "Warning / MeasureSPATrace: Error during HP859X sweep\n");
}

TEST_F(SpaTest, TheTextTraceNeedsItsFourHundredAndOneValues) {
  std::vector<double> v(401, -70.0);
  v[7] = -12.5;
  scripted(text_replies(values_text(v)));
  SPAInstrument spa = open(932);
  Arrays a;
  ASSERT_EQ(a.read(&spa), 0);
  EXPECT_EQ(a.points, 401);
  EXPECT_EQ(a.levels[7], -12.5);
  EXPECT_DOUBLE_EQ(a.freqs[400], 2000.0);
  // Another count, a value that is no number, SCPI's not-a-number: refused, nothing written.
  const std::pair<std::string, std::string> bad[] = {
      {values_text(std::vector<double>(400, -70.0)), "the trace holds 400 values, not 401"},
      {values_text(std::vector<double>(402, -70.0)), "the trace holds 402 values, not 401"},
      {values_text(v) + ",", "the trace holds 402 values, not 401"},
      {"", "the trace holds 0 values, not 401"},
      {"-70,abc," + values_text(std::vector<double>(399, -70.0)), "value 2 of the trace is no number"},
      {values_text(std::vector<double>(400, -70.0)) + ",9.91E+37", "value 401 of the trace is no number"},
  };
  for (const auto& [reply, why] : bad) {
    SCOPED_TRACE(why);
    scripted(text_replies(reply));
    spa = open(932);
    platform::ui::clear_popup_log();
    Arrays b;
    EXPECT_EQ(b.read(&spa), -1);
    EXPECT_TRUE(b.untouched_from(0));
    EXPECT_EQ(popup_text(), "Error / MeasureSPATrace: Error reading trace data from N93xx: " + why + "\n");
  }
}

TEST_F(SpaTest, TheN932xTraceIsReadWholeWithinItsReadOrNotAtAll) {
  // The analyzer of the bench: 461 points are not the 401 read; values of 16 decimals fill the
  // 9624 bytes read exactly with the line end, of 17 decimals run past them.
  struct Case {
    const char* target;
    int result;
    const char* why;
  };
  const Case cases[] = {
      {"n9320b", 0, nullptr},
      {"n9320b?digits=16", 0, nullptr},
      {"n9320b?points=461", -1, "the trace holds 461 values, not 401"},
      {"n9320b?digits=17", -1, "the trace fills the 9624 bytes read without its end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SetUp();
    sim::spa::Analyzer& analyzer = on_bench(c.target);
    SPAInstrument spa = identified(932);
    Arrays a;
    ASSERT_EQ(a.read(&spa), c.result);
    if (c.result == 0) {
      EXPECT_EQ(a.points, 401);
      const std::vector<double> t = analyzer.trace();
      EXPECT_NEAR(a.levels[400], t[400], 1e-5) << "the last value whole";
      EXPECT_TRUE(popups().empty());
      continue;
    }
    EXPECT_TRUE(a.untouched_from(0));
    EXPECT_EQ(popup_text(), std::string("Error / MeasureSPATrace: Error reading trace data from N93xx: ") + c.why + "\n");
    // Nothing of the trace is left for the next reading.
    double ref = 5.0;
    EXPECT_EQ(GetSpaRefLevel(&spa, &ref), 0);
    EXPECT_EQ(ref, 0.0);
  }
}

TEST_F(SpaTest, WithoutTheBusTheTraceReportsItsCountAndWritesNothing) {
  gGpib = 0;
  SPAInstrument spa{};
  for (int type : {444, 859, 932}) {
    SCOPED_TRACE(type);
    spa.type = type;
    // The caller's arrays may hold only its family's 401 points: none of them is written.
    Arrays a;
    EXPECT_EQ(a.read(&spa), 0);
    EXPECT_EQ(a.points, 601);
    EXPECT_TRUE(a.untouched_from(0));
  }
  // The measurements read their own zeroed arrays.
  spa.type = 444;
  double peak = 1, minimum = 1, at = 1;
  EXPECT_EQ(MeasureSPAFreqAmpl(&spa, &peak, &minimum, &at), 0);
  EXPECT_EQ(peak, 0.0);
  EXPECT_EQ(minimum, 0.0);
  EXPECT_EQ(at, 0.0);
}

TEST_F(SpaTest, ThePeakWarnsWithinOneDecibelOfTheMaximumInput) {
  for (auto [level, result] : {std::pair{29.0, -99}, std::pair{28.99, 0}}) {
    SCOPED_TRACE(level);
    std::vector<double> v(401, -70.0);
    v[200] = level;
    scripted(text_replies(values_text(v)));
    SPAInstrument spa = open(932);
    spa.maxInput = 30.0;
    platform::ui::clear_popup_log();
    double peak = 0.0;
    EXPECT_EQ(MeasureSPApeak(&spa, &peak), result);
    EXPECT_EQ(peak, level);
    EXPECT_EQ(popups().size(), result ? 1u : 0u);
    if (result) {
      EXPECT_EQ(popup_text(), "WARNING / MeasureSPApeak: input power excedes max recommended power for "
                              "Spectrum\nAnalyzer.Shut down all rf power or Spectrum Analyzer may be damaged\n");
    }
  }
  // An unknown code is refused: -1, no overload warning.
  SPAInstrument spa{};
  spa.type = 7;
  double peak = 0.0;
  platform::ui::clear_popup_log();
  EXPECT_EQ(MeasureSPApeak(&spa, &peak), -1);
  EXPECT_EQ(peak, 9999.0);
  EXPECT_TRUE(popups().empty());
}

TEST_F(SpaTest, TheFirstOfEqualMaximaWins) {
  std::vector<double> v(401, -70.0);
  v[100] = -5.0;
  v[300] = -5.0;
  v[50] = -90.0;
  scripted(text_replies(values_text(v)));
  SPAInstrument spa = open(932);
  double peak = 0, minimum = 0, at = 0;
  EXPECT_EQ(MeasureSPAFreqAmpl(&spa, &peak, &minimum, &at), 0);
  EXPECT_EQ(peak, -5.0);
  EXPECT_EQ(minimum, -90.0);
  EXPECT_DOUBLE_EQ(at, 1250.0);
}

TEST_F(SpaTest, TheVerifiedPeakComparesTheDistanceEitherSide) {
  // A PSA over 1495..1505 MHz, 601 points: one interval is 1/60 MHz.
  struct Case {
    double tone, expected;
    int bins;
    int verified;
  };
  const Case cases[] = {
      {1500.0, 1500.0, 2, 1},
      {1500.0, 1500.03, 2, 1},
      // Far off: the marker at the expected frequency is read and taken instead.
      {1500.0, 1503.0, 2, 1},
      {1500.0, 1497.0, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    sim::bench().reset();
    on_bench("e4440a");
    sim::bench().connect("spa.in", std::make_shared<SteadyTone>(c.tone, -20.0));
    SPAInstrument spa = identified(444);
    SetSPAfreq(&spa, 1500.0);
    SetUpSpaAutoST(spa, 0.0, 10.0, 0.1, 0.1);
    double peak = 0, minimum = 0, at = 0;
    int verified = -1;
    EXPECT_EQ(MeasureSPAFreqAmplVerifyFreq(&spa, &peak, &minimum, &at, c.expected, &verified, c.bins), 0);
    EXPECT_EQ(verified, c.verified);
    if (std::fabs(c.expected - c.tone) > 1.0) {
      EXPECT_NEAR(at, c.expected, 1.0 / 60.0);  // the marker's frequency
      EXPECT_LT(peak, -60.0);                   // and its level: the floor there
    } else {
      EXPECT_NEAR(peak, -20.0, 0.1);
    }
  }
  // The SSA reads no marker: a peak far below the expected frequency is not verified.
  sim::bench().reset();
  on_bench("e5052b");
  sim::bench().connect("spa.in", std::make_shared<SteadyTone>(1500.0, -20.0));
  SPAInstrument spa = identified(505);
  SetSPAfreq(&spa, 1500.0);
  SetUpSpaAutoST(spa, 0.0, 10.0, 0.1, 0.1);
  double peak = 0, minimum = 0, at = 0;
  int verified = -1;
  EXPECT_EQ(MeasureSPAFreqAmplVerifyFreq(&spa, &peak, &minimum, &at, 1504.0, &verified, 2), 0);
  EXPECT_EQ(verified, 0);
  EXPECT_NEAR(at, 1500.0, 0.05);
  EXPECT_NEAR(peak, -20.0, 0.1);
}

TEST_F(SpaTest, TheVerifiedFlagIsWrittenOnlyAfterATraceWasRead) {
  struct Case {
    const char* what;
    int type;
    int result;
  };
  const Case cases[] = {
      {"no analyzer", 0, 0},
      {"a code the driver does not know", 7, -1},
      {"a trace read that fails", 932, -1},  // the scripted analyzer answers nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scripted({});
    SPAInstrument spa = open(932);
    spa.type = c.type;
    double peak = 0, minimum = 0, at = 0;
    int verified = 7;
    EXPECT_EQ(MeasureSPAFreqAmplVerifyFreq(&spa, &peak, &minimum, &at, 1500.0, &verified, 2), c.result);
    EXPECT_EQ(verified, 7);
  }
}

TEST_F(SpaTest, ATraceReadBeforeAnySetUpSaysTheAnalyzerSentNoBinaryTrace) {
  // The analyzers answer text until a set-up chooses the binary format.
  const std::tuple<const char*, int, const char*> cases[] = {
      {"e4407b", 440, "HPESA-E"}, {"e4440a", 444, "HPE444X"}, {"n9020a", 902, "MXA"}};
  for (const auto& [target, type, family] : cases) {
    SCOPED_TRACE(target);
    sim::bench().reset();
    on_bench(target);
    SPAInstrument spa = identified(type);
    Arrays a;
    EXPECT_EQ(a.read(&spa), -1);
    EXPECT_TRUE(a.untouched_from(0));
    EXPECT_EQ(popup_text(), std::string("Error / MeasureSPATrace: Error reading trace data from ") + family +
                                ": the analyzer sent no binary trace (its reply is no '#' block); SetUpSpa, "
                                "SetUpSpaAutoST or SetUpSpaBW chooses the format\n");
    // After the set-up the same read succeeds.
    ASSERT_EQ(SetUpSpaBW(spa, 10.0, 0.1, 0.1), 0);
    EXPECT_EQ(a.read(&spa), 0) << popup_text(1);
  }
}

TEST_F(SpaTest, TheN9320BTraceIsTextAfterEverySetUp) {
  // No set-up of the 932 chooses a binary format: its trace reads as text after each.
  const std::pair<const char*, std::function<int(SPAInstrument)>> setups[] = {
      {"SetUpSpa", [](SPAInstrument s) { return SetUpSpa(s, 0.0, 10.0, 0.1, 0.1, 0.05); }},
      {"SetUpSpaAutoST", [](SPAInstrument s) { return SetUpSpaAutoST(s, 0.0, 10.0, 0.1, 0.1); }},
      {"SetUpSpaBW", [](SPAInstrument s) { return SetUpSpaBW(s, 10.0, 0.1, 0.1); }},
  };
  for (const auto& [name, setup] : setups) {
    SCOPED_TRACE(name);
    sim::bench().reset();
    on_bench("n9320b");
    sim::bench().connect("spa.in", std::make_shared<SteadyTone>(1500.0, -20.0));
    SPAInstrument spa = identified(932);
    ASSERT_EQ(SetSPAfreq(&spa, 1500.0), 0);
    ASSERT_EQ(setup(spa), 0);
    Arrays a;
    ASSERT_EQ(a.read(&spa), 0) << popup_text();
    EXPECT_EQ(a.points, 401);
    EXPECT_NEAR(*std::max_element(a.levels.begin(), a.levels.begin() + 401), -20.0, 0.1);
    const Commands s = sent();
    EXPECT_EQ(std::count_if(s.begin(), s.end(), [](const std::string& c) { return c.rfind("FORM", 0) == 0; }), 0);
  }
}

TEST_F(SpaTest, TheSsaTraceQueriesAsSent) {
  // Three points: the levels' block, then the frequencies' block in Hz.
  const std::string levels = float64_le({-20.5, -30.25, -40.0});
  const std::string freqs = float64_le({1e9, 1.5e9, 2e9});
  const test_support::Wire wire = {
      {"INIT:SP:IMM"},
      {"*OPC?", "1\n"},
      {":SENSe:SP:SWEep:POINts?", "+3\n"},
      {":CALCulate:SP:TRAC:DATA:FDATa?;", block_of(levels) + "\n"},
      {":CALCulate:SP:DATA:XDATa?", block_of(freqs) + "\n"},
  };
  attach("protocol", std::make_shared<test_support::ProtocolInstrument>(wire));
  SPAInstrument spa = open(505);
  Arrays a;
  ASSERT_EQ(a.read(&spa), 0) << popup_text();
  EXPECT_EQ(test_support::wire_lines(inst->transcript()), test_support::wire_lines(wire));
  EXPECT_EQ(a.points, 3);
  EXPECT_EQ(a.levels[1], -30.25);
  EXPECT_EQ(a.freqs[2], 2000.0);
  EXPECT_TRUE(a.untouched_from(3));
}

TEST_F(SpaTest, AnSsaBlockValueThatIsNoNumberIsRefused) {
  // A not-a-number would be passed over as a peak, an infinity or SCPI's 9.91E37 taken for one.
  const double values[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 9.91e37};
  for (double bad : values) {
    SCOPED_TRACE(bad);
    SetUp();
    const std::string levels = float64_le({-20.5, bad, -40.0});
    const std::string freqs = float64_le({1e9, 1.5e9, 2e9});
    scripted({{"*OPC?", "1"},
              {":SENSe:SP:SWEep:POINts?", "+3"},
              {":CALCulate:SP:TRAC:DATA:FDATa?;", block_of(levels)},
              {":CALCulate:SP:DATA:XDATa?", block_of(freqs)}});
    SPAInstrument spa = open(505);
    spa.maxInput = 30.0;
    double peak = 0.0;
    EXPECT_EQ(MeasureSPApeak(&spa, &peak), -1);
    EXPECT_EQ(popup_text(), "Fatal Error / MeasureSPATrace: Error reading trace data from Agilent SSA: value 2 of the "
                            "trace is no number\n");
    EXPECT_EQ(popups().size(), 1u) << "no overload warning";
  }
}

class SpaPeakTest : public SpaTest {
 protected:
  // An identified PSA at 18 and an 8648C at 19 wired to its input.
  void bench_up(const std::string& analyzer = "e4440a") {
    source_inst = with_source(analyzer, "8648c");
    source = sim::cwsource::cw_source_of(source_inst.get());
    src = CWSourceInstrument{};
    src.type = 8648;
    src.address = 19;
    ASSERT_EQ(GetCWSourceHandle(&src), 0);
    ASSERT_EQ(GetCWSourceInfo(&src), 0);
    spa = open(444);
    ASSERT_EQ(GetSPAInfo(&spa), 0);
    SetUpSpaAutoST(spa, 10.0, 10.0, 0.1, 0.1);
    forget();
    source_inst->transcript().clear();
  }
  // What the source was sent since bench_up.
  Commands source_sent() const { return source_inst->transcript().commands(); }
  std::shared_ptr<sim::Instrument> source_inst;
  sim::cwsource::CwSource* source = nullptr;
  CWSourceInstrument src{};
  SPAInstrument spa{};
};

TEST_F(SpaPeakTest, ThePeakOfTheSourcesSignal) {
  bench_up();
  double peak = 0.0;
  EXPECT_EQ(GetSPApeak(&src, &spa, 1000.0, -10.0, 0, 0, 0, &peak), 0);
  EXPECT_NEAR(peak, -10.0, 0.2);
  EXPECT_FALSE(source->output_on());
  ASSERT_FALSE(source_sent().empty());
  EXPECT_EQ(source_sent().back(), "OUTP:STAT OFF");
  EXPECT_EQ(source->freq_mhz(), 1000.0);
  EXPECT_TRUE(popups().empty()) << popup_text();
}

TEST_F(SpaPeakTest, ARefusedFrequencyNeverSwitchesTheSourceOn) {
  bench_up();
  double peak = 7.0;
  EXPECT_EQ(GetSPApeak(&src, &spa, 5000.0, -10.0, 0, 0, 0, &peak), -1);
  EXPECT_EQ(popup_titles(), (std::vector<std::string>{"Warning", "Error"}));
  EXPECT_EQ(popups().back().text, "GetSPApeak: freq  5000.000 MHz \n");
  EXPECT_FALSE(source->output_on());
  EXPECT_EQ(peak, 7.0);
}

TEST_F(SpaPeakTest, AFailedOrOverloadedMeasurementLeavesTheSourceOn) {
  // The source's last command is the one that switched it on: nothing follows the failed peak.
  bench_up("e4440a?block=nohash");
  double peak = 7.0;
  EXPECT_EQ(GetSPApeak(&src, &spa, 1000.0, -10.0, 0, 0, 0, &peak), -1);
  EXPECT_TRUE(source->output_on());
  ASSERT_FALSE(source_sent().empty());
  EXPECT_EQ(source_sent().back(), "OUTP:STAT ON");
  EXPECT_EQ(peak, 7.0);
  // An overload: the source's level well above the analyzer's maximum input.
  sim::bench().reset();
  bench_up();
  spa.maxInput = -20.0;
  EXPECT_EQ(GetSPApeak(&src, &spa, 1000.0, -10.0, 0, 0, 0, &peak), -1);
  EXPECT_EQ(popup_titles().back(), "WARNING");
  EXPECT_TRUE(source->output_on());
  ASSERT_FALSE(source_sent().empty());
  EXPECT_EQ(source_sent().back(), "OUTP:STAT ON");
  EXPECT_EQ(peak, 7.0);
}

TEST_F(SpaTest, TheSsasPhaseNoiseTraceComesFromThePhaseNoiseDriver) {
  use("e5052b");  // the phase-noise stand-in of the E5052
  SPAInstrument spa = open(505);
  std::vector<double> offsets(PN_MAX_TRACE_POINTS), levels(PN_MAX_TRACE_POINTS);
  char units[PN_UNITS_SIZE] = {};
  int points = 0;
  EXPECT_EQ(MeasureSPAPhaseNoiseTrace(&spa, offsets.data(), levels.data(), units, &points), 0);
  EXPECT_EQ(points, 401);
  EXPECT_LT(levels[200], -80.0);
  spa.type = 444;
  EXPECT_EQ(MeasureSPAPhaseNoiseTrace(&spa, offsets.data(), levels.data(), units, &points), -1);
  EXPECT_EQ(status, -1);
}
