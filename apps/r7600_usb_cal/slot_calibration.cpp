// Slot calibration: every 64-MHz slot of the five bands, 87 powers 0.5 dB apart, each levelled
// with the 6-bit output attenuator against the power meter and written into the EEPROM table.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "AttenTable.h"
#include "FTDIPanel.h"
#include "FTDI_Play.h"
#include "PrintSub.h"
#include "R7600Control.h"
#include "instrument.h"
#include "utility.h"

const int startarr[CAL_BANDS] = {700, 704, 2624, 5184, 6080};
const int stoparr[CAL_BANDS] = {700, 2560, 5120, 6016, 8000};
const double powarr[CAL_BANDS] = {17.0, 17.0, 15.0, 13.0, 10.0};
const int step = 64;
const double attenstep = 0.5;

namespace {

constexpr double kTolerance = 0.4;
constexpr double kReached = kTolerance / 2;
constexpr int kMaxTries = 7;
constexpr double kFirstSetting = 15.0;
constexpr double kFullScale = 21.5;
constexpr double kMinStep = 0.55;
constexpr double kSettle = 0.1;
constexpr int kMaxCode = 63;
// Bounds of what the setup panel may hold for a run.
constexpr int kMaxGpibAddress = 30;
constexpr double kMaxOffsetDb = 100.0;
// Unreached levels the closing message names one by one (the status lines name every one).
constexpr std::size_t kNamedInMessage = 10;

bool aborted = false;

// A level the loop did not bring within the tolerance.
struct Unreached {
  int slot_mhz;
  double dbm;
  int column;
  int code;
};

// What the run has done to the unit's table: the slots whose rows it has cleared and not
// levelled yet (first > last: none), and the levels it did not reach.
struct TableState {
  int band = -1;
  int cleared_first = 0, cleared_last = -1;
  std::vector<Unreached> unreached;
};
TableState table_state;

int abort_run() {
  RFPowerOff();  // sends nothing once the unit has stopped taking words
  aborted = true;
  return -1;
}

int slot_count(int first, int last) { return last >= first ? (last - first) / step + 1 : 0; }

// The slot of a table row: 700 MHz for the first, 64 MHz a row after it.
int slot_of_row(int row) { return row == AttenTable::kFirstRow ? startarr[0] : AttenTable::kSlotMhz * row; }

// "Rows 45 to 80 (slots 2880 to 5120 MHz)", or one row.
std::string rows_text(int r0, int r1) {
  if (r0 == r1) return StrPrintfC("Row %d (slot %d MHz)", r0, slot_of_row(r0));
  return StrPrintfC("Rows %d to %d (slots %d to %d MHz)", r0, r1, slot_of_row(r0), slot_of_row(r1));
}

// "Rows ... hold" or "Row ... holds".
std::string rows_hold(int r0, int r1, const char* what) {
  return rows_text(r0, r1) + (r0 == r1 ? " holds " : " hold ") + what;
}

// Unreached levels in runs of neighbouring columns of one slot, one line a run:
// "slot 704 MHz (row 11): 17.0 to 14.5 dBm (columns 9 to 14)".
std::vector<std::string> unreached_lines(const std::vector<Unreached>& u) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < u.size();) {
    std::size_t j = i;
    while (j + 1 < u.size() && u[j + 1].slot_mhz == u[i].slot_mhz && u[j + 1].column == u[j].column + 1) ++j;
    const Unreached &a = u[i], &b = u[j];
    if (i == j)
      lines.push_back(StrPrintfC("slot %d MHz (row %d): %.1f dBm (column %d)", a.slot_mhz, AttenTable::Row(a.slot_mhz),
                                 a.dbm, a.column));
    else
      lines.push_back(StrPrintfC("slot %d MHz (row %d): %.1f to %.1f dBm (columns %d to %d)", a.slot_mhz,
                                 AttenTable::Row(a.slot_mhz), a.dbm, b.dbm, a.column, b.column));
    i = j + 1;
  }
  return lines;
}

