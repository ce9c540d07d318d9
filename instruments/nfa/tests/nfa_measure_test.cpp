// Noise-figure frequencies, the frequency list read back, calibrations and measurements.
#include <cmath>
#include <cstdlib>

#include "faults.h"
#include "nfa_fixture.h"
#include "ui_testing.h"
#include "userint.h"

namespace {

// Reads platform::clock, whose waits the tests also record, so durations below are in that clock's
// seconds.
double elapsed() { return platform::clock::now(); }

// Returns the session's VISA time-out in milliseconds. If the attribute read fails, it returns 0
// because ms starts at 0.
ViUInt32 session_timeout(ViSession s) {
  ViUInt32 ms = 0;
  viGetAttribute(s, VI_ATTR_TMO_VALUE, &ms);
  return ms;
}

// The operator's Stop during a calibration, from a panel callback nested in its polling.
NFAInstrument* g_nfa = nullptr;
sim::nfa::NoiseFigureAnalyzer* g_analyzer = nullptr;
int g_result = 99;
int g_stop = 0;
bool g_stop_while_calibrating = false;

// Runs a one-average calibration from inside the button's commit event. Stop is pressed while this
// call is still polling, so StopCb runs nested within it.
int CalibrateCb(int panel, int, int event, void*, int, int) {
  if (event != EVENT_COMMIT) return 0;
  SetCtrlVal(panel, 1, "calibrating\n");
  g_result = CalibrateNFA(g_nfa, 1);
  return 0;
}

int StopCb(int, int, int event, void*, int, int) {
  if (event != EVENT_COMMIT) return 0;
  g_stop = 1;
  // Records whether the analyzer was still mid-calibration when Stop arrived, which proves the
  // press was nested.
  g_stop_while_calibrating = g_analyzer->calibrating();
  return 0;
}

}  // namespace

// Mode 1 takes start and stop, and mode 0 takes centre and span. Equal start and stop, or a zero
// span, become a fixed frequency. For example, centre 2000 with span 0 gives SENS:FREQ:FIX 2000
// MHZ. Mode 2 sends only SYST:ERR? and leaves the analyzer sweeping. Every accepted mode ends with
// the error query.
TEST_F(NfaTest, FrequencyModes) {
  struct Case {
    int mode, start, stop, points, centre, span;
    Commands sent;
    const char* analyzer_mode;
  };
  const Case cases[] = {
      {1, 10, 3000, 11, 0, 0,
       {"SENS:FREQ:MODE SWE", "SENS:FREQ:STAR 10 MHZ", "SENS:FREQ:STOP 3000 MHZ", "SENS:SWE:POIN 11", "SYST:ERR?"},
       "SWE"},
      {1, 1000, 1000, 11, 0, 0, {"SENS:FREQ:MODE FIX", "SENS:FREQ:FIX 1000 MHZ", "SYST:ERR?"}, "FIX"},
      {0, 0, 0, 21, 1500, 1000,
       {"SENS:FREQ:MODE SWE", "SENS:FREQ:CENT 1500 MHZ", "SENS:FREQ:SPAN 1000 MHZ", "SENS:SWE:POIN 21", "SYST:ERR?"},
       "SWE"},
      {0, 10, 20, 21, 2000, 0, {"SENS:FREQ:MODE FIX", "SENS:FREQ:FIX 2000 MHZ", "SYST:ERR?"}, "FIX"},
      {2, 10, 20, 21, 2000, 0, {"SYST:ERR?"}, "SWE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent[0] + " mode " + std::to_string(c.mode));
    SetUp();
    NFAInstrument nfa = identified("n8975a");
    EXPECT_EQ(SetFrequencyNFA(&nfa, c.mode, c.start, c.stop, c.points, c.centre, c.span), 0);
    EXPECT_EQ(sent(), c.sent);
    EXPECT_TRUE(rejected().empty());
    EXPECT_EQ(analyzer().settings().freq_mode, c.analyzer_mode);
  }
  NFAInstrument nfa = identified("n8975a");
  // Mode 3 is refused before anything is sent.
  EXPECT_EQ(SetFrequencyNFA(&nfa, 3, 10, 20, 11, 0, 0), -1);
  EXPECT_EQ(popup_text(), "Error / SetFrequencyNFA: unknown frequency mode.\n");
  EXPECT_TRUE(sent().empty());
}

TEST_F(NfaTest, FrequencyListsOf401Points) {
  NFAInstrument nfa = identified("n8975a");
  std::vector<double> freqs;
  for (int k = 0; k < 401; ++k) freqs.push_back(26500.0 - 10.25 * k);  // the widest items
  EXPECT_EQ(SetListFrequencyNFA(&nfa, 401, freqs.data()), 0);
  EXPECT_TRUE(popups().empty()) << popup_text();
  const Commands s = sent();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0], ":SENS:FREQ:MODE LIST");
  const std::string& list = s[1];
  EXPECT_GT(list.size(), 6432u);
  EXPECT_EQ(list.rfind(":SENS:FREQ:LIST:DATA 26500000000.000000,26489750000.000000,", 0), 0u);
  EXPECT_EQ(list.substr(list.size() - 19), ",22400000000.000000");
  EXPECT_EQ(platform::clock::waits(), std::vector<double>{0.1});
  std::vector<double> hz;
  for (double f : freqs) hz.push_back(f * 1e6);
  EXPECT_EQ(analyzer().settings().list_hz, hz);
  EXPECT_TRUE(rejected().empty());

  // 402 points are too many; the range's ends belong to it.
  forget();
  freqs.push_back(1000.0);
  EXPECT_EQ(SetListFrequencyNFA(&nfa, 402, freqs.data()), -1);
  EXPECT_EQ(popup_text(), "Error / SetListFrequencyNFA: frequency list must be between 2 and 401 points\n");
  EXPECT_EQ(sent(), Commands{":SENS:FREQ:MODE LIST"});
  forget();
  double ends[] = {10.0, 26500.0};
  EXPECT_EQ(SetListFrequencyNFA(&nfa, 2, ends), 0);
  EXPECT_EQ(sent().back(), ":SENS:FREQ:LIST:DATA 10000000.000000,26500000000.000000");
}

