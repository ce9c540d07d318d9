// Main module of QRX-R7600 Calibrate: panel callbacks and the power-meter set-up.
#include "FTDI_Play.h"

#include <cstdio>
#include <string>

#include "FTDIPanel.h"
#include "PrintSub.h"
#include "R7600Control.h"
#include "options.h"

int setuphandle = 0;
char rev[16] = "";
// Every set-up function works on this one meter session: GetInstrumentAddresses fills its address
// and type from the setup panel, GetInstrumentHandles opens it, and GetInstrumentInfo reads its
// ranges.
PowerMeterInstrument pm;
int stopflag = 0;
// main fills these as 0.5*i - 21.5, so index 0 is -21.5 dBm and index 86 is +21.5 dBm.
double power_range[CAL_LEVELS];
int power_addr[CAL_LEVELS];

namespace {
std::string text(const char* fmt, int value) {
  char out[200];
  std::snprintf(out, sizeof out, fmt, value);
  return out;
}

bool running = false;
bool meter_open = false;  // the session SetupInstruments opened and has not closed

// Holds the address of a handle variable rather than its value, because the table is built before
// main loads the panels; reading through the pointer picks up the loaded handles.
struct Dimmable {
  int* panel;
  int control;
};
// The controls that start a run or change the bench.
const Dimmable kDimmedWhileRunning[] = {
    {&panelmain, MAIN_CALIBRATE},    {&panelmain, MAIN_INIT},         {&panelmain, MAIN_SETUP},
    {&panelmain, MAIN_CAL_ENABLE},   {&panelmain, MAIN_CAL_DISABLE},  {&setuphandle, SETUP_PM_TYPE},
    {&setuphandle, SETUP_PM_ADDRESS}, {&setuphandle, SETUP_PWR_OFFSET},
};
}  // namespace

namespace r7600 {

bool run_in_progress() { return running; }

// Saves each control's own dimmed state before dimming it, so the destructor restores controls
// that were already dimmed instead of enabling them.
RunInProgress::RunInProgress() {
  running = true;
  for (const Dimmable& d : kDimmedWhileRunning) {
    int dimmed = 0;
    GetCtrlAttribute(*d.panel, d.control, ATTR_DIMMED, &dimmed);
    was_dimmed_.push_back(dimmed);
    SetCtrlAttribute(*d.panel, d.control, ATTR_DIMMED, 1);
  }
}

RunInProgress::~RunInProgress() {
  std::size_t i = 0;
  // Walks the same table in the same order, so was_dimmed_[i] belongs to the i-th control.
  for (const Dimmable& d : kDimmedWhileRunning) SetCtrlAttribute(*d.panel, d.control, ATTR_DIMMED, was_dimmed_[i++]);
  running = false;
}

void record_calibration(bool passed) {
  if (platform::exit_status() != 2) platform::set_exit_status(passed ? 0 : 1);
}

}  // namespace r7600

void GetInstrumentAddresses() {
  GetCtrlVal(setuphandle, SETUP_PM_ADDRESS, &pm.address);
  int index = 0;
  GetCtrlIndex(setuphandle, SETUP_PM_TYPE, &index);
  GetValueFromIndex(setuphandle, SETUP_PM_TYPE, index, &pm.type);
}

int GetInstrumentHandles() {
  if (GetPowerMeterHandle(&pm) < 0) return -1;
  meter_open = true;
  return 0;
}

// Needs the channel-1 sensor to span at least 700 to 8000 MHz: fmin 10 with fmax 18000 passes,
// while fmax 6000 fails. The session stays open on failure and SetupInstruments closes it.
int GetInstrumentInfo() {
  if (GetPowerMeterInfo(&pm) < 0) {
    MessagePopup("Error", text("GetInstrumentInfo: Error trying to identify Power Meter at address %d\n", pm.address).c_str());
    return -1;
  }
  if (!(pm.fmax[1] >= 8000.0 && pm.fmin[1] <= 700.0)) {
    MessagePopup("Error", "GetInstrumentInfo: Power sensor frequency range will not support calibration\n");
    return -1;
  }
  return 0;
}

int CloseInstrumentHandles() {
  // Cleared before the close, so a failed close is not tried again by the next SetupInstruments.
  meter_open = false;
  if (ClosePowerMeterHandle(&pm) < 0) {
    PrintSub("CloseInstrumentHandles: Error closing session handle to Power Meter\n");
    return -1;
  }
  return 0;
}

// On success the session stays open, with meter_open set, until the next call closes it; a failed
// identify closes it here, and a failed open leaves nothing to close.
int SetupInstruments() {
  // The session of an earlier run is closed before it is replaced (with the meter it was for).
  if (meter_open) CloseInstrumentHandles();
  GetInstrumentAddresses();
  ResetTextBox(panelmain, MAIN_STATUS, " ");
  PrintSub("SetupInstruments: Get instrument handles...\n");
  if (GetInstrumentHandles() < 0) {
    MessagePopup("Error", "GetInstrumentHandles: Could not get handle to Power Meter\n");
    MessagePopup("Error", "SetupInstruments: Could not communicate\n\nwith all instruments verify GPIB addresses\n");
    return -1;
  }
  PrintSub("SetupInstruments: Read instrument parameters...\n");
  if (GetInstrumentInfo() < 0) {
    CloseInstrumentHandles();
    MessagePopup("Error", "SetupInstruments: Could not identify all GPIB instruments");
    return -1;
  }
  MessagePopup("Done", "Instrument setup complete\n");
  return 0;
}

int InitializeInstruments() {
  if (SetUpPowerMeter(&pm, 1, 2, 1, 800.0) < 0) {
    const char* t = "InitializeInstruments: Error setting up power meter channel 1\n";
    // The message is traced only when debug is on; the popup shows either way.
    if (debug) PrintSub(t);
    MessagePopup("Error", t);
    return -1;
  }
  return 0;
}

extern "C" {

int CVICALLBACK PanelCallbacks(int, int event, void*, int, int) {
  // Closing the panel ends RunUserInterface, after which main discards the panel and closes the
  // device.
  if (event == EVENT_CLOSE) QuitUserInterface(0);
  return 0;
}

int CVICALLBACK Quit(int, int, int event, void*, int, int) {
  // Unlike Init and Info, this is not checked against run_in_progress, and WriteDeviceLocal is
  // sent before the loop ends.
  if (event == EVENT_COMMIT) {
    WriteDeviceLocal();
    QuitUserInterface(0);
  }
  return 0;
}

int CVICALLBACK QuitCallbacks(int, int, int event, void*, int, int) {
  if (event == EVENT_COMMIT) stopflag = 1;
  return 0;
}

int CVICALLBACK Init(int, int, int event, void*, int, int) {
  // CheckUSB's result is not checked here.
  if (event == EVENT_COMMIT && !r7600::run_in_progress()) CheckUSB();
  return 0;
}

int CVICALLBACK UpdateDebug(int, int, int event, void*, int, int) {
  if (event == EVENT_COMMIT) GetCtrlVal(panelmain, MAIN_DEBUG, &debug);
  return 0;
}

int CVICALLBACK Info(int, int, int event, void*, int, int) {
  if (event == EVENT_COMMIT && !r7600::run_in_progress()) DisplayPanel(setuphandle);
  return 0;
}

int CVICALLBACK HideSetupPanel(int, int, int event, void*, int, int) {
  if (event == EVENT_COMMIT) HidePanel(setuphandle);
  return 0;
}

}  // extern "C"