// The closing popup of a run that levelled every slot but not every level.
void show_unreached() {
  const auto& u = table_state.unreached;
  std::string t = StrPrintfC(
      "Calibration not complete: %zu levels were not reached within +/- %.1f dB in %d tries; their columns hold "
      "the code of the last try:\n",
      u.size(), kTolerance, kMaxTries);
  const std::vector<std::string> lines = unreached_lines(u);
  for (std::size_t i = 0; i < lines.size() && i < kNamedInMessage; ++i) t += "  " + lines[i] + "\n";
  if (lines.size() > kNamedInMessage)
    t += StrPrintfC("  and %zu more (the status lines name each level)\n", lines.size() - kNamedInMessage);
  t += "Check the power meter, the cabling and the power offset, then calibrate again. Cycle R7600 power.\n";
  MessagePopup("Error", t.c_str());
}

// The closing popup of a run that ended early: which rows hold what.
void show_ended_early() {
  const TableState& s = table_state;
  std::string t = StrPrintfC("Calibration failed in band %d: the R7600 is not calibrated.\n", s.band);
  // Rows below the cleared ones hold this run's codes, rows above them were not touched.
  const int cleared0 = AttenTable::Row(s.cleared_first), cleared1 = AttenTable::Row(s.cleared_last);
  if (s.cleared_first <= s.cleared_last)
    t += rows_hold(cleared0, cleared1,
                   "no calibration: cleared to code 0 (no attenuation, full power) by this run, not yet levelled.\n");
  if (cleared0 > AttenTable::kFirstRow) t += rows_hold(AttenTable::kFirstRow, cleared0 - 1, "the new calibration.\n");
  const int untouched = std::max(cleared1 + 1, cleared0);
  if (untouched <= AttenTable::kLastRow)
    t += rows_text(untouched, AttenTable::kLastRow) + (untouched == AttenTable::kLastRow ? " was" : " were") +
         " not touched.\n";
  if (!s.unreached.empty())
    t += StrPrintfC("%zu levels before that were not reached in %d tries (the status lines name them).\n",
                    s.unreached.size(), kMaxTries);
  t += "Calibrate the R7600 again before it is used.\n";
  MessagePopup("Error", t.c_str());
}

// The setup panel's values, refused when they cannot describe a run.
bool run_parameters_ok() {
  int address = 0;
  double offset = 0.0;
  GetCtrlVal(setuphandle, SETUP_PM_ADDRESS, &address);
  GetCtrlVal(setuphandle, SETUP_PWR_OFFSET, &offset);
  if (address < 0 || address > kMaxGpibAddress) {
    MessagePopup("Error", StrPrintfC("CalibrateSynth: the power meter's GPIB address %d is not an address from 0 to %d;\n"
                                     "set it on the ATE setup window\n",
                                     address, kMaxGpibAddress)
                              .c_str());
    return false;
  }
  if (!(std::fabs(offset) <= kMaxOffsetDb)) {
    MessagePopup("Error", StrPrintfC("CalibrateSynth: a power offset of %g dB is no bench's loss (-%.0f to %.0f dB);\n"
                                     "set it on the ATE setup window\n",
                                     offset, kMaxOffsetDb, kMaxOffsetDb)
                              .c_str());
    return false;
  }
  return true;
}

// Holds the unit's link for a run: the first word it does not take ends the run.
struct LinkHold {
  LinkHold() { HoldLink(true); }
  ~LinkHold() { HoldLink(false); }
};

enum class Outcome { passed, failed, declined };