// The n8975a range is 10 to 26500 MHz, so 5 and 30000 each get a warning and are dropped. Only
// 1000 remains, which is below the two-point minimum, so the call fails after LIST mode has been
// sent.
TEST_F(NfaTest, FrequenciesOutsideTheRangeAreLeftOutOfTheList) {
  NFAInstrument nfa = identified("n8975a");
  double freqs[] = {5.0, 1000.0, 30000.0};
  EXPECT_EQ(SetListFrequencyNFA(&nfa, 3, freqs), -1);
  ASSERT_EQ(popups().size(), 3u);
  EXPECT_EQ(popup_text(0),
            "Warning / SetListFrequencyNFA: Frequency = '5.0000' out of NFA range, omitting from freqlist\n");
  EXPECT_EQ(popup_text(1),
            "Warning / SetListFrequencyNFA: Frequency = '30000.0000' out of NFA range, omitting from freqlist\n");
  EXPECT_EQ(popup_text(2), "Error / SetListFrequencyNFA: frequency list must be between 2 and 401 points\n");
  EXPECT_EQ(sent(), Commands{":SENS:FREQ:MODE LIST"});  // the analyzer stays in list mode
  EXPECT_EQ(analyzer().settings().freq_mode, "LIST");

  // One frequency: the fixed-frequency commands, without the range check.
  forget();
  // fmax is lowered to 100 to show that a one-item list skips the range check. 1000.5 MHz is still
  // set as a fixed frequency.
  nfa.fmax = 100.0;
  double one[] = {1000.5};
  EXPECT_EQ(SetListFrequencyNFA(&nfa, 1, one), 0);
  EXPECT_EQ(sent(), (Commands{"SENS:FREQ:MODE FIX", "SENS:FREQ:FIX 1000.500000 MHZ"}));
  EXPECT_EQ(platform::clock::waits(), std::vector<double>{0.1});
  EXPECT_TRUE(popups().empty());
  EXPECT_DOUBLE_EQ(analyzer().settings().fixed_hz, 1000.5e6);
}

