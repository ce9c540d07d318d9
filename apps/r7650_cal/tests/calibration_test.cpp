// Calibration runs on the simulated station as an operator drives them: the operator-action
// script presses the buttons; what the program shows, what the unit's EEPROM holds afterwards.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <csignal>

#include "cal_bench.h"

using namespace calbench;

namespace {

// Where in the output each text first appears (npos when it does not), for order checks.
std::size_t at(const std::string& out, const std::string& text) { return out.find(text); }

class Calibration : public Station {
 protected:
  std::string run_script(const std::string& script, const std::string& plan = kTwoBandPlan,
                         const sim::station::Config& bench = {}) {
    Start s;
    s.script = script;
    s.plan = plan;
    s.bench = bench;
    start(s);
    if (HasFatalFailure()) return "";
    return run();
  }
};

sim::station::Config r7650_options(const std::string& options) {
  sim::station::Config c;
  c.r7650_options = options;
  return c;
}

}  // namespace

// The default station and the shipped band plan: every band calibrated, the words of the
// searched levels give their powers on the unit, and the unit passes its verification.
TEST_F(Calibration, DefaultBenchCalibratesEveryBand) {
  Start s;
  s.script = "press CalibrateSynth\n";
  start(s);
  std::string out = run();
  ASSERT_EQ(calbands, 13);
  for (int b = 0; b < calbands; ++b) {
    EXPECT_NE(at(out, StrPrintfC("Calibrating band %d ...\n", b)), std::string::npos) << b;
    EXPECT_NE(at(out, StrPrintfC("End write to EEPROM for buffer %d.\n", b)), std::string::npos) << b;
    EXPECT_NE(at(out, StrPrintfC("Band %d passed verification\n", b)), std::string::npos) << b;
  }
  EXPECT_LT(at(out, "Calibration Complete\n"), at(out, "Band 0 passed verification\n"));
  EXPECT_NE(at(out, "popup: Verification: R7650 passed verification\n"), std::string::npos) << out;
  EXPECT_EQ(at(out, "popup: Error"), std::string::npos) << out;
  EXPECT_EQ(verify_count, 1);

  // At each measured frequency the EEPROM row holds the measured words: those of the searched
  // levels (neither mindac nor 0xFFFF) must give their level's power on the unit.
  int checked_words = 0;
  for (int b = 0; b < calbands; ++b) {
    const CalParmRow& row = caltable[b];
    int n = r7650::band_frequencies(b);
    ASSERT_GT(n, 0);
    for (int i = 0; i < n; ++i) {
      const double f = measfreqs[i];
      const double p = (f - row.eeprom_start_freq) / row.eeprom_step_freq;
      if (p != std::floor(p) || p < 0 || p >= row.eeprom_points) continue;
      const int r = row.eeprom_row + static_cast<int>(p);
      for (int level = 0; level < CAL_LEVELS; ++level) {
        const std::uint16_t word = unit->eeprom_word(static_cast<std::uint32_t>(r * 128 + 2 * level));
        if (word == 0xFFFF || word == row.mindac) continue;
        const int bits = ((word & 0x8000) ? 1 : 0) | ((word & 0x4000) ? 2 : 0);
        const double power = unit->model().output_dbm(f, word & 0x3FFF, bits);
        ASSERT_NEAR(power, 27.0 - level, 0.3) << "band " << b << " at " << f << " MHz, level " << level;
        ++checked_words;
      }
    }
  }
  EXPECT_GT(checked_words, 200 * 40);  // most of the 13 bands' measured frequencies lie on their grid
  // After the calibration the register is cleared; the verification leaves the unit in user mode.
  EXPECT_EQ(unit->reg(0) & 8, 0);
}

