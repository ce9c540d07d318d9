// One band calibrated against a scripted meter: the reference powers, the level loop with its
// step-attenuator order, the words it finds, its traces, the register states and the EEPROM table.

#include "cal_bench.h"
#include "text_match.h"

using namespace calbench;

namespace {

constexpr int kMindac = 899;

// A unit whose VVA covers 24 dB from mindac to 15899 (625 codes a dB) and stays flat above it;
// the step attenuators take 20 and 10 dB. Pmax 20, Pmin_nosa -4, Pmin_sa1 -24, Pmin -34 dBm.
double model(const Setting& s) {
  const int c = s.code;
  const double vva = (c >= kMindac ? std::min(c - kMindac, 15000) : c - kMindac) * 24.0 / 15000.0;
  return 20.0 - vva - ((s.bits & 1) ? 20.0 : 0.0) - ((s.bits & 2) ? 10.0 : 0.0);
}

// The word of level s on that unit.
int expected_word(int s) {
  const int level = 27 - s;
  if (level > 20) return kMindac;                                          // above Pmax
  if (level > -4) return kMindac + (20 - level) * 625;                     // no step attenuator
  if (level > -24) return 0x8000 + kMindac + (-level) * 625;               // 20 dB in
  if (level > -34) return 0xC000 + kMindac + (-level - 10) * 625;          // both in
  return 0xFFFF;                                                           // at or below Pmin
}

std::vector<std::string> lines_with(const std::string& text, const std::string& what) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size() - 1;
    std::string line = text.substr(at, end - at + 1);
    if (line.find(what) != std::string::npos) out.push_back(line);
    at = end + 1;
  }
  return out;
}

class BandCal : public Station {
 protected:
  void begin(const std::string& plan) {
    Start s;
    s.plan = plan;
    start(s);
    meter = script_meter([this](const Setting& s) { return fn(s); });
    ASSERT_EQ(init(), 0);
    // Start codes that are right for this unit.
    for (int c = 0; c < VVA_TABLE_SIZE; ++c) {
      DacVal1DB[c] = static_cast<std::uint16_t>(std::min(c + 625, VVA_MAX_CODE));
      DacVal15DB[c] = static_cast<std::uint16_t>(std::max(c - 11875, 0));
      DacVal9DB[c] = static_cast<std::uint16_t>(std::max(c - 5625, 0));
    }
    TurnOffDatt20(&Synth[0], &datt_20db_en);
    TurnOffDatt10(&Synth[0], &datt_10db_en);
    platform::ui::clear_popup_log();
    sent();
    mark = status().size();
    fs::remove(log_path());
  }
  std::string new_status() { return status().substr(mark); }

  struct Run {
    int rc;
    std::string log, console;
    std::vector<std::string> sent;
  };
  Run calibrate_band() {
    verbose = 1;
    EXPECT_EQ(GetDataFileName(), 0);
    debug = 1;
    Run r{};
    r.console = captured([&] { r.rc = CalibrateBand(0, 0); });
    debug = 0;
    std::fclose(verfp);
    verfp = nullptr;
    r.log = slurp(log_path());
    r.sent = sent();
    return r;
  }

  PowerFn fn = model;
  std::shared_ptr<ScriptedMeter> meter;
  std::size_t mark = 0;
};

const char* kFiveFrequencies = "1\n0 0 1000 100 5 16 1000 100 5 0 899\n";

}  // namespace