TEST_F(NfaTest, TheFrequencyListReadBack) {
  NFAInstrument nfa = identified("n8975a");
  // The sweep runs from 10 to 3000 MHz over 11 points, so the read-back step is (3000 - 10) / 10 =
  // 299 MHz.
  ASSERT_EQ(SetFrequencyNFA(&nfa, 1, 10, 3000, 11, 0, 0), 0);
  int count = 0;
  // The pointer form returns a malloc'd array that the caller releases with std::free, and sets
  // the count.
  double* mhz = GetFrequencyListNFA(&nfa, &count);
  ASSERT_NE(mhz, nullptr);
  ASSERT_EQ(count, 11);
  for (int k = 0; k < 11; ++k) EXPECT_NEAR(mhz[k], 10.0 + 299.0 * k, 1e-9) << k;
  std::free(mhz);

  std::vector<double> v;
  double list[] = {100.0, 2000.5, 300.0};
  ASSERT_EQ(SetListFrequencyNFA(&nfa, 3, list), 0);
  ASSERT_EQ(GetFrequencyListNFA(&nfa, v), 0);
  EXPECT_EQ(v, (std::vector<double>{100.0, 2000.5, 300.0}));
  ASSERT_EQ(SetSingleFrequencyNFA(&nfa, 1234.5), 0);
  ASSERT_EQ(GetFrequencyListNFA(&nfa, v), 0);
  EXPECT_EQ(v, std::vector<double>{1234.5});
  EXPECT_TRUE(popups().empty()) << popup_text();

  // With the bus off, the pointer form still returns a one-element array holding 0.0.
  gGpib = 0;
  mhz = GetFrequencyListNFA(&nfa, &count);
  ASSERT_NE(mhz, nullptr);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(mhz[0], 0.0);
  std::free(mhz);
}

TEST_F(NfaTest, FrequencyListRepliesTheDriverCannotUse) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> replies;
    std::vector<double> mhz;  // empty: no list
    bool popup;
  };
  // A sweep of one point reads back as its start alone. A list longer than its count is cut to the
  // count. A short list, a bad number, a count of zero, a negative or huge count, an unknown mode,
  // or a non-numeric fixed frequency each give no list and the frequency-list popup. A silent
  // analyzer gives nullptr quietly.
  const Case cases[] = {
      {"one swept point: the start", {{"SENS:FREQ:MODE?", "SWE"}, {"SENS:SWE:POIN?", "+1"},
        {"SENS:FREQ:STAR?", "+1.0E+08"}, {"SENS:FREQ:STOP?", "+2.0E+08"}}, {100.0}, false},
      {"a list shorter than its count", {{"SENS:FREQ:MODE?", "LIST"}, {"SENSe:FREQuency:LIST:COUNt?", "+3"},
        {"SENS:FREQ:LIST:DATA?", "+1.0E+08,+2.0E+08"}}, {}, true},
      {"a list longer than its count", {{"SENS:FREQ:MODE?", "LIST"}, {"SENSe:FREQuency:LIST:COUNt?", "+2"},
        {"SENS:FREQ:LIST:DATA?", "+1.0E+08,+2.0E+08,+3.0E+08"}}, {100.0, 200.0}, false},
      {"a value that is no number", {{"SENS:FREQ:MODE?", "LIST"}, {"SENSe:FREQuency:LIST:COUNt?", "+2"},
        {"SENS:FREQ:LIST:DATA?", "+1.0E+08,abc"}}, {}, true},
      {"no points", {{"SENS:FREQ:MODE?", "SWE"}, {"SENS:SWE:POIN?", "0"}}, {}, true},
      {"a negative count", {{"SENS:FREQ:MODE?", "LIST"}, {"SENSe:FREQuency:LIST:COUNt?", "-4"}}, {}, true},
      {"more points than an analyzer has", {{"SENS:FREQ:MODE?", "SWE"}, {"SENS:SWE:POIN?", "2147483647"}}, {}, true},
      {"an unknown mode", {{"SENS:FREQ:MODE?", "CW"}}, {}, true},
      {"a fixed frequency without a number", {{"SENS:FREQ:MODE?", "FIX"}, {"SENS:FREQ:FIX?", "high"}}, {}, true},
      {"a silent analyzer", {}, {}, false},
      {"silent after the mode", {{"SENS:FREQ:MODE?", "SWE"}}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    scripted(c.replies);
    NFAInstrument nfa = open(897);
    // The count starts at -7, and rows expecting no list never check it.
    int count = -7;
    double* mhz = GetFrequencyListNFA(&nfa, &count);
    if (c.mhz.empty()) {
      EXPECT_EQ(mhz, nullptr);
    } else {
      ASSERT_NE(mhz, nullptr);
      ASSERT_EQ(count, static_cast<int>(c.mhz.size()));
      EXPECT_EQ(std::vector<double>(mhz, mhz + count), c.mhz);
    }
    std::free(mhz);
    if (c.popup) {
      EXPECT_EQ(popup_text(), "Error / Cannot get frequency list from Noise Figure Analyzer.\n");
    } else {
      EXPECT_TRUE(popups().empty()) << popup_text();
    }
  }
}

