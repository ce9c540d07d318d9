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
  // What a row of the unit's table holds (in columns 0 … last): this run's levelled codes,
  // something else (code 0 from the clearing, part of a row), or the erased bytes of a row never
  // touched.
  static RowHolds row_holds(int row, const std::shared_ptr<sim::r7600::R7600>& u = sim::r7600::unit(),
                            int last = AttenTable::kLastColumn) {
    auto table = [&](int slot, int column) { return u->eeprom_at(AttenTable::Address(slot, static_cast<unsigned short>(column))); };
    int band = 0;
    while (band + 1 < CAL_BANDS && AttenTable::Row(startarr[band + 1]) <= row) ++band;
    const int slot = row == AttenTable::kFirstRow ? 700 : row * AttenTable::kSlotMhz;
    const int slots = (stoparr[band] - startarr[band]) / step + 1;
    const int tuned = std::min(slots == 1 ? slot : slot + step / 2, 8000);
    bool erased = true;
    for (int c = 0; c <= last; ++c) erased &= table(slot, c) == 0xFF;
    if (erased) return RowHolds::erased;
    using sim::r7600::R7600;
    const double top = R7600::output_power_dbm(tuned, 0), bottom = R7600::output_power_dbm(tuned, 63);
    const int first = AttenTable::Column(powarr[band]);
    for (int c = first; c <= last; ++c) {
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

  // Whether columns c0 … c1 of a row all hold this byte.
  static bool columns_hold(int row, int c0, int c1, std::uint8_t byte,
                           const std::shared_ptr<sim::r7600::R7600>& u = sim::r7600::unit()) {
    const int slot = row == AttenTable::kFirstRow ? 700 : row * AttenTable::kSlotMhz;
    for (int c = c0; c <= c1; ++c)
      if (u->eeprom_at(AttenTable::Address(slot, static_cast<unsigned short>(c))) != byte) return false;
    return true;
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
  // A row in part: kind of its columns before the split, and after it.
  enum class Part { none, cleared_then_untouched, levelled_then_cleared };
  struct Case {
    std::string what;
    std::string bench;
    V shown;                   // popups after the set-up (the confirmation left out)
    int first_uncalibrated;    // rows before it hold this run's codes
    int first_untouched;       // rows from it on are erased; those between hold no calibration
    std::size_t words;         // the unit received no word after these (0: not checked)
    bool rf_off;
    std::string unit = "r7600";  // the bench's unit: its acknowledge options take another
    Part part = Part::none;    // the last row before first_untouched (or the first uncalibrated
    int split = 0;             // one) holds two kinds: columns before split, and from it on
  };
  const std::string rf_on = "The R7600's RF output may still be on: its RF-off word did not get through.\n";
  const std::string rf_off = "The R7600's RF output is off: its RF-off word got through.\n";
  // The words a clean run sends (the no-fault case checks it), the last its RF-off word.
  const std::size_t all = 50230;
  const std::string written = "Rows 10 to 125 (slots 700 to 8000 MHz) hold the new calibration.\n";
  // Once the RF-on word has gone out, one RF-off word is tried at the end whatever failed before
  // it (its own failure there shows no popup: the closing popup says it).
  const std::string not_started =
      "Error: Calibration not started: the R7600 did not acknowledge its RF-on word; nothing was written to its "
      "table.\n";
  const Case cases[] = {
      {"deaf from the first word (GoToRemote)",
       "r7600.ack = missing",
       {"TIME OUT: ACK NOT RECEIVED"},
       10, 10, 1, true, "r7600-noack"},
      {"garbled from the third word (RF on)",
       "r7600.fault = garbage after 2",
       {"ERROR: ACK NOT RECEIVED", "READ DATA: ad", not_started + rf_on},
       10, 10, 4, true},
      {"the RF-on word's acknowledge lost",
       "r7600.fault = lost-ack after 2",
       {"TIME OUT: ACK NOT RECEIVED", not_started + rf_off},
       10, 10, 4, true},
      {"wrong acknowledge from the first word",
       "r7600.ack = wrong",
       {"ERROR: ACK NOT RECEIVED", "READ DATA: aa"},
       10, 10, 1, true, "r7600-badack"},
      {"deaf at the first tuning of the clearing: no row touched",
       "r7600.fault = deaf after 3",
       {"TIME OUT: ACK NOT RECEIVED",
        "Error: Calibration failed in band 0: the R7600 is not calibrated.\n"
        "Rows 10 to 125 (slots 700 to 8000 MHz) were not touched.\n" + rf_on +
            "Calibrate the R7600 again before it is used.\n"},
       10, 10, 5, false},
      // The unit wrote what it did not acknowledge.
      {"the first table word's acknowledge lost",
       "r7600.fault = lost-ack after 4",
       {"TIME OUT: ACK NOT RECEIVED",
        "Error: Calibration failed in band 0: the R7600 is not calibrated.\n"
        "Row 10 (slot 700 MHz) holds no calibration: column 0 may have been written (its acknowledge did not come); "
        "columns 1 to 86 not touched.\n"
        "Rows 11 to 125 (slots 704 to 8000 MHz) were not touched.\n" + rf_off +
            "Calibrate the R7600 again before it is used.\n"},
       10, 11, 6, true, "r7600", Part::cleared_then_untouched, 1},
      {"deaf while band 1 is cleared",
       "r7600.fault = deaf after 500",
       {"TIME OUT: ACK NOT RECEIVED",
        "Error: Calibration failed in band 1: the R7600 is not calibrated.\n"
        "Row 11 (slot 704 MHz) holds no calibration: cleared to code 0 (no attenuation, full power) by this run, not "
        "yet levelled.\n"
        "Row 12 (slot 768 MHz) holds no calibration: columns 0 to 14 cleared to code 0 (no attenuation, full power) "
        "by this run, not yet levelled; column 15 may have been written (its acknowledge did not come); columns 16 "
        "to 86 not touched.\n"
        "Row 10 (slot 700 MHz) holds the new calibration.\n"
        "Rows 13 to 125 (slots 832 to 8000 MHz) were not touched.\n" + rf_on +
            "Calibrate the R7600 again before it is used.\n"},
       11, 13, 502, false, "r7600", Part::cleared_then_untouched, 15},
      {"garbled while band 1 is levelled",
       "r7600.fault = garbage after 3000",
       {"ERROR: ACK NOT RECEIVED", "READ DATA: ad",
        "Error: Calibration failed in band 1: the R7600 is not calibrated.\n"
        "Rows 11 to 39 (slots 704 to 2496 MHz) hold no calibration: cleared to code 0 (no attenuation, full power) "
        "by this run, not yet levelled.\n"
        "Row 40 (slot 2560 MHz) holds no calibration: columns 0 to 50 cleared to code 0 (no attenuation, full power) "
        "by this run, not yet levelled; column 51 may have been written (its acknowledge did not come); columns 52 "
        "to 86 not touched.\n"
        "Row 10 (slot 700 MHz) holds the new calibration.\n"
        "Rows 41 to 125 (slots 2624 to 8000 MHz) were not touched.\n" + rf_on +
            "Calibrate the R7600 again before it is used.\n"},
       11, 41, 3002, false, "r7600", Part::cleared_then_untouched, 51},
      {"unplugged while band 2 is levelled",
       "r7600.fault = unplugged after 20000",
       {"ERROR: WriteDevice: Could not write to R7600",
        "Error: Calibration failed in band 2: the R7600 is not calibrated.\n"
        "Row 48 (slot 3072 MHz) is levelled in part: columns 0 to 21 hold the new codes; columns 22 to 86 cleared to "
        "code 0 (no attenuation, full power) by this run, not yet levelled.\n"
        "Rows 49 to 80 (slots 3136 to 5120 MHz) hold no calibration: cleared to code 0 (no attenuation, full power) "
        "by this run, not yet levelled.\n"
        "Rows 10 to 47 (slots 700 to 3008 MHz) hold the new calibration.\n"
        "Rows 81 to 125 (slots 5184 to 8000 MHz) were not touched.\n" + rf_on +
            "Calibrate the R7600 again before it is used.\n"},
       48, 81, 20000, false, "r7600", Part::levelled_then_cleared, 22},
      {"a levelled code's acknowledge lost in band 0",
       "r7600.fault = lost-ack after 110",
       {"TIME OUT: ACK NOT RECEIVED",
        "Error: Calibration failed in band 0: the R7600 is not calibrated.\n"
        "Row 10 (slot 700 MHz) is levelled in part: columns 0 to 9 hold the new codes; column 10 may have been "
        "written (its acknowledge did not come); columns 11 to 86 cleared to code 0 (no attenuation, full power) by "
        "this run, not yet levelled.\n"
        "Rows 11 to 125 (slots 704 to 8000 MHz) were not touched.\n" + rf_off +
            "Calibrate the R7600 again before it is used.\n"},
       10, 11, 112, true, "r7600", Part::levelled_then_cleared, 11},
      {"a status read's acknowledge lost in band 0",
       "r7600.fault = lost-ack after 109",
       {"ERROR: ACK NOT RECEIVED", "READ DATA: f",
        "Error: Calibration failed in band 0: the R7600 is not calibrated.\n"
        "Row 10 (slot 700 MHz) is levelled in part: columns 0 to 9 hold the new codes; columns 10 to 86 cleared to "
        "code 0 (no attenuation, full power) by this run, not yet levelled.\n"
        "Rows 11 to 125 (slots 704 to 8000 MHz) were not touched.\n" + rf_off +
            "Calibrate the R7600 again before it is used.\n"},
       10, 11, 111, true, "r7600", Part::levelled_then_cleared, 10},
      {"the meter stops answering in band 0",
       "meter_fault = silent after 40",
       {"Error: LevelPowerLoop: Error measuring power\n",
        "Error: Calibration failed in band 0: the R7600 is not calibrated.\n"
        "Row 10 (slot 700 MHz) is levelled in part: columns 0 to 18 hold the new codes; columns 19 to 86 cleared to "
        "code 0 (no attenuation, full power) by this run, not yet levelled.\n"
        "Rows 11 to 125 (slots 704 to 8000 MHz) were not touched.\n" + rf_off +
            "Calibrate the R7600 again before it is used.\n"},
       10, 11, 0, true, "r7600", Part::levelled_then_cleared, 19},
      // The last table word rewrites row 125's column 86, which its earlier levels wrote.
      {"deaf at the last table word",
       "r7600.fault = deaf after " + std::to_string(all - 2),
       {"TIME OUT: ACK NOT RECEIVED",
        "Error: Calibration failed in band 4 after every column of the table had been written.\n" + written + rf_on +
            "Cycle R7600 power before it is used.\n"},
       126, 126, all, false},
      {"deaf at the final switch-off",
       "r7600.fault = deaf after " + std::to_string(all - 1),
       {"TIME OUT: ACK NOT RECEIVED",
        "Error: Calibration written, but the R7600's RF output may still be on: its RF-off word did not get "
        "through.\n" + written + "Cycle R7600 power to switch the output off.\n"},
       126, 126, all, false},
      {"unplugged at the final switch-off",
       "r7600.fault = unplugged after " + std::to_string(all - 1),
       {"ERROR: WriteDevice: Could not write to R7600",
        "Error: Calibration written, but the R7600's RF output may still be on: its RF-off word did not get "
        "through.\n" + written + "Cycle R7600 power to switch the output off.\n"},
       126, 126, all - 1, false},
      {"no fault", "", {kCompletePopup}, 126, 126, all, true},
      {"no status byte: status reads answered by the acknowledge alone", "r7600.status = none", {kCompletePopup}, 126,
       126, all, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.bench, kRunScript);
    run();
    EXPECT_EQ(run_popups(), c.shown);
    auto unit = [&] { return sim::r7600::unit(c.unit); };
    const bool failed = c.first_uncalibrated < 126 || c.shown.back() != kCompletePopup;
    // The row in part, as the popup says.
    const int part_row = c.part == Part::levelled_then_cleared ? c.first_uncalibrated : c.first_untouched - 1;
    if (c.part == Part::levelled_then_cleared) {
      EXPECT_EQ(row_holds(part_row, unit(), c.split - 1), RowHolds::levelled);
      EXPECT_TRUE(columns_hold(part_row, c.split, AttenTable::kLastColumn, 0x00, unit()));
    } else if (c.part == Part::cleared_then_untouched) {
      EXPECT_TRUE(columns_hold(part_row, 0, c.split - 1, 0x00, unit()));
      EXPECT_TRUE(columns_hold(part_row, c.split, AttenTable::kLastColumn, 0xFF, unit()));
    }
    for (int row = AttenTable::kFirstRow; row <= AttenTable::kLastRow; ++row) {
      if (c.part != Part::none && row == part_row) continue;
      const RowHolds want = row < c.first_uncalibrated ? RowHolds::levelled
                            : row < c.first_untouched  ? RowHolds::uncalibrated
                                                       : RowHolds::erased;
      EXPECT_EQ(row_holds(row, unit()), want) << "row " << row;
    }
    if (c.words > 0) {
      EXPECT_EQ(unit()->words_received(), c.words);  // nothing after the word that failed
    }
    EXPECT_EQ(unit()->rf_on(), !c.rf_off);
    EXPECT_EQ(platform::exit_status(), failed ? 1 : 0);
    TearDown();
  }
}

TEST_F(RunFaults, LevelsNotReachedAreNamedAndTheRunIsNotComplete) {
  struct Case {
    const char* what;
    const char* bench;
    const char* set;    // script lines before the run
    std::string head;   // the popup's first lines
    long unreached;     // levels named in status lines
    const char* line;   // one of them
    bool runs_out = false;  // every slot's first level ran the attenuator out
  };
  const Case cases[] = {
      // A 40 dB pad behind a 20 dB offset: every reading 20 dB low, the unit cannot reach the top
      // levels of any slot; the columns above them keep code 0.
      {"20 dB low", "pad_db = 40", "",
       "Error: Calibration not complete: 4597 columns in 116 rows hold no calibration. 2847 levels were not reached "
       "within +/- 0.4 dB in 7 tries; their columns hold the code of the last try; 1750 more columns follow from "
       "them unmeasured (the columns above a slot's first level, code 63 after a level where the attenuator ran "
       "out):\n"
       "  slot 700 MHz (row 10): 17.0 to 3.5 dBm (columns 9 to 36)\n"
       "  slot 704 MHz (row 11): 17.0 to 3.5 dBm (columns 9 to 36)\n",
       2847, "Slot 704 MHz: 17.0 dBm not reached in 7 tries; code 0 written (row 11, column 9)\n"},
      // A 100 dB offset: every reading 80 dB high. Each slot's first level runs the attenuator out
      // to 63, and every column of every row follows from it.
      {"80 dB high", "", "set 2 7 100\n",
       "Error: Calibration not complete: 10092 columns in 116 rows hold no calibration. 116 levels were not reached "
       "within +/- 0.4 dB in 7 tries; their columns hold the code of the last try; 9976 more columns follow from "
       "them unmeasured (the columns above a slot's first level, code 63 after a level where the attenuator ran "
       "out):\n"
       "  slot 700 MHz (row 10): 17.0 dBm (column 9)\n"
       "  slot 704 MHz (row 11): 17.0 dBm (column 9)\n",
       116, "Slot 704 MHz: 17.0 dBm not reached in 7 tries; code 63 written (row 11, column 9)\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.bench, std::string("press Init\n") + c.set + "answer Confirm yes\npress CalibrateSynth\n");
    run();
    const V shown = run_popups();
    ASSERT_EQ(shown.size(), 1u);
    const std::string& m = shown[0];
    EXPECT_EQ(m.rfind(c.head, 0), 0u) << m;
    EXPECT_NE(m.find("\n  and 106 more (the status lines name each level)\n"), std::string::npos) << m;
    EXPECT_EQ(m.find("RF output may still be on"), std::string::npos) << m;
    // Every level is in a status line, where it happened.
    const auto n = std::count_if(status_lines.begin(), status_lines.end(),
                                 [](const std::string& s) { return s.find("dBm not reached in 7 tries") != std::string::npos; });
    EXPECT_EQ(n, c.unreached);
    EXPECT_NE(std::find(status_lines.begin(), status_lines.end(), c.line), status_lines.end());
    // Every row was written; RF off at the end; the run failed.
    for (int row = AttenTable::kFirstRow; row <= AttenTable::kLastRow; ++row) EXPECT_NE(row_holds(row), RowHolds::erased);
    if (c.runs_out) {
      // As the popup counts them: code 63 from each slot's first level on, filled down above it.
      for (int band = 0; band < CAL_BANDS; ++band)
        for (int row = AttenTable::Row(startarr[band]); row <= AttenTable::Row(stoparr[band]); ++row) {
          const int first = AttenTable::Column(powarr[band]);
          EXPECT_TRUE(columns_hold(row, first, AttenTable::kLastColumn, 63)) << "row " << row;
          EXPECT_TRUE(columns_hold(row, first - 1, first - 1, 62)) << "row " << row;
        }
    }
    EXPECT_FALSE(unit()->rf_on());
    EXPECT_EQ(platform::exit_status(), 1);
    TearDown();
  }
}

TEST_F(RunFaults, AUnitGoingDeafMidRunEndsTheRunWithinAFewPopups) {
  // Deaf in band 3, 35000 words into the run.
  start("r7600.fault = deaf after 35000", kRunScript);
  run();
  const V shown = run_popups();
  ASSERT_EQ(shown.size(), 2u) << ::testing::PrintToString(shown);
  EXPECT_EQ(shown[0], "TIME OUT: ACK NOT RECEIVED");
  EXPECT_EQ(shown[1].rfind("Error: Calibration failed in band 3: the R7600 is not calibrated.\n", 0), 0u) << shown[1];
  // After the word that went unanswered only the RF-off word was sent, and nothing was printed.
  EXPECT_EQ(unit()->words_received(), 35002u);
  EXPECT_EQ(unit()->words().back(), r7600_word::kRfOff);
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
