// Faults during a calibration run, on the simulated bench: what the operator is shown, what the
// unit's table holds afterwards, that nothing is sent once the unit stops taking words, and the
// exit status. A run says it passed only when every row was levelled.
#include <algorithm>
#include <cmath>

#include "r7600_station.h"
#include "sim_r7600.h"

using namespace r7600_station;
using V = std::vector<std::string>;

namespace {

const std::string kRunScript = "press Init\nanswer Confirm yes\npress CalibrateSynth\n";

enum class RowHolds { levelled, uncalibrated, erased };

class RunFaults : public Station {
 protected:
  // What a row of the unit's table holds: this run's levelled codes, something else (code 0
  // from the clearing, part of a row), or the erased bytes of a row never touched.
  static RowHolds row_holds(int row, const std::shared_ptr<sim::r7600::R7600>& u = sim::r7600::unit()) {
    auto table = [&](int slot, int column) { return u->eeprom_at(AttenTable::Address(slot, static_cast<unsigned short>(column))); };
    int band = 0;
    while (band + 1 < CAL_BANDS && AttenTable::Row(startarr[band + 1]) <= row) ++band;
    const int slot = row == AttenTable::kFirstRow ? 700 : row * AttenTable::kSlotMhz;
    const int slots = (stoparr[band] - startarr[band]) / step + 1;
    const int tuned = std::min(slots == 1 ? slot : slot + step / 2, 8000);
    bool erased = true;
    for (int c = 0; c < AttenTable::kColumns; ++c) erased &= table(slot, c) == 0xFF;
    if (erased) return RowHolds::erased;
    using sim::r7600::R7600;
    const double top = R7600::output_power_dbm(tuned, 0), bottom = R7600::output_power_dbm(tuned, 63);
    const int first = AttenTable::Column(powarr[band]);
    for (int c = first; c < AttenTable::kColumns; ++c) {
      const double target = 21.5 - 0.5 * c;
      const int code = table(slot, c);
      if (code > 63) return RowHolds::uncalibrated;
      if (target > top - 0.2 || target < bottom + 0.2) continue;
      if (std::fabs(R7600::output_power_dbm(tuned, code) - target) > 0.4) return RowHolds::uncalibrated;
    }
    const int k0 = table(slot, first);
    for (int c = 0; c < first; ++c)
      if (table(slot, c) != std::max(0, k0 - (first - c))) return RowHolds::uncalibrated;
    return RowHolds::levelled;
  }

  // The popups after the set-up, without the confirmation.
  static V run_popups() {
    V out;
    for (const auto& p : popups())
      if (p.rfind("Confirm: ", 0) != 0 && p != kFoundPopup && p != kSetupPopup) out.push_back(p);
    return out;
  }
};

}  // namespace