TEST_F(NfaTest, CalibrationPollsUntilTheAnalyzerIsDone) {
  // The simulated calibration lasts 30 s. The bounds allow the 30 s, a final 1.0 s wait, and at
  // most one 0.2 s poll period beyond, giving 31 to 31.2 s.
  NFAInstrument nfa = identified("n8975a?cal_s=30");
  const std::string enr = write_file("s.enr", "10 15.6\n26500 14.9\n");
  ASSERT_EQ(LoadEnrFileNFA(&nfa, enr.c_str()), 0);
  forget();
  const double t0 = elapsed();
  EXPECT_EQ(CalibrateNFA(&nfa, 4), 0);
  const double took = elapsed() - t0;
  EXPECT_GE(took, 30.0 + 1.0);
  EXPECT_LE(took, 30.2 + 1.0 + 1e-6);
  const std::vector<sim::Exchange> ex = exchanges();
  ASSERT_GT(ex.size(), 4u);
  // The order is the average count, the standard acquisition, enabling operation-status bit 128,
  // and then condition polls.
  EXPECT_EQ(ex[0].sent, "SENS:AVER:COUN 4");
  EXPECT_EQ(ex[1].sent, "SENS:CORR:COLL:ACQ STAN");
  EXPECT_EQ(ex[2].sent, "STAT:OPER:ENAB 128");
  for (std::size_t k = 3; k < ex.size(); ++k) {
    EXPECT_EQ(ex[k].sent, "STAT:OPER:COND?");
    // The analyzer measures (16) throughout; the poll ends on the first reply without 128.
    EXPECT_EQ(ex[k].reply, k + 1 < ex.size() ? "144" : "16") << k;
  }
  std::vector<double> waits = platform::clock::waits();
  // Each poll is followed by a 0.2 s pause, and a last 1.0 s wait comes after the poll loop ends.
  EXPECT_EQ(waits.back(), 1.0);
  waits.pop_back();
  EXPECT_EQ(waits, std::vector<double>(ex.size() - 3, 0.2));
  EXPECT_TRUE(analyzer().settings().calibrated);
  EXPECT_TRUE(popups().empty());
  EXPECT_EQ(platform::ui::testing::panel_count(), 0);  // the wait box is gone

  // A condition of 0 ends the loop on its first pass.
  SetUp();
  // "+0" has bit 128 clear, so the first poll ends the loop: one 0.2 s pause, then the 1.0 s wait.
  scripted({{"STAT:OPER:COND?", "+0"}});
  NFAInstrument s = open(897);
  EXPECT_EQ(CalibrateNFA(&s, 1), 0);
  EXPECT_EQ(platform::clock::waits(), (std::vector<double>{0.2, 1.0}));
}