Outcome calibrate() {
  aborted = false;
  table_state = TableState{};
  if (!run_parameters_ok()) return Outcome::failed;
  if (SetupInstruments() < 0) {
    MessagePopup("Error", "Could not setup all hardware,\ncheck instrument selection on \nATE setup window\n");
    return Outcome::failed;
  }
  if (InitializeInstruments() < 0) {
    MessagePopup("Error", "CalibrateSynth: Error Initializing Instruments");
    return Outcome::failed;
  }
  DebugPrintf("Done with initializeInstruments\n");
  LinkHold hold;
  if (GoToRemote() != 0 || LinkFailed()) {
    if (debug) MessagePopup("Error", "Error during GoToRemote");
    return Outcome::failed;
  }
  DebugPrintf("Done with GoToRemote\n");
  if (EnableCal() != 0 || LinkFailed()) {
    if (debug) MessagePopup("Error", "Error during cal enable");
    return Outcome::failed;
  }
  DebugPrintf("Done with EnableCal\n");
  if (RFPowerOn() != 0 || LinkFailed()) {
    if (debug) MessagePopup("Error", "Error during RFPowerOn command");
    return Outcome::failed;
  }
  DebugPrintf("Done with RFPowerOn\n");
  if (!ConfirmPopup("Confirm",
                    "Warning, calibration re-writes portions of the R7600 EEPROM.\nIf there is a power loss during "
                    "calibration the unit may not function\nproperly and have to be returned to the factory for "
                    "re-programming.\n\nClick 'yes' to continue calibration or 'no' to abort\n"))
    return Outcome::declined;
  for (int band = 0; band < CAL_BANDS && !aborted; ++band) {
    // The band's rows are cleared slot by slot, so that a failure knows which it reached.
    table_state.band = band;
    table_state.cleared_first = startarr[band];
    table_state.cleared_last = startarr[band] - step;  // none yet
    if (ClearSlotRows(startarr[band], stoparr[band], &table_state.cleared_last) != 0) aborted = true;
    if (!aborted) CalibrateBand(band, startarr[band], stoparr[band], powarr[band]);
  }
  if (aborted) {
    show_ended_early();
    return Outcome::failed;
  }
  const bool all_reached = table_state.unreached.empty();
  if (all_reached)
    MessagePopup("Done", "Calibration complete, cycle R7600 power ");
  else
    show_unreached();
  const bool rf_off = RFPowerOff() == 0 && !LinkFailed();
  return all_reached && rf_off ? Outcome::passed : Outcome::failed;
}

}  // namespace

namespace r7600 {
bool run_aborted() { return aborted; }
}  // namespace r7600