// A unit that cannot hold its calibration: the failed bands are offered, recalibrated on the
// operator's word, and the second failure is reported twice.
TEST_F(Calibration, UnitThatCannotHoldACalibration) {
  std::string out = run_script("press CalibrateSynth\npress Ok_to_recal\n", kTwoBandPlan,
                               r7650_options("cannot_hold_calibration=1"));
  const std::size_t offer = at(out, "popup: Verification: panel [x] Calband 0 [x] Calband 1\n");
  ASSERT_NE(offer, std::string::npos) << out;
  EXPECT_LT(at(out, "Band 1 failed verification freq = "), offer);
  const std::size_t again = out.find("Calibrating band 0 ...\n", offer);
  ASSERT_NE(again, std::string::npos) << out;
  EXPECT_NE(out.find("Calibrating band 1 ...\n", again), std::string::npos);
  const std::size_t fail = out.find("popup: Verification: R7650 Verify Fail: Unit unable to hold a calibration\n", again);
  ASSERT_NE(fail, std::string::npos) << out;
  EXPECT_NE(out.find("popup: Error: Calibrate:Error during Verify Selected Bands.\n", fail), std::string::npos) << out;
  EXPECT_EQ(count_of(out, "Calibration Complete\n"), 2);
  EXPECT_EQ(count_of(out, "R7650 passed verification"), 0);
  EXPECT_EQ(verify_count, 0);
}

// A unit whose output moves once after its first calibration: the recalibration mends it.
TEST_F(Calibration, RecalibrationMendsAUnitThatDriftedOnce) {
  std::string out = run_script("press CalibrateSynth\npress Ok_to_recal\n", kTwoBandPlan, r7650_options("drift=once"));
  const std::size_t offer = at(out, "popup: Verification: panel");
  ASSERT_NE(offer, std::string::npos) << out;
  EXPECT_NE(out.find("popup: Verification: R7650 passed verification\n", offer), std::string::npos) << out;
  EXPECT_EQ(at(out, "popup: Error"), std::string::npos) << out;
}

// The operator may change the checks before recalibrating: only the checked bands are done.
TEST_F(Calibration, RecalibrationOfTheBandsLeftChecked) {
  std::string out = run_script("press CalibrateSynth\ncheck 3 2 1 off\npress Ok_to_recal\n", kTwoBandPlan,
                               r7650_options("cannot_hold_calibration=1"));
  const std::size_t offer = at(out, "popup: Verification: panel");
  ASSERT_NE(offer, std::string::npos) << out;
  EXPECT_NE(out.find("Calibrating band 0 ...\n", offer), std::string::npos) << out;
  EXPECT_EQ(out.find("Calibrating band 1 ...\n", offer), std::string::npos) << out;
  // The second verification still measures both bands.
  EXPECT_NE(out.find("Band 1 failed verification", offer), std::string::npos) << out;
}

// Closing the offer without recalibrating leaves the failed bands checked and calibrates nothing.
TEST_F(Calibration, DecliningTheRecalibration) {
  std::string out = run_script("press CalibrateSynth\npress HideVerPanel\n", kTwoBandPlan,
                               r7650_options("cannot_hold_calibration=1"));
  EXPECT_EQ(count_of(out, "Calibrating band 0 ...\n"), 1) << out;
  EXPECT_EQ(count_of(out, "Calibration Complete\n"), 1);
  EXPECT_TRUE(checked(0));
  EXPECT_TRUE(checked(1));
  EXPECT_FALSE(platform::ui::testing::visible(verhandle));
  EXPECT_EQ(verify_count, 1);
}

// The stop button during a band's measurement: "Calibration Aborted", no further band, no table
// for the stopped band and no verification.
TEST_F(Calibration, StopDuringABand) {
  std::string out = run_script("press CalibrateSynth\nwhen Calibrating band 1 ...\npress QuitCallbacks\n");
  const std::size_t band1 = at(out, "Calibrating band 1 ...\n");
  ASSERT_NE(band1, std::string::npos) << out;
  EXPECT_NE(out.find("Calibration Aborted\n", band1), std::string::npos) << out;
  EXPECT_NE(at(out, "End write to EEPROM for buffer 0.\n"), std::string::npos);
  EXPECT_EQ(at(out, "Begin write to EEPROM for buffer 1"), std::string::npos);
  EXPECT_EQ(at(out, "Calibration Complete"), std::string::npos);
  EXPECT_EQ(at(out, "verification"), std::string::npos);
  EXPECT_EQ(at(out, "popup: Verification"), std::string::npos);
  // Band 1's rows (from row 90) are still erased.
  EXPECT_EQ(unit->eeprom_word(90 * 128), 0xFFFF);
  EXPECT_NE(unit->eeprom_word(16 * 128), 0xFFFF);
}