TEST_F(BandCal, LevelLoopFindsEveryWordAndWritesTheTable) {
  begin(kFiveFrequencies);
  Run r = calibrate_band();
  ASSERT_EQ(r.rc, 1);
  for (int i = 0; i < 5; ++i)
    for (int s = 0; s < CAL_LEVELS; ++s) ASSERT_EQ(vva_meas[i][s], expected_word(s)) << "frequency " << i << ", level " << s;
  // The grid is the measurement grid: every row holds the measured words.
  for (int p = 0; p < 5; ++p)
    for (int s = 0; s < CAL_LEVELS; ++s)
      ASSERT_EQ(unit->eeprom_word(static_cast<std::uint32_t>((16 + p) * 128 + 2 * s)), expected_word(s)) << p << " " << s;
  std::string all;
  for (const std::string& w : r.sent) all += w;
  EXPECT_EQ(count_of(all, "w #h82"), 5 * CAL_LEVELS);

  // The band's own lines for the first frequency, in order.
  std::vector<std::string> want = {
      "*********    1      CalibrateBand: Frequency = 1000.00\t**********\n",
      "*********    2      CalibrateBand: Pmin = -34.00\t**********\n",
      "*********    2      CalibrateBand: Pmin_sa1 = -24.00\t**********\n",
      "*********    2      CalibrateBand: Pmin_nosa = -4.00\t**********\n",
      "*********    2      CalibrateBand: Pmax = 20.00\t**********\n",
  };
  for (int s = 0; s < CAL_LEVELS; ++s) {
    const double level = 27 - s;
    const int w = expected_word(s);
    if (level > 20) {
      want.push_back(
          StrPrintfC("*********    2      CalibrateBand: Desired power %.2f is above Pmax 20.00, setting atten to "
                     "%d\t**********\n",
                     level, w));
      continue;
    }
    if (level <= -34) {
      want.push_back(
          StrPrintfC("*********    2      CalibrateBand: Desired power %.2f is below Pmin -34.00, setting atten to "
                     "65535\t**********\n",
                     level));
      continue;
    }
    if (level > -4)
      want.push_back(
          StrPrintfC("*********    2      CalibrateBand: Desired power %.2f is above Pmin_nosa -4.00, beginning loop "
                     "with no step attenuators\t**********\n",
                     level));
    else if (level > -24)
      want.push_back(
          StrPrintfC("*********    2      CalibrateBand: Desired power %.2f is above Pmin_sa1 -24.00, beginning loop "
                     "with first step attenuator\t**********\n",
                     level));
    else
      want.push_back(
          StrPrintfC("*********    2      CalibrateBand: Desired power %.2f is above Pmin -34.00, beginning loop with "
                     "both step attenuators\t**********\n",
                     level));
    want.push_back(StrPrintfC("*********    2     CalibrateBand: Setting atten for 0, %d to %d\t**********\n", s, w));
  }
  std::vector<std::string> got = lines_with(r.log, "CalibrateBand:");
  ASSERT_GE(got.size(), want.size());
  got.resize(want.size());
  EXPECT_EQ(got, want);
  EXPECT_EQ(count_of(r.log, "CalibrateBand: Frequency = "), 5);

  // The level loop's time, a blank line after it; log only.
  EXPECT_EQ(test_support::count(r.log, "Calibrate freq time = [0-9]+\\.[0-9]{3} min\n\n"), 5) << r.log;
  EXPECT_EQ(r.console.find("Calibrate freq time"), std::string::npos);
  EXPECT_EQ(r.console.find("Setting atten for"), std::string::npos);
  // The console forms of the traces above Pmin_nosa and Pmin_sa1 carry six decimals.
  EXPECT_NE(r.console.find("*********    2      CalibrateBand: Desired power 20.000000 is above Pmin_nosa -4.000000, beginning loop with no step attenuators\t**********\n"),
            std::string::npos);
  EXPECT_NE(r.console.find("*********    2      CalibrateBand: Desired power -4.000000 is above Pmin_sa1 -24.000000, beginning loop with first step attenuator\t**********\n"),
            std::string::npos);
  EXPECT_NE(r.console.find("*********    2      CalibrateBand: Desired power -24.00 is above Pmin -34.00, beginning loop with both step attenuators\t**********\n"),
            std::string::npos);
  // Levels above Pmax are not searched: the first search is the 20 dBm level.
  EXPECT_EQ(r.console.find(" *** TargetPower = "), r.console.find(" *** TargetPower = 20.00\n"));

  // Step attenuators: the references switch both in and out again; the 20 dB one goes in at
  // Pmin_nosa, the 10 dB one at Pmin_sa1, and neither comes out before the next frequency.
  std::vector<std::string> att, freq;
  std::vector<int> reg0;
  for (const std::string& w : r.sent) {
    if (w.rfind("w 7,", 0) == 0) att.push_back(w.substr(4, w.size() - 6));
    if (w.rfind("FREQ ", 0) == 0) freq.push_back(w);
    if (w.rfind("w 0,", 0) == 0) {
      int v = std::atoi(w.c_str() + 4);
      if (reg0.empty() || reg0.back() != v) reg0.push_back(v);
    }
  }
  // (Tuning with calibration mode off lets the unit's firmware set both in from its table.)
  std::vector<std::string> want_att;
  for (int i = 0; i < 5; ++i)
    for (const char* a : {"3", "3", "1", "0", "1", "3"}) want_att.push_back(a);
  EXPECT_EQ(att, want_att);
  EXPECT_EQ(freq, (std::vector<std::string>{"FREQ 1000.00MHz\r\n", "FREQ 1100.00MHz\r\n", "FREQ 1200.00MHz\r\n",
                                            "FREQ 1300.00MHz\r\n", "FREQ 1400.00MHz\r\n"}));
  // Register 0: remote, RF; 5 while tuning and 13 while measuring at each frequency; 7 for the
  // EEPROM words; 5 at the end.
  EXPECT_EQ(reg0, (std::vector<int>{4, 5, 13, 5, 13, 5, 13, 5, 13, 5, 13, 7, 5}));

  // The three levels at or below Pmin (-34 to -36 dBm) are named at each frequency.
  std::string levels_not_reached;
  for (int f = 1000; f <= 1400; f += 100)
    levels_not_reached +=
        StrPrintfC("CalibrateBand: band 0 at %d.00 MHz: 3 levels at or below Pmin -34.00 dBm not reached\n", f);
  EXPECT_EQ(new_status(),
            levels_not_reached + "Begin write to EEPROM for buffer 0....wait\nEnd write to EEPROM for buffer 0.\n");
  EXPECT_EQ(r.log.find("Begin write to EEPROM"), std::string::npos);
  EXPECT_TRUE(popups().empty());
}