TEST_F(NfaTest, ACalibrationThatNeverEndsIsAbandonedAt200Seconds) {
  // An analyzer that never finishes, and one that stops answering (nullptr).
  for (const char* target : {"n8975a?calibration=never", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(target ? target : "silent");
    SetUp();
    NFAInstrument nfa{};
    if (target) {
      nfa = identified(target);
      const std::string enr = write_file("s.enr", "10 15.6\n");
      ASSERT_EQ(LoadEnrFileNFA(&nfa, enr.c_str()), 0);
      forget();
    } else {
      scripted({});
      nfa = open(897);
    }
    const double t0 = elapsed();
    EXPECT_EQ(CalibrateNFA(&nfa, 1), -1);
    const double took = elapsed() - t0;
    EXPECT_GT(took, 200.0);
    // Silent, a poll past the first is a write that first waits the 10 s time-out for the reply
    // the poll before gave up on, and a read that times out.
    EXPECT_LT(took, target ? 200.4 : 221.0);
    EXPECT_EQ(popup_text(), "Error / CalibrateNFA: NFA has timed out");
    EXPECT_EQ(popups().size(), 1u);
    EXPECT_EQ(platform::ui::testing::panel_count(), 0);
  }
}

TEST_F(NfaTest, AStopPressedDuringTheCalibrationRunsNested) {
  g_nfa = nullptr;
  NFAInstrument nfa = identified("n8975a?cal_s=20");
  const std::string enr = write_file("s.enr", "10 15.6\n");
  ASSERT_EQ(LoadEnrFileNFA(&nfa, enr.c_str()), 0);
  g_nfa = &nfa;
  g_analyzer = &analyzer();
  g_result = 99;
  g_stop = 0;
  g_stop_while_calibrating = false;
  platform::ui::register_callback("CalibrateCb", CalibrateCb);
  platform::ui::register_callback("StopCb", StopCb);
  const std::string uir = write_file("cal.uir", R"({"panels": [
    {"name": "MAIN", "title": "NF test", "controls": [
      {"id": 1, "kind": "textbox", "label": "Status"},
      {"id": 2, "kind": "button", "label": "Calibrate", "callback": "CalibrateCb"},
      {"id": 3, "kind": "button", "label": "Stop", "callback": "StopCb"}
    ]}]})");
  // The script presses Calibrate, waits until the simulated analyzer reports calibrating, and then
  // presses Stop. The calibration still returns 0 once its polling completes.
  platform::ui::testing::reset("press CalibrateCb\nwhen calibrating\npress StopCb\n");
  ASSERT_GT(LoadPanel(0, uir.c_str(), 1), 0);
  RunUserInterface();
  EXPECT_EQ(g_result, 0);
  EXPECT_EQ(g_stop, 1);
  EXPECT_TRUE(g_stop_while_calibrating);
  g_nfa = nullptr;
  // A reset with no script clears the UI script so later tests start without queued presses.
  platform::ui::testing::reset();
}

TEST_F(NfaTest, CalibrationOnTheBusTimeOut) {
  NFAInstrument nfa = identified("n8975a?cal_s=30");
  const std::string enr = write_file("s.enr", "10 15.6\n");
  ASSERT_EQ(LoadEnrFileNFA(&nfa, enr.c_str()), 0);
  forget();
  // This form sends the acquisition followed by *OPC?, whose reply ends the wait; there is no
  // status-bit polling.
  EXPECT_EQ(CalibrateIbtmoNfaNFA(&nfa, 60000), 0);
  EXPECT_EQ(sent(), (Commands{"SENS:CORR:COLL:ACQ STAN", "*OPC?"}));
  EXPECT_TRUE(analyzer().settings().calibrated);
  EXPECT_EQ(session_timeout(nfa.handle), 10000000u);  // the calibration's long time-out stays
  EXPECT_EQ(platform::ui::testing::panel_count(), 0);

  // A calibration that outlasts the time-out: -1, the session left at the calibration's
  // time-out, and the wait box gone.
  analyzer().set_calibration(0, true);
  const double t0 = elapsed();
  EXPECT_EQ(CalibrateIbtmoNfaNFA(&nfa, 60000), -1);
  EXPECT_NEAR(elapsed() - t0, 60.0, 1e-6);
  EXPECT_EQ(session_timeout(nfa.handle), 60000u);
  EXPECT_EQ(platform::ui::testing::panel_count(), 0);
}