// The stop button while the EEPROM words are written: the table is left written in part.
TEST_F(Calibration, StopDuringTheEepromWriting) {
  std::string out = run_script("press CalibrateSynth\nwhen Begin write to EEPROM for buffer 0\npress QuitCallbacks\n");
  EXPECT_NE(at(out, "Calibration Aborted\n"), std::string::npos) << out;
  EXPECT_EQ(at(out, "End write to EEPROM for buffer 0."), std::string::npos) << out;
  EXPECT_EQ(at(out, "Calibrating band 1"), std::string::npos);
  EXPECT_EQ(unit->eeprom_word(16 * 128), 7792);             // the first word, mindac, is written
  EXPECT_EQ(unit->eeprom_word((16 + 23) * 128), 0xFFFF);    // the last row is not
  EXPECT_FALSE(platform::ui::testing::visible(verhandle));
}

// A meter that stops answering during the level searches ends the band: the search's popup, RF
// off, the run's own popup; the band's table is not written.
TEST_F(Calibration, MeterThatStopsAnsweringMidRun) {
  sim::station::Config bench;
  bench.meter_fault = "silent";
  bench.meter_fault_after = 60;
  std::string out = run_script("set 1 9 on\npress CalibrateSynth\n", kTwoBandPlan, bench);
  const std::size_t lost = at(out, "popup: Error: LevelPowerSearch: Error measuring power\\n\n");
  ASSERT_NE(lost, std::string::npos) << out;
  EXPECT_NE(out.find("popup: Error: Calibrate: could not complete calibration\n", lost), std::string::npos) << out;
  EXPECT_EQ(at(out, "Begin write to EEPROM"), std::string::npos);
  EXPECT_EQ(at(out, "Calibration Complete"), std::string::npos);
  EXPECT_EQ(unit->reg(0) & 1, 0);
  // It was a level search that lost the meter: the references had been measured.
  const std::string log = slurp(log_path());
  EXPECT_NE(log.find("CalibrateBand: Pmax = "), std::string::npos) << log;
  EXPECT_NE(log.find("LevelPowerSearch: set dac to"), std::string::npos);
}

// A measurement frequency above the sensor's range stops the run at that band, in the
// calibration and in the verification.
TEST_F(Calibration, FrequencyOutsideTheSensorsRange) {
  sim::station::Config bench;
  bench.meter = "e4418b?sensor1=E9301A";  // 10 MHz to 6 GHz
  const char* plan =
      "2\n"
      "0 0 1000 25 40 90 1000 325 3 1975 8036\n"
      "0 0 8000 50 40 274 8000 650 3 0 8765\n";
  std::string out = run_script("press CalibrateSynth\npress Verify\n", plan, bench);
  const std::size_t cal = at(out, "popup: Error: CalibrateBand: Selected frequency is out of power sensor freq range\n");
  ASSERT_NE(cal, std::string::npos) << out;
  EXPECT_LT(at(out, "End write to EEPROM for buffer 0.\n"), cal);
  EXPECT_LT(at(out, "Calibrating band 1 ...\n"), cal);
  const std::size_t run_end = out.find("popup: Error: Calibrate: could not complete calibration\n", cal);
  EXPECT_NE(run_end, std::string::npos) << out;
  const std::size_t ver =
      out.find("popup: Error: VerifySelectedBands: Selected frequency is out of power sensor freq range\n", run_end);
  ASSERT_NE(ver, std::string::npos) << out;
  EXPECT_LT(at(out, "Band 0 passed verification\n"), ver);
  EXPECT_NE(out.find("popup: Error: Verify:Error during Verification.\n", ver), std::string::npos) << out;
  EXPECT_EQ(unit->reg(0) & 1, 0);
  EXPECT_EQ(verify_count, 0);
}