// The measurement grid and the extra frequency after it.
TEST_F(BandCal, MeasuredFrequencies) {
  struct Case {
    const char* plan;
    std::vector<std::string> freqs;
  };
  const Case cases[] = {
      {"1\n0 0 1000 100 5 16 1000 100 5 0 899\n",
       {"FREQ 1000.00MHz\r\n", "FREQ 1100.00MHz\r\n", "FREQ 1200.00MHz\r\n", "FREQ 1300.00MHz\r\n", "FREQ 1400.00MHz\r\n"}},
      {"1\n0 0 1000 100 5 16 1000 100 5 1450 899\n",
       {"FREQ 1000.00MHz\r\n", "FREQ 1100.00MHz\r\n", "FREQ 1200.00MHz\r\n", "FREQ 1300.00MHz\r\n", "FREQ 1400.00MHz\r\n",
        "FREQ 1450.00MHz\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    begin(c.plan);
    Run r = calibrate_band();
    EXPECT_EQ(r.rc, 1);
    std::vector<std::string> freq;
    for (const std::string& w : r.sent)
      if (w.rfind("FREQ ", 0) == 0) freq.push_back(w);
    EXPECT_EQ(freq, c.freqs);
    EXPECT_EQ(count_of(r.log, "CalibrateBand: Frequency = "), static_cast<int>(c.freqs.size()));
    CloseSynth(&Synth[0]);
  }
}

// An extra frequency inside the grid is measured last, and the table is filled from the measured
// frequencies in rising order: each grid point at a measured frequency takes that frequency's
// words (the extra one's too), and no grid point above the extra frequency takes its words.
TEST_F(BandCal, ExtraFrequencyInsideTheGrid) {
  begin("1\n0 0 1000 50 9 16 1000 100 5 1250 899\n");
  fn = [](const Setting& s) { return model(s) - (s.f_mhz - 1000.0) / 100.0; };  // 1 dB less every 100 MHz
  Run r = calibrate_band();
  ASSERT_EQ(r.rc, 1);
  std::vector<std::string> freq;
  for (const std::string& w : r.sent)
    if (w.rfind("FREQ ", 0) == 0) freq.push_back(w);
  EXPECT_EQ(freq, (std::vector<std::string>{"FREQ 1000.00MHz\r\n", "FREQ 1100.00MHz\r\n", "FREQ 1200.00MHz\r\n",
                                            "FREQ 1300.00MHz\r\n", "FREQ 1400.00MHz\r\n", "FREQ 1250.00MHz\r\n"}));
  auto word_at = [&](int point, int level) {
    return static_cast<int>(unit->eeprom_word(static_cast<std::uint32_t>((16 + point) * 128 + 2 * level)));
  };
  // The words measured at a frequency.
  auto measured = [&](double f, int level) {
    for (int i = 0; i < 6; ++i)
      if (measfreqs[i] == f) return vva_meas[i][level];
    ADD_FAILURE() << f << " MHz was not measured";
    return -1;
  };
  int differ = 0;
  for (int s = 0; s < CAL_LEVELS; ++s) {
    SCOPED_TRACE(s);
    // Grid point p lies at 1000 + 50 p MHz.
    for (int p : {0, 2, 4, 5, 6, 8}) EXPECT_EQ(word_at(p, s), measured(1000.0 + 50.0 * p, s)) << "grid point " << p;
    if (word_at(5, s) != word_at(6, s)) ++differ;
  }
  EXPECT_GT(differ, 20) << "the words at 1250 and 1300 MHz must differ for the test to tell them apart";
  EXPECT_TRUE(popups().empty());
}

// A reading that fails among the references ends the band: its popup, RF off, -1, no table.
TEST_F(BandCal, FailedReadingEndsTheBand) {
  struct Case {
    int fail_at;
    const char* text;
    bool in_log;  // the references trace it to the log as well, the search to the console only
  };
  const Case cases[] = {
      {1, "LevelPowerSearch: Error measuring power\n", true},   // Pmin
      {2, "CalibrateBand: Error measuring power\n", true},      // Pmin_sa1
      {3, "CalibrateBand: Error measuring power\n", true},      // Pmin_nosa
      {4, "CalibrateBand: Error measuring power\n", true},      // Pmax
      {5, "LevelPowerSearch: Error measuring power\n", false},  // the first search
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_at);
    begin(kFiveFrequencies);
    meter->fail_from = c.fail_at;
    Run r = calibrate_band();
    EXPECT_EQ(r.rc, -1);
    auto shown = popups();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), std::string("Error: ") + c.text);
    EXPECT_EQ(r.log.find(c.text) != std::string::npos, c.in_log);
    EXPECT_NE(r.console.find(c.text), std::string::npos);
    EXPECT_EQ(unit->reg(0) & 1, 0);
    EXPECT_EQ(meter->readings(), c.fail_at);
    for (const std::string& w : r.sent) EXPECT_NE(w.rfind("w #h82", 0), 0u) << "no EEPROM word after a failure";
    EXPECT_EQ(new_status(), "");
    CloseSynth(&Synth[0]);
  }
}