TEST_F(NfaTest, CorrectedNoiseFigureAndGain) {
  // The device's noise figure is 2 + 0.1 per GHz and its gain is 20 - 0.5 per GHz. The sweep from
  // 1000 to 11000 MHz over 11 points covers 1 to 11 GHz.
  NFAInstrument nfa = identified("n8975a?dut_nf=2&dut_nf_slope=0.1&dut_gain=20&dut_gain_slope=-0.5&cal_s=1");
  const std::string enr = write_file("s.enr", "10 15.6\n26500 14.9\n");
  ASSERT_EQ(LoadEnrFileNFA(&nfa, enr.c_str()), 0);
  ASSERT_EQ(SetFrequencyNFA(&nfa, 1, 1000, 11000, 11, 0, 0), 0);
  // Uncalibrated, the analyzer's own noise is in the result.
  double gain[11] = {}, nf[11] = {};
  ASSERT_EQ(GetCorrNoisGainNFA(&nfa, gain, nf, 11), 0);
  // Before calibration, nf[0] at 1 GHz must exceed the device's own 2.1 dB by more than 0.01,
  // because the analyzer's noise is included.
  EXPECT_GT(nf[0], 2.1 + 0.01);
  ASSERT_EQ(CalibrateNFA(&nfa, 1), 0);
  forget();
  ASSERT_EQ(GetCorrNoisGainNFA(&nfa, gain, nf, 11), 0);
  // For more than one point, the array fetches follow a single sweep started with INIT:IMM and
  // synchronised with *OPC?.
  EXPECT_EQ(sent(), (Commands{"INIT:IMM;*OPC?", "FETC:ARR:DATA:CORR:NFIG?", "FETC:ARR:DATA:CORR:GAIN?"}));
  for (int k = 0; k < 11; ++k) {
    const double ghz = 1.0 + k;
    EXPECT_NEAR(nf[k], 2.0 + 0.1 * ghz, 1e-9) << k;
    EXPECT_NEAR(gain[k], 20.0 - 0.5 * ghz, 1e-9) << k;
  }
  // One point: the scalar results.
  ASSERT_EQ(SetSingleFrequencyNFA(&nfa, 5000.0), 0);
  forget();
  double g = 0, n = 0;
  ASSERT_EQ(GetCorrNoisGainNFA(&nfa, &g, &n, 1), 0);
  EXPECT_EQ(sent(), (Commands{"INIT:IMM;*OPC?", "FETC:SCAL:DATA:CORR:NFIG?", "FETC:SCAL:DATA:CORR:GAIN?"}));
  // At 5 GHz: 2 + 0.1 * 5 = 2.5 dB noise figure and 20 - 0.5 * 5 = 17.5 dB gain, read through the
  // scalar fetches.
  EXPECT_NEAR(n, 2.5, 1e-9);
  EXPECT_NEAR(g, 17.5, 1e-9);
  EXPECT_TRUE(rejected().empty());
}

TEST_F(NfaTest, MeasuredValuesBeyond100DbAreMarked) {
  struct Case {
    const char* nf;
    const char* gain;
    double nf_stored, gain_stored;
  };
  // Any value whose magnitude exceeds 100 dB is stored as -99, while exactly 100 and -100 pass.
  // For example, 100.0001 becomes -99. This applies to noise figure and gain alike, and for arrays
  // only to the items beyond the limit.
  const Case cases[] = {
      {"150.0", "20.0", -99.0, 20.0},
      {"100.0", "-100.0", 100.0, -100.0},
      {"+1.000001E+02", "-100.5", -99.0, -99.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nf);
    SetUp();
    scripted({{"INIT:IMM;*OPC?", "1"}, {"FETC:SCAL:DATA:CORR:NFIG?", c.nf}, {"FETC:SCAL:DATA:CORR:GAIN?", c.gain},
              {"FETC:ARR:DATA:CORR:NFIG?", std::string(c.nf) + ",1.0"},
              {"FETC:ARR:DATA:CORR:GAIN?", std::string(c.gain) + ",2.0"}});
    NFAInstrument nfa = open(897);
    double g = 0, n = 0;
    ASSERT_EQ(GetCorrNoisGainNFA(&nfa, &g, &n, 1), 0);
    EXPECT_EQ(n, c.nf_stored);
    EXPECT_EQ(g, c.gain_stored);
    double ga[2] = {}, na[2] = {};
    ASSERT_EQ(GetCorrNoisGainNFA(&nfa, ga, na, 2), 0);
    EXPECT_EQ(na[0], c.nf_stored);
    EXPECT_EQ(ga[0], c.gain_stored);
    EXPECT_EQ(na[1], 1.0);
    EXPECT_EQ(ga[1], 2.0);
  }
}