// How far a band reaches is the sensor's business. Below its lower limit (an E4413A's 50 MHz)
// the meter corrects at that limit, in the calibration and in the verification, and the run
// goes on; above its upper limit (an E9300A's 18 GHz) the band fails there.
TEST_F(Calibration, BandsPastTheSensorsLimits) {
  sim::station::Config bench;
  bench.meter = "e4418b?sensor1=E4413A";
  std::string out = run_script("press CalibrateSynth\n", "1\n0 0 10 10 24 16 10 115 3 0 7792\n", bench);
  EXPECT_NE(at(out, "Calibration Complete\n"), std::string::npos) << out;
  EXPECT_NE(at(out, "popup: Verification: R7650 passed verification\n"), std::string::npos) << out;
  // The meter's correction frequencies from the set-up's 800 MHz on.
  std::vector<std::string> corrections;
  for (const std::string& c : sim::bench().find("station.meter")->transcript().commands())
    if (c == "FREQ 800.000000MHZ" || (!corrections.empty() && c.rfind("FREQ ", 0) == 0)) corrections.push_back(c);
  EXPECT_EQ(corrections, (std::vector<std::string>{"FREQ 800.000000MHZ", "FREQ 50.000000MHZ", "FREQ 125.000000MHZ",
                                                   "FREQ 240.000000MHZ", "FREQ 50.000000MHZ", "FREQ 125.000000MHZ",
                                                   "FREQ 240.000000MHZ"}));

  TearDown();
  SetUp();
  out = run_script("press CalibrateSynth\n",
                   "2\n0 0 10 10 24 16 10 115 3 0 7792\n0 0 17000 50 41 434 17000 550 3 0 9226\n");
  EXPECT_TRUE(shown_in_order(out, {"End write to EEPROM for buffer 0.\n", "Calibrating band 1 ...\n",
                                   "popup: Error: CalibrateBand: Selected frequency is out of power sensor freq range\n",
                                   "popup: Error: Calibrate: could not complete calibration\n"}));
  EXPECT_EQ(at(out, "Begin write to EEPROM for buffer 1"), std::string::npos) << out;
  EXPECT_EQ(unit->freq_mhz(), 17550.0);  // the unit's range ends at 18 GHz: it kept the last one
  EXPECT_EQ(unit->reg(0) & 1, 0);
}

// The verbose log of a run: its header, the status lines of the calibration, none of the
// verification's.
TEST_F(Calibration, VerboseLogOfARun) {
  std::string out = run_script("set 1 9 on\npress CalibrateSynth\n", "1\n0 0 10 10 24 16 10 115 3 0 7792\n");
  EXPECT_NE(at(out, "popup: Verification: R7650 passed verification\n"), std::string::npos) << out;
  const std::string log = slurp(log_path());
  EXPECT_EQ(log.rfind("R7650 cal, revision  1.1.0 \nR7650 cal, date  ", 0), 0u) << log.substr(0, 200);
  EXPECT_NE(log.find("Calibrating band 0 ...\n"), std::string::npos);
  EXPECT_NE(log.find("Calibration Complete\n"), std::string::npos);
  EXPECT_EQ(log.find("Band 0 passed verification"), std::string::npos);
  EXPECT_EQ(log.find("Begin write to EEPROM"), std::string::npos);
  EXPECT_EQ(verfp, nullptr);
}