TEST_F(RunFaults, EachFaultIsShownWhereItStrikesAndTheUnitHoldsWhatTheRunSays) {
  struct Case {
    const char* what;
    const char* bench;
    V shown;                   // popups after the set-up (the confirmation left out)
    int first_uncalibrated;    // rows before it hold this run's codes
    int first_untouched;       // rows from it on are erased; those between hold no calibration
    std::size_t words;         // the unit received no word after these (0: not checked)
    bool rf_off;
    const char* unit = "r7600";  // the bench's unit: its acknowledge options take another
  };
  const Case cases[] = {
      {"deaf from the first word (GoToRemote)",
       "r7600.ack = missing",
       {"TIME OUT: ACK NOT RECEIVED"},
       10, 10, 1, true, "r7600-noack"},
      {"garbled from the third word (RF on)",
       "r7600.fault = garbage after 2",
       {"ERROR: ACK NOT RECEIVED", "READ DATA: ad"},
       10, 10, 3, true},
      {"wrong acknowledge from the first word",
       "r7600.ack = wrong",
       {"ERROR: ACK NOT RECEIVED", "READ DATA: aa"},
       10, 10, 1, true, "r7600-badack"},
      {"deaf at the first tuning of the clearing: no row touched",
       "r7600.fault = deaf after 3",
       {"TIME OUT: ACK NOT RECEIVED",
        "Error: Calibration failed in band 0: the R7600 is not calibrated.\n"
        "Rows 10 to 125 (slots 700 to 8000 MHz) were not touched.\n"
        "Calibrate the R7600 again before it is used.\n"},
       10, 10, 4, false},
      {"deaf while band 1 is cleared",
       "r7600.fault = deaf after 500",
       {"TIME OUT: ACK NOT RECEIVED",
        "Error: Calibration failed in band 1: the R7600 is not calibrated.\n"
        "Rows 11 to 12 (slots 704 to 768 MHz) hold no calibration: cleared to code 0 (no attenuation, full "
        "power) by this run, not yet levelled.\n"
        "Row 10 (slot 700 MHz) holds the new calibration.\n"
        "Rows 13 to 125 (slots 832 to 8000 MHz) were not touched.\n"
        "Calibrate the R7600 again before it is used.\n"},
       11, 13, 501, false},
      {"garbled while band 1 is levelled",
       "r7600.fault = garbage after 3000",
       {"ERROR: ACK NOT RECEIVED", "READ DATA: ad",
        "Error: Calibration failed in band 1: the R7600 is not calibrated.\n"
        "Rows 11 to 40 (slots 704 to 2560 MHz) hold no calibration: cleared to code 0 (no attenuation, full "
        "power) by this run, not yet levelled.\n"
        "Row 10 (slot 700 MHz) holds the new calibration.\n"
        "Rows 41 to 125 (slots 2624 to 8000 MHz) were not touched.\n"
        "Calibrate the R7600 again before it is used.\n"},
       11, 41, 3001, false},
      {"unplugged while band 2 is levelled",
       "r7600.fault = unplugged after 20000",
       {"ERROR: WriteDevice: Could not write to R7600",
        "Error: Calibration failed in band 2: the R7600 is not calibrated.\n"
        "Rows 48 to 80 (slots 3072 to 5120 MHz) hold no calibration: cleared to code 0 (no attenuation, full "
        "power) by this run, not yet levelled.\n"
        "Rows 10 to 47 (slots 700 to 3008 MHz) hold the new calibration.\n"
        "Rows 81 to 125 (slots 5184 to 8000 MHz) were not touched.\n"
        "Calibrate the R7600 again before it is used.\n"},
       48, 81, 20000, false},
      {"the meter stops answering in band 0",
       "meter_fault = silent after 40",
       {"Error: LevelPowerLoop: Error measuring power\n",
        "Error: Calibration failed in band 0: the R7600 is not calibrated.\n"
        "Row 10 (slot 700 MHz) holds no calibration: cleared to code 0 (no attenuation, full power) by this "
        "run, not yet levelled.\n"
        "Rows 11 to 125 (slots 704 to 8000 MHz) were not touched.\n"
        "Calibrate the R7600 again before it is used.\n"},
       10, 11, 0, true},
      {"no fault", "", {kCompletePopup}, 126, 126, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.bench, kRunScript);
    run();
    EXPECT_EQ(run_popups(), c.shown);
    auto unit = [&] { return sim::r7600::unit(c.unit); };
    for (int row = AttenTable::kFirstRow; row <= AttenTable::kLastRow; ++row) {
      const RowHolds want = row < c.first_uncalibrated ? RowHolds::levelled
                            : row < c.first_untouched  ? RowHolds::uncalibrated
                                                       : RowHolds::erased;
      EXPECT_EQ(row_holds(row, unit()), want) << "row " << row;
    }
    if (c.words > 0) {
      EXPECT_EQ(unit()->words_received(), c.words);  // nothing after the word that failed
    }
    EXPECT_EQ(unit()->rf_on(), !c.rf_off);
    EXPECT_EQ(platform::exit_status(), c.first_uncalibrated == 126 ? 0 : 1);
    TearDown();
  }
}

TEST_F(RunFaults, LevelsNotReachedAreNamedAndTheRunIsNotComplete) {
  // A 40 dB pad behind a 20 dB offset: every reading 20 dB low, the unit cannot reach the top
  // levels of any slot.
  start("pad_db = 40", kRunScript);
  run();
  const V shown = run_popups();
  ASSERT_EQ(shown.size(), 1u);
  const std::string& m = shown[0];
  EXPECT_EQ(m.rfind("Error: Calibration not complete: 2847 levels were not reached within +/- 0.4 dB in 7 tries; "
                    "their columns hold the code of the last try:\n"
                    "  slot 700 MHz (row 10): 17.0 to 3.5 dBm (columns 9 to 36)\n"
                    "  slot 704 MHz (row 11): 17.0 to 3.5 dBm (columns 9 to 36)\n",
                    0),
            0u)
      << m;
  EXPECT_NE(m.find("\n  and 106 more (the status lines name each level)\n"), std::string::npos) << m;
  // Every level is in a status line, where it happened.
  const auto n = std::count_if(status_lines.begin(), status_lines.end(),
                               [](const std::string& s) { return s.find("dBm not reached in 7 tries") != std::string::npos; });
  EXPECT_EQ(n, 2847);
  EXPECT_NE(std::find(status_lines.begin(), status_lines.end(),
                      "Slot 704 MHz: 17.0 dBm not reached in 7 tries; code 0 written (row 11, column 9)\n"),
            status_lines.end());
  // Every row was written; RF off at the end; the run failed.
  for (int row = AttenTable::kFirstRow; row <= AttenTable::kLastRow; ++row) EXPECT_NE(row_holds(row), RowHolds::erased);
  EXPECT_FALSE(unit()->rf_on());
  EXPECT_EQ(platform::exit_status(), 1);
}

