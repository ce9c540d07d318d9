// Slot calibration: every 64-MHz slot of the five bands, 87 powers 0.5 dB apart, each levelled
// with the 6-bit output attenuator against the power meter and written into the EEPROM table.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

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

bool aborted = false;

int abort_run() {
  RFPowerOff();
  aborted = true;
  return -1;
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
  PrintSub(platform::format("Calibrating band %d .....\n", band).c_str());
  int slots = last >= first ? (last - first) / step + 1 : 0;
  for (int s = 0; s < slots && !aborted; ++s) {
    int slot = first + step * s;
    UpdateFreq(slots == 1 ? slot : slot + step / 2);
    int code = 0;
    double p = start_power;
    for (int k = 0; k < CAL_LEVELS; ++k) {
      unsigned short column = static_cast<unsigned short>(AttenTable::Column(p));
      if (code == kMaxCode) {
        WriteAttenToEEPROM2(column, slot, kMaxCode, 0);
      } else {
        LevelPowerLoop(s, p, slot, &code, k);
        if (aborted) return 1;
        WriteAttenToEEPROM2(column, slot, code, 0);
      }
      if (k == 0) BackfillAttenStates(column, slot, code);
      p -= attenstep;
    }
  }
  if (!aborted) PrintSub(platform::format("Band %d cal complete.....\n", band).c_str());
  return 1;
}

extern "C" int CVICALLBACK CalibrateSynth(int, int, int event, void*, int, int) {
  if (event != EVENT_COMMIT) return 0;
  aborted = false;
  if (SetupInstruments() < 0) {
    MessagePopup("Error", "Could not setup all hardware,\ncheck instrument selection on \nATE setup window\n");
    return 0;
  }
  if (InitializeInstruments() < 0) {
    MessagePopup("Error", "CalibrateSynth: Error Initializing Instruments");
    return 0;
  }
  DebugPrintf("Done with initializeInstruments\n");
  if (GoToRemote() != 0) {
    if (debug) MessagePopup("Error", "Error during GoToRemote");
    return 0;
  }
  DebugPrintf("Done with GoToRemote\n");
  if (EnableCal() != 0) {
    if (debug) MessagePopup("Error", "Error during cal enable");
    return 0;
  }
  DebugPrintf("Done with EnableCal\n");
  if (RFPowerOn() != 0) {
    if (debug) MessagePopup("Error", "Error during RFPowerOn command");
    return 0;
  }
  DebugPrintf("Done with RFPowerOn\n");
  if (!ConfirmPopup("Confirm",
                    "Warning, calibration re-writes portions of the R7600 EEPROM.\nIf there is a power loss during "
                    "calibration the unit may not function\nproperly and have to be returned to the factory for "
                    "re-programming.\n\nClick 'yes' to continue calibration or 'no' to abort\n"))
    return 0;
  for (int band = 0; band < CAL_BANDS; ++band) {
    Write_3F_To_EEPROM(band, startarr[band], stoparr[band], powarr[band]);
    CalibrateBand(band, startarr[band], stoparr[band], powarr[band]);
    if (aborted) return 0;
  }
  MessagePopup("Done", "Calibration complete, cycle R7600 power ");
  RFPowerOff();
  return 0;
}
