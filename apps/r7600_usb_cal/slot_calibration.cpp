// Slot calibration: every 64-MHz slot of the five bands, 87 powers 0.5 dB apart, each levelled
// with the 6-bit output attenuator against the power meter and written into the EEPROM table.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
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

// What a column of the unit's table holds, as the words the unit acknowledged in this run put it.
enum class Held : unsigned char {
  untouched,  // no word of this run
  cleared,    // code 0 from the clearing, not levelled yet
  levelled,   // a code that follows from a level reached: its own, filled down from it (and the
              // code 0 kept above that), or 63 after it where the attenuator ran out
  unreached,  // the last try's code of a level not reached
  derived,    // a code that follows from a level not reached, the same ways
  maybe,      // its word went out but was not acknowledged: it may have been written
};

bool written(Held h) { return h == Held::levelled || h == Held::unreached || h == Held::derived; }

// What the run has done to the unit's table, column by column, and the levels it did not reach.
struct TableState {
  int band = -1;
  Held held[AttenTable::kLastRow + 1][AttenTable::kColumns] = {};
  std::vector<Unreached> unreached;
  bool rf_off_sent = false;  // the run's one RF-off word was tried
  bool rf_off = false;       // and got through
};
TableState table_state;

// Marks columns c0 … c1 of a slot's row.
void mark(int slotMhz, int c0, int c1, Held h) {
  const int row = AttenTable::Row(slotMhz);
  if (row < AttenTable::kFirstRow || row > AttenTable::kLastRow) return;
  for (int c = std::max(c0, 0); c <= std::min(c1, AttenTable::kLastColumn); ++c) table_state.held[row][c] = h;
}

// A column whose word went out unacknowledged: it may hold that word's code. One that already
// holds a code of this run's levelling holds one either way.
void mark_unanswered(int slotMhz, int column) {
  const int row = AttenTable::Row(slotMhz);
  if (row < AttenTable::kFirstRow || row > AttenTable::kLastRow || column < 0 || column > AttenTable::kLastColumn)
    return;
  Held& h = table_state.held[row][column];
  if (!written(h)) h = Held::maybe;
}

// The run's one RF-off word, tried past a failed link too: there its failure shows no popup of
// its own, the closing popup says whether it got through.
void switch_rf_off() {
  table_state.rf_off_sent = true;
  std::optional<PastFailure> past;
  if (LinkFailed()) past.emplace();
  table_state.rf_off = RFPowerOff() == 0 && !LinkFailed();
}