TEST_F(NfaTest, MeasurementRepliesTheDriverCannotUse) {
  struct Case {
    const char* what;
    int points;
    std::map<std::string, std::string> replies;
    const char* popup;  // nullptr: a failed read, no popup
  };
  // When fetched data cannot be used, a popup quotes the reply. When the sweep or a fetch gets no
  // reply, the result is -1 without a popup.
  const Case cases[] = {
      {"fewer values than points", 3,
       {{"INIT:IMM;*OPC?", "1"}, {"FETC:ARR:DATA:CORR:NFIG?", "1.0,2.0"}},
       "GetCorrNoiseGainNFA: unexpected measurement reply from NFA '1.0,2.0'\n"},
      {"no number", 1, {{"INIT:IMM;*OPC?", "1"}, {"FETC:SCAL:DATA:CORR:NFIG?", "stale"}},
       "GetCorrNoiseGainNFA: unexpected measurement reply from NFA 'stale'\n"},
      {"a sweep that never ends", 2, {}, nullptr},
      {"no data", 2, {{"INIT:IMM;*OPC?", "1"}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    scripted(c.replies);
    NFAInstrument nfa = open(897);
    double gain[3] = {7, 7, 7}, nf[3] = {7, 7, 7};
    EXPECT_EQ(GetCorrNoisGainNFA(&nfa, gain, nf, c.points), -1);
    EXPECT_EQ(nf[0], 7.0);  // nothing stored from a reply that was not used
    if (c.popup) {
      EXPECT_EQ(popup_text(), std::string("Error / ") + c.popup);
    } else {
      EXPECT_TRUE(popups().empty()) << popup_text();
    }
  }
  // No points to fetch: refused before the sweep.
  SetUp();
  NFAInstrument nfa = identified("n8975a");
  double x = 0;
  // A zero point count is refused before the sweep is triggered, so nothing is sent.
  EXPECT_EQ(GetCorrNoisGainNFA(&nfa, &x, &x, 0), -1);
  EXPECT_EQ(popup_text(), "Error / GetCorrNoiseGainNFA: number of points must be at least 1 '0'\n");
  EXPECT_TRUE(sent().empty());
}

TEST_F(NfaTest, TheLongWaitPollsTheMeasuringBit) {
  // Three averaged sweeps of 2 s each make the 6 s measurement. The bounds allow up to 0.1 s
  // beyond that for the final poll pause.
  NFAInstrument nfa = identified("n8975a?sweep_s=2&cal_s=1");
  const std::string enr = write_file("s.enr", "10 15.6\n");
  ASSERT_EQ(LoadEnrFileNFA(&nfa, enr.c_str()), 0);
  ASSERT_EQ(SetSingleFrequencyNFA(&nfa, 1000.0), 0);
  ASSERT_EQ(SetAveragingNFA(&nfa, 3, 1, 1), 0);  // three sweeps a measurement
  forget();
  const double t0 = elapsed();
  double g = 0, n = 0;
  EXPECT_EQ(GetCorrNoisGainNFALongWait(&nfa, &g, &n, 1), 0);
  const double took = elapsed() - t0;
  EXPECT_GE(took, 6.0);
  EXPECT_LE(took, 6.1);
  const Commands s = sent();
  ASSERT_GT(s.size(), 8u);
  EXPECT_EQ(Commands(s.begin(), s.begin() + 6),
            (Commands{"INIT:CONT OFF;", "ABOR", "INIT:IMM;", "STAT:OPER:ENAB 16;", "INIT:CONT OFF;", "STAT:OPER:COND?;"}));
  EXPECT_EQ(Commands(s.end() - 2, s.end()), (Commands{"FETC:SCAL:DATA:CORR:NFIG?", "FETC:SCAL:DATA:CORR:GAIN?"}));
  // A short pause between the polls.
  const std::vector<double> waits = platform::clock::waits();
  EXPECT_EQ(waits.front(), 0.05);
  EXPECT_EQ(waits.size(), s.size() - 7);  // the settling pause and one a poll but the last
  EXPECT_NEAR(n, analyzer().corrected_nf_db(1000e6), 1e-9);
  // The session time-out is 10000 ms after the measurement.
  EXPECT_EQ(session_timeout(nfa.handle), 10000u);

  // A measurement that never ends: given up at 300 s.
  SetUp();
  // A sweep that never ends is abandoned after just over 300 s with its own timed-out popup.
  NFAInstrument never = identified("n8975a?sweep=never");
  const double t1 = elapsed();
  EXPECT_EQ(GetCorrNoisGainNFALongWait(&never, &g, &n, 1), -1);
  EXPECT_GT(elapsed() - t1, 300.0);
  EXPECT_LT(elapsed() - t1, 300.2);
  EXPECT_EQ(popup_text(), "Error / GetCorrNoiseGainNFALongWait: NFA measurement has timed out\n");

  // The bus off: nothing.
  forget();
  gGpib = 0;
  // With the bus off, the long wait returns 0 and sends nothing.
  EXPECT_EQ(GetCorrNoisGainNFALongWait(&never, &g, &n, 1), 0);
  EXPECT_TRUE(sent().empty());
}