// A run that is stopped leaves its log open; the next run closes it at its start, whether or not
// it logs, so that turning the log on during that run writes nothing into the old one.
TEST_F(Calibration, ALogLeftOpenByAStoppedRunIsClosedByTheNext) {
  std::string out = run_script(
      "set 1 9 on\npress CalibrateSynth\nwhen Calibrating band 1 ...\npress QuitCallbacks\n"
      "set 1 9 off\npress CalibrateSynth\nwhen Calibrating band 1 ...\nset 1 9 on\n");
  EXPECT_EQ(count_of(out, "Calibration Aborted\n"), 1) << out;
  EXPECT_EQ(count_of(out, "Calibration Complete\n"), 1) << out;
  const std::string log = slurp(log_path());
  EXPECT_EQ(count_of(log, "Calibrating band 1 ...\n"), 1) << log.substr(log.size() - std::min<std::size_t>(log.size(), 300));
  EXPECT_EQ(log.find("Calibration Complete"), std::string::npos);
  EXPECT_EQ(verfp, nullptr);
}

// A log that cannot be opened stops the run before any band; one that cannot be written (a full
// disk, here a limit on the size of files) is closed with a popup, and the run goes on. A device
// in the log's place is not opened. The popups name the file as the station and as the host see
// it.
TEST_F(Calibration, LogThatCannotBeOpenedOrWritten) {
  const std::string host = (dir / "drive_c" / "data" / "verbose.txt").string();
  struct Case {
    const char* name;
    std::function<void(const fs::path& data)> spoil;
    std::string popup;  // the log's popup, as printed
    bool runs;          // the calibration runs (and passes)
    rlim_t file_limit = RLIM_INFINITY;  // the most bytes a file may hold during the run
  };
  const Case cases[] = {
      {"a file where the folder should be",
       [](const fs::path& data) {
         fs::remove_all(data);
         std::ofstream(data) << "a file where the folder should be";
       },
       "popup: Error: GetDataFileName: Could not open 'C:\\data\\verbose.txt' for writing\\n('" + host +
           "': Not a directory)\\n\n",
       false},
      {"a folder where the log should be", [](const fs::path& data) { fs::create_directories(data / "verbose.txt"); },
       "popup: Error: GetDataFileName: Could not open 'C:\\data\\verbose.txt' for writing\\n('" + host +
           "': Is a directory)\\n\n",
       false},
      {"a device where the log should be",
       [](const fs::path& data) { fs::create_symlink("/dev/full", data / "verbose.txt"); },
       "popup: Error: GetDataFileName: Could not open 'C:\\data\\verbose.txt' for writing\\n('" + host +
           "': Not a regular file (a character device))\\n\n",
       false},
      // The log takes about 90 KiB, the captured output a few.
      {"a file that cannot grow", [](const fs::path&) {},
       "popup: Error: WriteVerboseLog: could not write 'C:\\data\\verbose.txt' ('" + host +
           "': File too large); the log is closed, the lines after this are not in it\\n\n",
       true, 16384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "drive_c");
    fs::create_directories(dir / "drive_c" / "data");
    c.spoil(dir / "drive_c" / "data");
    Start s;
    s.script = "set 1 9 on\npress CalibrateSynth\n";
    s.plan = "1\n0 0 10 10 24 16 10 115 3 0 7792\n";
    start(s);
    ASSERT_FALSE(HasFatalFailure());
    // A write past the limit fails (EFBIG) instead of raising SIGXFSZ.
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    rlimit during = was;
    during.rlim_cur = std::min(c.file_limit, was.rlim_cur);
    const auto signal_was = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &during), 0);
    std::string out = run();
    ::setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, signal_was);
    if (c.file_limit != RLIM_INFINITY) {
      // The log keeps its whole lines only.
      const std::string log = test_support::slurp(log_path());
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log.back(), '\n');
    }
    const std::size_t err = at(out, c.popup);
    ASSERT_NE(err, std::string::npos) << out;
    EXPECT_EQ(count_of(out, "C:\\data\\verbose.txt"), 1) << "one popup, not one a line:\n" << out;
    EXPECT_EQ(verfp, nullptr);
    if (c.runs) {
      EXPECT_LT(at(out, "Calibrating band 0 ...\n"), err);  // the log filled during the band
      EXPECT_NE(out.find("popup: Verification: R7650 passed verification\n", err), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find("popup: Warning: CalibrateSynth: Data files must be selected before testing\n", err),
                std::string::npos);
      EXPECT_EQ(at(out, "Calibrating band"), std::string::npos);
    }
    CloseSynth(&Synth[0]);
  }
}

