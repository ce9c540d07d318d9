// Main module of QRX-R7600 Calibrate: panel callbacks and the power-meter set-up.
#include "FTDI_Play.h"

#include <cstdio>
#include <string>

#include "FTDIPanel.h"
#include "PrintSub.h"
#include "R7600Control.h"

int setuphandle = 0;
char rev[16] = "";
PowerMeterInstrument pm;
int stopflag = 0;
double power_range[CAL_LEVELS];
int power_addr[CAL_LEVELS];

namespace {
std::string text(const char* fmt, int value) {
  char out[200];
  std::snprintf(out, sizeof out, fmt, value);
  return out;
}
}  // namespace

void GetInstrumentAddresses() {
  GetCtrlVal(setuphandle, SETUP_PM_ADDRESS, &pm.address);
  int index = 0;
  GetCtrlIndex(setuphandle, SETUP_PM_TYPE, &index);
  GetValueFromIndex(setuphandle, SETUP_PM_TYPE, index, &pm.type);
}

int GetInstrumentHandles() { return GetPowerMeterHandle(&pm) < 0 ? -1 : 0; }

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
  if (ClosePowerMeterHandle(&pm) < 0) {
    PrintSub("CloseInstrumentHandles: Error closing session handle to Power Meter\n");
    return -1;
  }
  return 0;
}

int SetupInstruments() {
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
    if (debug) PrintSub(t);
    MessagePopup("Error", t);
    return -1;
  }
  return 0;
}

extern "C" {

int CVICALLBACK PanelCallbacks(int, int event, void*, int, int) {
  if (event == EVENT_CLOSE) QuitUserInterface(0);
  return 0;
}

int CVICALLBACK Quit(int, int, int event, void*, int, int) {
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
  if (event == EVENT_COMMIT) CheckUSB();
  return 0;
}

int CVICALLBACK UpdateDebug(int, int, int event, void*, int, int) {
  if (event == EVENT_COMMIT) GetCtrlVal(panelmain, MAIN_DEBUG, &debug);
  return 0;
}

int CVICALLBACK Info(int, int, int event, void*, int, int) {
  if (event == EVENT_COMMIT) DisplayPanel(setuphandle);
  return 0;
}

int CVICALLBACK HideSetupPanel(int, int, int event, void*, int, int) {
  if (event == EVENT_COMMIT) HidePanel(setuphandle);
  return 0;
}

}  // extern "C"
