#pragma once
// QRX-R7600 Calibrate: program state, panel callbacks, the power-meter set-up and the slot
// calibration.
#include <vector>

#include "powermeter.h"
#include "userint.h"

constexpr int MAIN_INIT = 1;        // main: Init USB (Init)
constexpr int MAIN_CALIBRATE = 2;   // main: Calibrate (CalibrateSynth)
constexpr int MAIN_SETUP = 4;       // main: Setup... (Info)
constexpr int MAIN_STATUS = 7;      // main: status text box
constexpr int MAIN_DEBUG = 8;       // main: trace switch
constexpr int MAIN_CAL_ENABLE = 9;  // main: Cal Enable (UpdateCalEn)
constexpr int MAIN_CAL_DISABLE = 10;  // main: Cal Disable (DisableCal)
constexpr int SETUP_PM_TYPE = 2;    // setup: power-meter model ring (value = type code)
constexpr int SETUP_PM_ADDRESS = 3; // setup: power-meter GPIB address
constexpr int SETUP_PWR_OFFSET = 7; // setup: power offset, dB

constexpr int CAL_BANDS = 5;
constexpr int CAL_LEVELS = 87;

extern int setuphandle;
extern char rev[16];
extern PowerMeterInstrument pm;
extern int stopflag;
extern double power_range[CAL_LEVELS];
extern int power_addr[CAL_LEVELS];

// Band plan: first and last slot (MHz), start power (dBm); slot width and level step.
extern const int startarr[CAL_BANDS];
extern const int stoparr[CAL_BANDS];
extern const double powarr[CAL_BANDS];
extern const int step;
extern const double attenstep;

// Power-meter set-up: 0, or -1 after the popup.
int SetupInstruments();
void GetInstrumentAddresses();
int GetInstrumentHandles();
int GetInstrumentInfo();
int CloseInstrumentHandles();
int InitializeInstruments();

// Slot calibration. CalibrateBand: 1, or -1 (nothing sent) after the popup of a first or last
// slot outside the table (AttenTable::SlotOk).
int CalibrateBand(int band, int firstSlotMhz, int lastSlotMhz, double startPower);
int LevelPowerLoop(int slot, double target, int slotMhz, int* code, int level);

extern "C" {
int CVICALLBACK PanelCallbacks(int panel, int event, void* callbackData, int eventData1, int eventData2);
int CVICALLBACK Quit(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CVICALLBACK QuitCallbacks(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CVICALLBACK Init(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CVICALLBACK CalibrateSynth(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CVICALLBACK UpdateDebug(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CVICALLBACK Info(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CVICALLBACK HideSetupPanel(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
}

namespace r7600 {
// Whether the last level loop aborted the run (a failed reading, Quit at the damage warning, a
// word the unit did not take).
bool run_aborted();

// Whether a calibration is in progress. While one is, the controls that start a run or change
// the bench (Calibrate, Init USB, Setup..., Cal Enable, Cal Disable, the setup panel's meter and
// offset) are dimmed, and their callbacks do nothing.
bool run_in_progress();
class RunInProgress {
 public:
  RunInProgress();
  ~RunInProgress();
  RunInProgress(const RunInProgress&) = delete;
  RunInProgress& operator=(const RunInProgress&) = delete;

 private:
  std::vector<int> was_dimmed_;
};

// Ends the program's exit status with a calibration's result: 1 when it failed, 0 when it
// passed (a script's failure, 2, stands).
void record_calibration(bool passed);
}  // namespace r7600
