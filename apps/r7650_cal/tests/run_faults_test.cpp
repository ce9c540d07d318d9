// Faults during a run, struck through the simulated bench's options as a station engineer would:
// each row names the fault and when it strikes, what the operator sees, and what the unit holds
// afterwards. Nothing passes that did not happen: no row ends in "passed verification", and
// "Calibration Complete" shows only where every table was written.
#include "cal_bench.h"

using namespace calbench;

namespace {

constexpr int kBand0Words = 24 * 64;  // band 0's table: 24 grid points of 64 levels, from row 16
constexpr int kBand1Words = 40 * 64;  // band 1's: 40 points from row 90
constexpr int kAll = -1;

struct FaultRow {
  const char* name;                  // the fault and when it strikes
  const char* r7650;                 // the simulated R7650's bench options
  const char* script;                // what the operator does
  std::vector<std::string> sees;     // shown in this order (status lines, popups as printed)
  bool complete;                     // "Calibration Complete" is among them
  int band0, band1;                  // words of each band's table written by this run (kAll: all)
  int reg0;                          // the unit's register 0 afterwards
};

class RunFaults : public Station, public ::testing::WithParamInterface<FaultRow> {
 protected:
  // An old table in both bands' rows, so that what this run wrote can be told from it.
  void old_tables() {
    for (int row = 16; row < 16 + 24; ++row)
      for (int s = 0; s < 64; ++s) unit->set_eeprom_word(static_cast<std::uint32_t>(row * 128 + 2 * s), kOldWord);
    for (int row = 90; row < 90 + 40; ++row)
      for (int s = 0; s < 64; ++s) unit->set_eeprom_word(static_cast<std::uint32_t>(row * 128 + 2 * s), kOldWord);
  }
  int written(int first_row, int points) const {
    int n = 0;
    for (int row = first_row; row < first_row + points; ++row)
      for (int s = 0; s < 64; ++s)
        if (unit->eeprom_word(static_cast<std::uint32_t>(row * 128 + 2 * s)) != kOldWord) ++n;
    return n;
  }
};

TEST_P(RunFaults, NothingPassesThatDidNotHappen) {
  const FaultRow& r = GetParam();
  Start s;
  s.script = r.script;
  s.plan = kTwoBandPlan;
  s.bench.r7650_options = r.r7650;
  start(s);
  ASSERT_FALSE(HasFatalFailure());
  old_tables();
  const std::string out = run();

  ASSERT_TRUE(shown_in_order(out, r.sees));
  EXPECT_EQ(out.find("passed verification"), std::string::npos) << out;
  EXPECT_EQ(out.find("Calibration Complete") != std::string::npos, r.complete) << out;
  EXPECT_EQ(r7650::last_verdict(), r7650::Verdict::failed);
  // The unit: each band's table as this run left it, and its control register.
  EXPECT_EQ(written(16, 24), r.band0 == kAll ? kBand0Words : r.band0);
  EXPECT_EQ(written(90, 40), r.band1 == kAll ? kBand1Words : r.band1);
  EXPECT_EQ(unit->reg(0), r.reg0);
  EXPECT_TRUE(unit->errors().empty()) << unit->errors().front();
}

const char* kCalibrate = "press CalibrateSynth\n";
const char* kCouldNotComplete = "popup: Error: Calibrate: could not complete calibration\n";
const char* kLost = "(The connection to the instrument was lost.)";
const char* kNoAnswer = "(Timeout expired before the operation completed.)";

INSTANTIATE_TEST_SUITE_P(
    Bench, RunFaults,
    ::testing::Values(
        // The set-up reads the serial number before it says "verified": it fails there.
        FaultRow{"LineGoneFromTheStart", "unplug=line:1", kCalibrate,
                 {std::string("popup: Error: UpdateSN: COM port 1: the R7650 did not take 'r 11' ") + kLost + "\\n\n",
                  "popup: Error: Could not setup all hardware\\n\n"},
                 false, 0, 0, 0},
        // The 4th FREQ is band 1's first frequency. RF stays on: the unit last heard it on.
        FaultRow{"LineGoneTuningBand1", "unplug=freq:4", kCalibrate,
                 {"End write to EEPROM for buffer 0.\n", "Calibrating band 1 ...\n",
                  std::string("popup: Error: CalibrateBand: band 1 at 1000.00 MHz: the R7650 did not take 'FREQ "
                              "1000.00MHz' ") + kLost + "\\n\n",
                  kCouldNotComplete},
                 false, kAll, 0, 5},
        // Band 0's table is 1536 words: the 1636th word is the 100th of band 1's.
        FaultRow{"LineGoneWritingBand1sTable", "unplug=eeprom:1636", kCalibrate,
                 {"Begin write to EEPROM for buffer 1....wait\n",
                  std::string("popup: Error: CalibrateBand: could not write the EEPROM table of band 1: the R7650 did "
                              "not take 'w #h82002dc6,") ,
                  std::string(kLost) + "\\nThe EEPROM table of band 1 is incomplete: calibrate band 1 again.\\n\n",
                  kCouldNotComplete},
                 false, kAll, 99, 7},
        FaultRow{"StopWhileWritingBand1sTable", "", "press CalibrateSynth\nwhen Begin write to EEPROM for buffer 1\npress QuitCallbacks\n",
                 {"Begin write to EEPROM for buffer 1....wait\n",
                  "CalibrateBand: stopped while writing the EEPROM table of band 1.\nThe EEPROM table of band 1 is "
                  "incomplete: calibrate band 1 again.\n",
                  "popup: Warning: CalibrateBand: stopped while writing the EEPROM table of band 1.\\nThe EEPROM table "
                  "of band 1 is incomplete: calibrate band 1 again.\\n\n",
                  "Calibration Aborted\n"},
                 false, kAll, 1, 0},
        FaultRow{"MuteTuningBand1", "mute=freq:4", kCalibrate,
                 {"Calibrating band 1 ...\n",
                  std::string("popup: Error: CalibrateBand: band 1 at 1000.00 MHz: the R7650 did not answer '*OPC?' ") +
                      kNoAnswer + "\\n\n",
                  kCouldNotComplete},
                 false, kAll, 0, 4},
        // The verification's first setting is its POW.
        FaultRow{"MuteAsTheVerificationStarts", "mute=pow:1", kCalibrate,
                 {"End write to EEPROM for buffer 1.\n", "Calibration Complete\n",
                  std::string("popup: Error: VerifySelectedBands: setting the R7650 to 0 dBm: the R7650 did not answer "
                              "'*OPC?' ") + kNoAnswer + "\\n\n",
                  "popup: Error: Calibrate:Error during Verify Selected Bands.\n"},
                 true, kAll, kAll, 4},
        // The calibration tunes 7 frequencies; the verification's 2nd is 125 MHz of band 0.
        FaultRow{"LineGoneInTheVerification", "unplug=freq:9", kCalibrate,
                 {"Calibration Complete\n",
                  std::string("Band 0 failed verification freq = 125.00: the R7650 did not take 'FREQ 125.00MHz' ") + kLost,
                  std::string("Band 1 failed verification freq = 1000.00: the R7650 did not take 'FREQ 1000.00MHz' ") + kLost,
                  std::string("popup: Error: VerifySelectedBands: switching the R7650's output off: the R7650 did not "
                              "take 'OUTP:STAT OFF' ") + kLost + "\\nIts output may still be on.\\n\n",
                  "popup: Verification: panel [x] Calband 0 [x] Calband 1\n"},
                 true, kAll, kAll, 5}),
    [](const ::testing::TestParamInfo<FaultRow>& i) { return std::string(i.param.name); });

}  // namespace