// The program itself, as the operator starts it on the simulated bench.
namespace {

// before: shell words put in front of the program's (limits, environment).
std::string run_program(const fs::path& dir, const std::string& args, int* status, const std::string& before = "") {
  std::string cmd = "cd '" + dir.string() + "' && " + before + " RF_STATION_DRIVE_C='" + (dir / "drive_c").string() +
                    "' ./R7650_cal " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  if (!p) return out;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
  int s = pclose(p);
  *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

class ProgramOnTheBench : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("r7650_cal_run_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "drive_c" / "data");
    const fs::path src = fs::path(R7650_CAL_EXE).parent_path();
    for (const char* f : {"R7650_cal", "R7650_customer_cal.uir", "R7650_VVA_Values.txt"}) fs::copy_file(src / f, dir / f);
    std::ofstream(dir / "R7650_Cal_Parms.txt") << kTwoBandPlan;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

}  // namespace

TEST_F(ProgramOnTheBench, CalibratesAndPassesVerification) {
  std::ofstream(dir / "script.txt") << "press CalibrateSynth\n";
  int status = -1;
  std::string out = run_program(dir, "--headless --sim --script script.txt", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Calibrating band 1 ...\nBegin write to EEPROM for buffer 1....wait\nEnd write to EEPROM for buffer 1.\n"
                     "Calibration Complete\nBand 0 passed verification\nBand 1 passed verification\n"
                     "popup: Verification: R7650 passed verification\n"),
            std::string::npos)
      << out;
}

TEST_F(ProgramOnTheBench, BenchOptionsFileGivesAUnitThatCannotHoldACalibration) {
  std::ofstream(dir / "script.txt") << "press CalibrateSynth\npress Ok_to_recal\n";
  std::ofstream(dir / "bench.txt") << "# a unit whose output moves after every EEPROM write session\n"
                                      "r7650 = cannot_hold_calibration=1\n";
  int status = -1;
  std::string out = run_program(dir, "--headless --sim --bench bench.txt --script script.txt", &status);
  EXPECT_EQ(status, 1) << out;  // the last verification failed
  EXPECT_NE(out.find("popup: Verification: panel [x] Calband 0 [x] Calband 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("popup: Verification: R7650 Verify Fail: Unit unable to hold a calibration\nanswer: ok (default)\n"
                     "popup: Error: Calibrate:Error during Verify Selected Bands.\n"),
            std::string::npos)
      << out;
}

// Headless, the exit status tells a station script whether the last calibration or verification
// passed (0, also when none ran) or not (1), a failed Init All after it being a failed run; a
// script error stays 2.
TEST_F(ProgramOnTheBench, ExitStatusIsTheVerdictOfTheLastRun) {
  struct Case {
    const char* name;
    const char* script;
    const char* bench;  // r7650 options; empty: the default unit
    int status;
    const char* shown;  // the output holds it
  };
  const Case cases[] = {
      {"passed", "press CalibrateSynth\n", "", 0, "popup: Verification: R7650 passed verification\n"},
      {"no run", "press InitAll\n", "", 0, "Found Serial Number 10234\n"},
      {"a failed Init All", "press InitAll\n", "unplug=line:1", 1, "popup: Error: Could not setup all hardware\\n\n"},
      {"verification after a pass", "press CalibrateSynth\npress Verify\n", "", 0, "R7650 passed verification"},
      {"failed verification", "press CalibrateSynth\n", "cannot_hold_calibration=1",
       1, "popup: Verification: panel [x] Calband 0 [x] Calband 1\n"},
      {"recalibrated and passed", "press CalibrateSynth\npress Ok_to_recal\n", "drift=once", 0,
       "popup: Verification: R7650 passed verification\n"},
      {"stopped", "press CalibrateSynth\nwhen Calibrating band 1 ...\npress QuitCallbacks\n", "", 1,
       "Calibration Aborted\n"},
      {"generator gone mute", "press CalibrateSynth\n", "mute=pow:1", 1,
       "popup: Error: Calibrate:Error during Verify Selected Bands.\n"},
      {"a pass, then a verification that failed", "press CalibrateSynth\npress Verify\n", "mute=pow:2", 1,
       "popup: Error: Verify:Error during Verification.\n"},
      {"a failure, then a pass", "press Verify\npress CalibrateSynth\n", "", 0,
       "popup: Verification: R7650 passed verification\n"},
      {"a script error after a failed run", "press CalibrateSynth\nset 2 7 lots\n", "cannot_hold_calibration=1", 2,
       "'lots' is not a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir / "script.txt") << c.script;
    std::ofstream(dir / "bench.txt") << (std::string("r7650 = ") + (*c.bench ? c.bench : "seed=1") + "\n");
    int status = -1;
    const std::string out = run_program(dir, "--headless --sim --bench bench.txt --script script.txt", &status);
    EXPECT_EQ(status, c.status) << out;
    EXPECT_NE(out.find(c.shown), std::string::npos) << out;
  }
}

// A serial target that cannot be reached: the popup says what failed, and the run ends at the
// failed set-up.
TEST_F(ProgramOnTheBench, UnreachableSerialTarget) {
  std::ofstream(dir / "sim.map") << "ASRL*::INSTR = serial:/dev/no-such-adapter\n"
                                    "GPIB*::13::* = sim:station.meter\nGPIB*::13 = sim:station.meter\n";
  std::ofstream(dir / "script.txt") << "press CalibrateSynth\n";
  int status = -1;
  const std::string out = run_program(dir, "--headless --sim --script script.txt", &status,
                                      "LIBGPIB_VISA_SIM_MAP='" + (dir / "sim.map").string() + "'");
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("popup: RS232 Message: Could not open ASRL1::INSTR: The requested resource is not present or "
                     "cannot be reached. ASRL1::INSTR (serial:/dev/no-such-adapter): cannot open /dev/no-such-adapter: "
                     "No such file or directory\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("popup: Error: Could not setup all hardware\\n\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Calibrating band"), std::string::npos) << out;
  EXPECT_EQ(out.find("attribute"), std::string::npos) << out;
}

// A disk that fills during the run (a file-size limit on the verbose log, which the program
// takes as a full disk: no SIGXFSZ ends it): one popup naming the log as the station and as the
// host see it, and the calibration goes on without the log.
TEST_F(ProgramOnTheBench, VerboseLogOnADiskThatFills) {
  std::ofstream(dir / "script.txt") << "set 1 9 on\npress CalibrateSynth\n";
  int status = -1;
  const std::string out = run_program(dir, "--headless --sim --script script.txt", &status, "ulimit -f 64;");
  EXPECT_EQ(status, 0) << out;
  const std::string host = (dir / "drive_c" / "data" / "verbose.txt").string();
  const std::size_t lost = out.find("popup: Error: WriteVerboseLog: could not write 'C:\\data\\verbose.txt' ('" + host +
                                    "': File too large); the log is closed, the lines after this are not in it\\n\n");
  ASSERT_NE(lost, std::string::npos) << out;
  EXPECT_EQ(out.find("WriteVerboseLog", lost + 20), std::string::npos) << "one popup:\n" << out;
  EXPECT_LT(lost, out.find("Calibration Complete\n"));
  EXPECT_NE(out.find("popup: Verification: R7650 passed verification\n"), std::string::npos) << out;
  // The log keeps whole lines, up to the limit.
  const std::string log = slurp(host);
  EXPECT_LE(log.size(), 64u * 1024u);
  EXPECT_GT(log.size(), 30000u);  // 64 blocks of 512 bytes (or of 1 KiB) less the line cut off
  EXPECT_EQ(log.back(), '\n');
}