TEST_F(RunFaults, AUnitGoingDeafMidRunEndsTheRunWithinAFewPopups) {
  // Deaf in band 3, 35000 words into the run.
  start("r7600.fault = deaf after 35000", kRunScript);
  run();
  const V shown = run_popups();
  ASSERT_EQ(shown.size(), 2u) << ::testing::PrintToString(shown);
  EXPECT_EQ(shown[0], "TIME OUT: ACK NOT RECEIVED");
  EXPECT_EQ(shown[1].rfind("Error: Calibration failed in band 3: the R7600 is not calibrated.\n", 0), 0u) << shown[1];
  // The word that went unanswered was the last one sent, and nothing was printed after it.
  EXPECT_EQ(unit()->words_received(), 35001u);
  EXPECT_EQ(status_lines.back(), "Calibrating band 3 .....\n");
  EXPECT_EQ(platform::exit_status(), 1);
}

TEST_F(RunFaults, TheExitStatusIsThatOfTheLastCalibration) {
  struct Case {
    const char* what;
    std::string script;
    int status;
  };
  const std::string pass = "answer Confirm yes\npress CalibrateSynth\n";
  // Set up to fail: an offset that no bench has.
  const std::string fail = "set 2 7 500\npress CalibrateSynth\nset 2 7 20\n";
  const Case cases[] = {
      {"none ran", "press Init\n", 0},
      {"declined", "press Init\nanswer Confirm no\npress CalibrateSynth\n", 0},
      {"passed", "press Init\n" + pass, 0},
      {"failed", "press Init\n" + fail, 1},
      {"failed, then passed", "press Init\n" + fail + pass, 0},
      {"passed, then failed", "press Init\n" + pass + fail, 1},
      {"failed, then declined", "press Init\n" + fail + "answer Confirm no\npress CalibrateSynth\n", 1},
      {"no synthesizer opened", "answer Confirm yes\npress CalibrateSynth\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start("", c.script);
    run();
    EXPECT_EQ(platform::exit_status(), c.status);
    TearDown();
  }
}

TEST_F(RunFaults, SetupValuesThatCannotDescribeARunAreRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* set;  // script lines
    const char* popup;  // "" : accepted (the run goes on to its confirmation)
  };
  const Case cases[] = {
      {"set 2 3 31\n",
       "Error: CalibrateSynth: the power meter's GPIB address 31 is not an address from 0 to 30;\n"
       "set it on the ATE setup window\n"},
      {"set 2 3 -1\n",
       "Error: CalibrateSynth: the power meter's GPIB address -1 is not an address from 0 to 30;\n"
       "set it on the ATE setup window\n"},
      {"set 2 7 100.5\n",
       "Error: CalibrateSynth: a power offset of 100.5 dB is no bench's loss (-100 to 100 dB);\n"
       "set it on the ATE setup window\n"},
      {"set 2 7 -1e300\n",
       "Error: CalibrateSynth: a power offset of -1e+300 dB is no bench's loss (-100 to 100 dB);\n"
       "set it on the ATE setup window\n"},
      {"set 2 7 100\n", ""},
      {"set 2 7 -100\n", ""},
      {"set 2 3 0\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    start("", std::string("press Init\n") + c.set + "answer Confirm no\npress CalibrateSynth\n");
    run();
    const V shown = popups();
    if (*c.popup) {
      EXPECT_EQ(shown, (V{kFoundPopup, c.popup}));
      EXPECT_TRUE(unit()->words().empty());
      EXPECT_TRUE(status_lines.empty());  // the meter was not asked either
      EXPECT_EQ(platform::exit_status(), 1);
    } else {
      for (const auto& p : shown) EXPECT_EQ(p.find("CalibrateSynth: "), std::string::npos) << p;
      EXPECT_FALSE(status_lines.empty());
    }
    TearDown();
  }
  // A number that is none: the offset control takes it from the program, the run does not.
  start("", "press Init\nanswer Confirm no\npress CalibrateSynth\n");
  SetCtrlVal(setuphandle, SETUP_PWR_OFFSET, std::nan(""));
  run();
  EXPECT_EQ(popups(), (V{kFoundPopup, "Error: CalibrateSynth: a power offset of nan dB is no bench's loss (-100 "
                                      "to 100 dB);\nset it on the ATE setup window\n"}));
}