// The stop button during the level loop: the band ends with 0 after the level it was searching,
// and no word reaches the EEPROM.
TEST_F(BandCal, StopDuringTheLevelLoop) {
  begin(kFiveFrequencies);
  fn = [](const Setting& s) {
    if (s.reading == 12) press(QuitCallbacks);
    return model(s);
  };
  Run r = calibrate_band();
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(meter->readings(), 12);
  EXPECT_EQ(count_of(r.log, "CalibrateBand: Frequency = "), 1);
  for (const std::string& w : r.sent) EXPECT_NE(w.rfind("w #h82", 0), 0u);
  EXPECT_EQ(new_status(), "");
  EXPECT_TRUE(popups().empty());
}

// A band whose measurement grid the tables cannot hold is refused before anything is sent (the
// band-plan reader refuses such plans; the band calibration must not index past its tables
// whatever it is given).
TEST_F(BandCal, MeasurementGridsTheTablesCannotHold) {
  struct Case {
    int points;
    double extra;
    int rc;
  };
  const Case cases[] = {{0, 0.0, -1}, {-3, 0.0, -1}, {31, 0.0, -1}, {30, 5000.0, -1}, {29, 1450.0, 1}, {0, 1450.0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.points << " + " << c.extra);
    begin("1\n0 0 1000 10 2 16 1000 10 1 0 899\n");
    caltable[0].meas_points = c.points;
    caltable[0].extra_freq = c.extra;
    Run r = calibrate_band();
    EXPECT_EQ(r.rc, c.rc);
    if (c.rc < 0) {
      EXPECT_EQ(popups(), (std::vector<std::string>{"Error: CalibrateBand: band 0 has no measurement frequencies within 1 to 30\n"}));
      EXPECT_TRUE(r.sent.empty());
    } else {
      EXPECT_EQ(count_of(r.log, "CalibrateBand: Frequency = "), std::max(c.points, 0) + 1);
      EXPECT_TRUE(popups().empty());
    }
    CloseSynth(&Synth[0]);
  }
}