int LevelPowerLoop(int /*slot*/, double target, int slotMhz, int* code_out, int /*level*/) {
  SetPMFreq(&pm, slotMhz, 1);
  DebugPrintf(" *** TargetPower = %.2f\n", target);
  double offset = 0.0;
  GetCtrlVal(setuphandle, SETUP_PWR_OFFSET, &offset);
  double setting = kFirstSetting;
  int code = 0, tries = 0;
  bool reached = false, remembered = false;
  int remembered_code = 0;
  double remembered_error = 0.0, out = 0.0;
  do {
    SetPower(setting, 0, kFullScale, &code);
    if (LinkFailed()) return abort_run();
    setting = kFullScale - code / 2.0;
    Delay(kSettle);
    double reading = 0.0;
    if (MeasurePM(&pm, &reading, 1) < 0) {
      MessagePopup("Error", "LevelPowerLoop: Error measuring power\n");
      return abort_run();
    }
    out = reading + offset;
    char status[kReplyTextSize] = "";
    WriteDevice(r7600_word::kStatusRead, status, sizeof status);
    if (LinkFailed()) return abort_run();
    DebugPrintf("LevelPowerLoop: status = %c\n", status[0] ? status[0] : ' ');
    double e = std::fabs(out - target);
    double move = e >= 0.5 ? e : kMinStep;
    if (e <= kReached) {
      reached = true;
    } else if (e <= kTolerance) {
      if (!remembered) {
        remembered = true;
        remembered_code = code;
        remembered_error = e;
        setting += out < target ? 0.5 : -0.5;
      } else {
        reached = true;
        if (!(e < remembered_error)) code = remembered_code;
      }
    } else if (out < target) {
      setting = std::min(setting + move, kFullScale);
      DebugPrintf("LevelPowerLoop (up): pmeas = %.3f, incr power by %.2f  set to (pin) = %.2f\n", out, move, setting);
      if (reading + move > pm.pmax[1]) {
        int b = GenericMessagePopup("DAMAGE WARNING", "WARNING - Approaching damage threshold of Power Sensor\n", "Quit",
                                    "Continue", "", nullptr, 0, 0, VAL_GENERIC_POPUP_BTN1, VAL_GENERIC_POPUP_BTN1,
                                    VAL_GENERIC_POPUP_BTN1);
        if (b == VAL_GENERIC_POPUP_BTN1) return abort_run();
      }
    } else {
      setting = std::max(setting - move, -kFullScale);
      DebugPrintf("LevelPowerLoop (down): pmeas = %.3f, decr power by %.2f  set to (pin)= %.2f\n", out, move, setting);
    }
    ++tries;
  } while (tries < kMaxTries && !reached);
  code = std::min(code, kMaxCode);
  *code_out = code;
  if (reached) {
    DebugPrintf("LevelPowerLoop: freq = %d, power level set at %.3f, atten (hex) = %x in %d tries\n\n", slotMhz, out, code, tries);
    return 0;
  }
  DebugPrintf("LevelPowerLoop: Could not reach %.3f (+/- %.3f) db in %d tries\n\n", target, kTolerance, kMaxTries);
  return -1;
}

int CalibrateBand(int band, int first, int last, double start_power) {
  if (!AttenTable::SlotsOk("CalibrateBand", first, last)) return -1;
  PrintSub(StrPrintfC("Calibrating band %d .....\n", band).c_str());
  const int slots = slot_count(first, last);
  for (int s = 0; s < slots && !aborted; ++s) {
    const int slot = first + step * s;
    UpdateFreq(slots == 1 ? slot : slot + step / 2);
    if (LinkFailed()) {
      aborted = true;
      return 1;
    }
    int code = 0;
    double p = start_power;
    for (int k = 0; k < CAL_LEVELS; ++k) {
      const unsigned short column = static_cast<unsigned short>(AttenTable::Column(p));
      if (code != kMaxCode) {
        const int levelled = LevelPowerLoop(s, p, slot, &code, k);
        if (aborted) return 1;
        if (levelled != 0) {
          table_state.unreached.push_back({slot, p, column, code});
          PrintSub(StrPrintfC("Slot %d MHz: %.1f dBm not reached in %d tries; code %d written (row %d, column %d)\n",
                              slot, p, kMaxTries, code, AttenTable::Row(slot), column)
                       .c_str());
        }
      }
      // Past the attenuator's end the code stays 63, unmeasured.
      const bool written = WriteAttenToEEPROM2(column, slot, code, 0) == 0 && !LinkFailed() &&
                           (k != 0 || BackfillAttenStates(column, slot, code) == 0);
      if (!written) {
        aborted = true;  // the unit did not take its table: nothing more is sent
        return 1;
      }
      p -= attenstep;
    }
    if (table_state.band == band) table_state.cleared_first = slot + step;  // this row is levelled
  }
  if (!aborted) PrintSub(StrPrintfC("Band %d cal complete.....\n", band).c_str());
  return 1;
}

extern "C" int CVICALLBACK CalibrateSynth(int, int, int event, void*, int, int) {
  if (event != EVENT_COMMIT) return 0;
  if (r7600::run_in_progress()) return 0;  // one run at a time
  r7600::RunInProgress busy;
  const Outcome o = calibrate();
  if (o != Outcome::declined) r7600::record_calibration(o == Outcome::passed);
  return 0;
}