int abort_run() {
  switch_rf_off();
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

constexpr const char* kClearedText = "cleared to code 0 (no attenuation, full power) by this run, not yet levelled";
constexpr const char* kMaybeText = "may have been written (its acknowledge did not come)";

// A row as a whole: every column written by the levelling, all cleared, all untouched, or mixed.
enum class RowIs { written, cleared, untouched, mixed };

// What a column says in a row's account: written, cleared or untouched.
Held kind(Held h) { return written(h) ? Held::levelled : h; }

RowIs row_is(int row) {
  const Held first = kind(table_state.held[row][0]);
  for (int c = 1; c < AttenTable::kColumns; ++c)
    if (kind(table_state.held[row][c]) != first) return RowIs::mixed;
  return first == Held::levelled ? RowIs::written : first == Held::cleared ? RowIs::cleared : RowIs::untouched;
}

// A mixed row, its columns in runs: "Row 48 (slot 3072 MHz) is levelled in part: columns 0 to 40
// hold the new codes; columns 41 to 86 cleared to code 0 ...".
std::string mixed_row_text(int row) {
  const Held* h = table_state.held[row];
  bool any_written = false;
  for (int c = 0; c < AttenTable::kColumns; ++c) any_written |= written(h[c]);
  std::string t = rows_text(row, row) + (any_written ? " is levelled in part: " : " holds no calibration: ");
  for (int c = 0; c < AttenTable::kColumns;) {
    int e = c;
    while (e + 1 < AttenTable::kColumns && kind(h[e + 1]) == kind(h[c])) ++e;
    t += c == e ? StrPrintfC("column %d ", c) : StrPrintfC("columns %d to %d ", c, e);
    const Held k = kind(h[c]);
    if (k == Held::levelled)
      t += c == e ? "holds the new code" : "hold the new codes";
    else
      t += k == Held::cleared ? kClearedText : k == Held::maybe ? kMaybeText : "not touched";
    c = e + 1;
    t += c < AttenTable::kColumns ? "; " : ".\n";
  }
  return t;
}

// The rows as the unit holds them: those without a whole calibration first (cleared, or mixed),
// then those the run wrote, then those it did not touch; neighbours alike in one line.
std::string rows_account() {
  std::string none, written_rows, untouched;
  for (int r = AttenTable::kFirstRow; r <= AttenTable::kLastRow;) {
    const RowIs is = row_is(r);
    if (is == RowIs::mixed) {
      none += mixed_row_text(r);
      ++r;
      continue;
    }
    int e = r;
    while (e + 1 <= AttenTable::kLastRow && row_is(e + 1) == is) ++e;
    if (is == RowIs::cleared)
      none += rows_hold(r, e, (std::string("no calibration: ") + kClearedText + ".\n").c_str());
    else if (is == RowIs::written)
      written_rows += rows_hold(r, e, "the new calibration.\n");
    else
      untouched += rows_text(r, e) + (r == e ? " was" : " were") + " not touched.\n";
    r = e + 1;
  }
  return none + written_rows + untouched;
}

// Columns (and their rows) whose codes follow from levels not reached: {unreached, derived, rows}.
struct NotCalibrated {
  std::size_t unreached = 0, derived = 0;
  int rows = 0;
};
NotCalibrated not_calibrated() {
  NotCalibrated n;
  for (int r = AttenTable::kFirstRow; r <= AttenTable::kLastRow; ++r) {
    bool any = false;
    for (Held h : table_state.held[r]) {
      n.unreached += h == Held::unreached;
      n.derived += h == Held::derived;
      any |= h == Held::unreached || h == Held::derived;
    }
    n.rows += any;
  }
  return n;
}

// Whether every column of every row holds a code that follows from a level reached.
bool table_calibrated() {
  for (int r = AttenTable::kFirstRow; r <= AttenTable::kLastRow; ++r)
    for (Held h : table_state.held[r])
      if (h != Held::levelled) return false;
  return true;
}

bool table_written() {
  for (int r = AttenTable::kFirstRow; r <= AttenTable::kLastRow; ++r)
    if (row_is(r) != RowIs::written) return false;
  return true;
}

constexpr const char* kRfMayBeOn = "The R7600's RF output may still be on: its RF-off word did not get through.\n";
constexpr const char* kRfIsOff = "The R7600's RF output is off: its RF-off word got through.\n";
constexpr const char* kFollowText =
    "the columns above a slot's first level, code 63 after a level where the attenuator ran out";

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

// The closing popup of a run that wrote every row but did not reach every level.
void show_unreached() {
  const auto& u = table_state.unreached;
  const NotCalibrated n = not_calibrated();
  std::string t = StrPrintfC(
      "Calibration not complete: %zu columns in %d rows hold no calibration. %zu levels were not reached within "
      "+/- %.1f dB in %d tries; their columns hold the code of the last try",
      n.unreached + n.derived, n.rows, u.size(), kTolerance, kMaxTries);
  if (n.derived > 0) t += StrPrintfC("; %zu more columns follow from them unmeasured (%s)", n.derived, kFollowText);
  t += ":\n";
  const std::vector<std::string> lines = unreached_lines(u);
  for (std::size_t i = 0; i < lines.size() && i < kNamedInMessage; ++i) t += "  " + lines[i] + "\n";
  if (lines.size() > kNamedInMessage)
    t += StrPrintfC("  and %zu more (the status lines name each level)\n", lines.size() - kNamedInMessage);
  t += table_state.rf_off ? kRfIsOff : kRfMayBeOn;
  t += "Check the power meter, the cabling and the power offset, then calibrate again. Cycle R7600 power.\n";
  MessagePopup("Error", t.c_str());
}

// The closing popup of a run that wrote and levelled its whole table, but whose RF-off failed.
void show_rf_left_on() {
  std::string t = "Calibration written, but the R7600's RF output may still be on: its RF-off word did not get through.\n";
  t += rows_account();
  t += "Cycle R7600 power to switch the output off.\n";
  MessagePopup("Error", t.c_str());
}

// The closing popup of a run that ended early: which rows and columns hold what.
void show_ended_early() {
  const TableState& s = table_state;
  const bool all_written = table_written();
  std::string t =
      all_written ? StrPrintfC("Calibration failed in band %d after every column of the table had been written.\n", s.band)
                  : StrPrintfC("Calibration failed in band %d: the R7600 is not calibrated.\n", s.band);
  t += rows_account();
  if (!s.unreached.empty()) {
    t += StrPrintfC("%zu levels before that were not reached in %d tries (the status lines name them)", s.unreached.size(),
                    kMaxTries);
    const NotCalibrated n = not_calibrated();
    if (n.derived > 0) t += StrPrintfC("; %zu more columns follow from them unmeasured (%s)", n.derived, kFollowText);
    t += ".\n";
  }
  t += s.rf_off ? kRfIsOff : kRfMayBeOn;
  t += table_calibrated() ? "Cycle R7600 power before it is used.\n" : "Calibrate the R7600 again before it is used.\n";
  MessagePopup("Error", t.c_str());
}

// The closing popup of a run whose RF-on word went out unacknowledged (the unit may have taken it).
void show_rf_on_failed() {
  std::string t =
      "Calibration not started: the R7600 did not acknowledge its RF-on word; nothing was written to its table.\n";
  t += table_state.rf_off ? kRfIsOff : kRfMayBeOn;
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
  const int on = RFPowerOn();
  if (on != 0 || LinkFailed()) {
    if (debug) MessagePopup("Error", "Error during RFPowerOn command");
    // Written but not acknowledged, the word may have switched the output on.
    if (on == 0) {
      switch_rf_off();
      show_rf_on_failed();
    }
    return Outcome::failed;
  }
  DebugPrintf("Done with RFPowerOn\n");
  if (!ConfirmPopup("Confirm",
                    "Warning, calibration re-writes portions of the R7600 EEPROM.\nIf there is a power loss during "
                    "calibration the unit may not function\nproperly and have to be returned to the factory for "
                    "re-programming.\n\nClick 'yes' to continue calibration or 'no' to abort\n"))
    return Outcome::declined;
  for (int band = 0; band < CAL_BANDS && !aborted; ++band) {
    // The band's rows are cleared slot by slot, so that a failure knows which columns it reached.
    table_state.band = band;
    const auto cleared = [](int slot, int taken, bool unanswered) {
      mark(slot, 0, taken - 1, Held::cleared);
      if (unanswered) mark_unanswered(slot, taken);
    };
    if (ClearSlotRows(startarr[band], stoparr[band], cleared) != 0) aborted = true;
    if (!aborted) CalibrateBand(band, startarr[band], stoparr[band], powarr[band]);
  }
  // RF off before the closing popup, so that the popup can say whether it went off; whatever ended
  // the run (an aborted level has tried it already).
  if (!table_state.rf_off_sent) switch_rf_off();
  if (aborted) {
    show_ended_early();
    return Outcome::failed;
  }
  const bool all_reached = table_state.unreached.empty();
  if (!all_reached)
    show_unreached();
  else if (table_state.rf_off)
    MessagePopup("Done", "Calibration complete, cycle R7600 power ");
  else
    show_rf_left_on();
  return all_reached && table_state.rf_off ? Outcome::passed : Outcome::failed;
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
    Held source = Held::levelled;  // what the slot's code follows from: its last level measured
    for (int k = 0; k < CAL_LEVELS; ++k) {
      const unsigned short column = static_cast<unsigned short>(AttenTable::Column(p));
      Held here = source == Held::levelled ? Held::levelled : Held::derived;
      if (code != kMaxCode) {
        const int levelled = LevelPowerLoop(s, p, slot, &code, k);
        if (aborted) return 1;
        source = here = levelled == 0 ? Held::levelled : Held::unreached;
        if (levelled != 0) {
          table_state.unreached.push_back({slot, p, column, code});
          PrintSub(StrPrintfC("Slot %d MHz: %.1f dBm not reached in %d tries; code %d written (row %d, column %d)\n",
                              slot, p, kMaxTries, code, AttenTable::Row(slot), column)
                       .c_str());
        }
      }
      // Past the attenuator's end the code stays 63, unmeasured.
      const int wrote = WriteAttenToEEPROM2(column, slot, code, 0);
      bool taken = wrote == 0 && !LinkFailed();
      if (taken) mark(slot, column, column, here);
      if (wrote == 0 && !taken) mark_unanswered(slot, column);
      if (taken && k == 0) {
        // The columns above the first level follow from it, filled or keeping code 0.
        const Held above = source == Held::levelled ? Held::levelled : Held::derived;
        int filled = 0;
        bool unanswered = false;
        taken = BackfillAttenStates(column, slot, code, &filled, &unanswered) == 0;
        mark(slot, taken ? 0 : column - filled, column - 1, above);
        if (unanswered) mark_unanswered(slot, column - filled - 1);
      }
      if (!taken) {
        aborted = true;  // the unit did not take its table: nothing more is sent
        return 1;
      }
      p -= attenstep;
    }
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