// A level the search cannot reach ends the band at once with -1 after the search's status lines.
TEST_F(BandCal, UnreachableLevelEndsTheBand) {
  begin(kFiveFrequencies);
  // The VVA stops attenuating above code 8000: Pmin_nosa is 8.64 dBm, and 8 dBm needs more
  // power than the VVA gives with the 20 dB step attenuator in.
  fn = [](const Setting& s) { return model({std::min(s.code, 8000), s.bits, s.f_mhz, s.reading}); };
  Run r = calibrate_band();
  EXPECT_EQ(r.rc, -1);
  EXPECT_NE(new_status().find("LevelPowerSearch: Could not reach 8.000 (+/- 0.300) db in "), std::string::npos) << new_status();
  EXPECT_NE(new_status().find("LevelPowerSearch: Aborting calibration due to excessive error. \n\n"), std::string::npos);
  EXPECT_EQ(count_of(r.log, "CalibrateBand: Frequency = "), 1);
  EXPECT_EQ(r.log.find("Setting atten for 0, 19 "), std::string::npos);  // level 8 got no word
  EXPECT_NE(r.log.find("Setting atten for 0, 18 "), std::string::npos);
  for (const std::string& w : r.sent) EXPECT_NE(w.rfind("w #h82", 0), 0u);
  EXPECT_TRUE(popups().empty());
}

// Levels above Pmax take the unit's maximum power; where that lies below the verification's
// 0 dBm they are not reached, and each frequency's status line says so.
TEST_F(BandCal, LevelsAbovePmaxBelowTheVerificationsLevel) {
  struct Case {
    double pmax;
    const char* line;  // each frequency's status line after "band 0 at F MHz: "; empty: none
  };
  const Case cases[] = {
      {0.0, ""},
      {-0.5, "28 levels above Pmax -0.50 dBm not reached\n"},  // 27 to 0 dBm
      {-36.5, "no level could be levelled (Pmax -36.50 dBm, Pmin -90.50 dBm): 64 levels not reached\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pmax);
    begin(kFiveFrequencies);
    // The unit of the other cases, its output lowered: the references follow it, Pmin lies below
    // every level.
    fn = [&c](const Setting& s) { return model(s) - 20.0 + c.pmax; };
    Run r = calibrate_band();
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(popups().empty());
    std::string want;
    if (*c.line)
      for (int f = 1000; f <= 1400; f += 100) want += StrPrintfC("CalibrateBand: band 0 at %d.00 MHz: %s", f, c.line);
    EXPECT_EQ(new_status(), want + "Begin write to EEPROM for buffer 0....wait\nEnd write to EEPROM for buffer 0.\n");
    for (int s = 0; s < CAL_LEVELS && 27 - s > c.pmax; ++s) EXPECT_EQ(vva_meas[0][s], kMindac) << s;
    CloseSynth(&Synth[0]);
  }
}

// The waits of one frequency, as the band calibration mandates them (on the virtual clock):
// tuning pauses, the references' settling, the step-attenuator settling, the searches' pauses,
// and the ZorvaneR7650 link's own pauses (0.05 s after each register read, 0.1 s before each
// VVA write).
TEST_F(BandCal, WaitsOfOneFrequency) {
  begin("1\n0 0 1000 10 1 16 1000 10 1 0 899\n");
  platform::clock::reset_observations();
  Run r = calibrate_band();
  ASSERT_EQ(r.rc, 1);
  std::vector<double> want = {0.1, 0.1};       // tuning with calibration mode off, then on
  for (double w : {0.05, 0.05, 0.1, 0.6}) want.push_back(w);  // Pmin: two attenuators, VVA, settling
  for (double w : {0.05, 0.1, 0.6}) want.push_back(w);        // Pmin_sa1
  for (double w : {0.05, 0.1, 0.6}) want.push_back(w);        // Pmin_nosa
  for (double w : {0.1, 0.6}) want.push_back(w);              // Pmax
  for (int s = 7; s <= 60; ++s) {
    if (s == 31 || s == 51) {  // the 20 dB, then the 10 dB step attenuator goes in
      want.push_back(0.05);
      want.push_back(0.6);
    }
    want.push_back(0.1);  // calibration mode on
    for (int pass = 0; pass < (s == 7 ? 2 : 1); ++pass) {
      want.push_back(0.1);  // VVA write
      want.push_back(0.3);  // vva_delay
    }
    want.push_back(0.05);  // the code read back
  }
  EXPECT_EQ(platform::clock::waits(), want);
}
