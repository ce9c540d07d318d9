// The "RF Output", "EEPROM Write", "Remote" and "Cal Enable" switches at the end of every run,
// stop and fault: they show register 0 as the program last had the unit take it (its register
// writes and the RF bit of "OUTP:STAT"), which is what the unit holds.
#include "cal_bench.h"

using namespace calbench;

namespace {

struct SwitchCase {
  const char* name;
  const char* r7650;   // the simulated R7650's bench options
  const char* script;  // what the operator does
  const char* shown;   // the run ended so (the output holds it)
  int reg0;            // register 0 afterwards: the unit's, and what the switches show
};

class SwitchBench : public Station {
 protected:
  int sw(int control) {
    int v = -1;
    GetCtrlVal(panelmain, control, &v);
    return v;
  }
  int shown() { return sw(PANEL_RF_OUT) + 2 * sw(PANEL_EEPROM) + 4 * sw(PANEL_REMOTE) + 8 * sw(PANEL_CAL_EN); }
};
class SwitchStates : public SwitchBench, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchStates, ShowWhatTheUnitWasLastSent) {
  const SwitchCase& c = GetParam();
  Start s;
  s.plan = kTwoBandPlan;
  s.script = c.script;
  s.bench.r7650_options = c.r7650;
  start(s);
  ASSERT_FALSE(HasFatalFailure());
  const std::string out = run();
  EXPECT_NE(out.find(c.shown), std::string::npos) << out;
  EXPECT_EQ(unit->reg(0), c.reg0) << out;
  EXPECT_EQ(shown(), c.reg0) << "RF " << sw(PANEL_RF_OUT) << ", EEPROM " << sw(PANEL_EEPROM) << ", remote "
                             << sw(PANEL_REMOTE) << ", cal enable " << sw(PANEL_CAL_EN) << "\n"
                             << out;
}

const char* kCalibrateRun = "press CalibrateSynth\n";

INSTANTIATE_TEST_SUITE_P(
    Runs, SwitchStates,
    ::testing::Values(
        // The verification switches the output off before its verdict.
        SwitchCase{"Passed", "", kCalibrateRun, "popup: Verification: R7650 passed verification\n", 4},
        SwitchCase{"RecalibrationOffered", "cannot_hold_calibration=1", kCalibrateRun,
                   "popup: Verification: panel [x] Calband 0 [x] Calband 1\n", 4},
        // After the second failure the output stays on, and RF Output says so.
        SwitchCase{"RecalibrationFailed", "cannot_hold_calibration=1", "press CalibrateSynth\npress Ok_to_recal\n",
                   "popup: Verification: R7650 Verify Fail: Unit unable to hold a calibration\n", 5},
        SwitchCase{"RecalibratedAndPassed", "drift=once", "press CalibrateSynth\npress Ok_to_recal\n",
                   "popup: Verification: R7650 passed verification\n", 4},
        SwitchCase{"VerifyAlone", "", "press Verify\n", "popup: Verification: panel [x] Calband 0 [x] Calband 1\n",
                   4},
        // A stop while a band is measured leaves the unit in calibration mode, RF on.
        SwitchCase{"StopInBand1", "", "press CalibrateSynth\nwhen Calibrating band 1 ...\npress QuitCallbacks\n",
                   "Calibration Aborted\n", 13},
        SwitchCase{"StopWritingBand1sTable", "",
                   "press CalibrateSynth\nwhen Begin write to EEPROM for buffer 1\npress QuitCallbacks\n",
                   "Calibration Aborted\n", 0},
        // A line that goes: the switches keep what the unit took last.
        SwitchCase{"LineGoneTuningBand1", "unplug=freq:4", kCalibrateRun,
                   "popup: Error: Calibrate: could not complete calibration\n", 5},
        SwitchCase{"LineGoneWritingBand1sTable", "unplug=eeprom:1636", kCalibrateRun,
                   "popup: Error: Calibrate: could not complete calibration\n", 7},
        SwitchCase{"LineGoneMeasuringBand0", "unplug=vva:40", kCalibrateRun,
                   "popup: Error: Calibrate: could not complete calibration\n", 13},
        // A unit that hears but no longer answers: it took what was written.
        SwitchCase{"MuteTuningBand1", "mute=freq:4", kCalibrateRun,
                   "popup: Error: Calibrate: could not complete calibration\n", 4},
        SwitchCase{"MuteWhenTheVerificationStarts", "mute=pow:1", kCalibrateRun,
                   "popup: Error: Calibrate:Error during Verify Selected Bands.\n", 4},
        SwitchCase{"LineGoneFromTheStart", "unplug=line:1", kCalibrateRun, "popup: Error: Could not setup all hardware", 0}),
    [](const ::testing::TestParamInfo<SwitchCase>& i) { return std::string(i.param.name); });

// The final switch-off's "*OPC?" lost with the line: the unit took "OUTP:STAT OFF", and RF
// Output shows it off, though the run cannot tell (its popup says the output may still be on).
TEST_F(SwitchBench, LineGoneAtTheFinalSwitchOff) {
  Start s;
  s.plan = kTwoBandPlan;
  s.script = kCalibrateRun;
  start(s);
  ASSERT_FALSE(HasFatalFailure());
  unit->clear_transcript();
  run();
  const std::vector<std::string> t = unit->transcript();
  const int opcs = static_cast<int>(std::count(t.begin(), t.end(), std::string("*OPC?\r\n")));
  TearDown();
  SetUp();
  s.bench.r7650_options = "unplug=opc:" + std::to_string(opcs);
  start(s);
  ASSERT_FALSE(HasFatalFailure());
  const std::string out = run();
  EXPECT_NE(out.find("Its output may still be on."), std::string::npos) << out;
  EXPECT_EQ(unit->reg(0), 4);
  EXPECT_EQ(shown(), 4) << out;
}

}  // namespace
