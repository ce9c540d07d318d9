// Instrument set-up: the power meter picked on the setup panel and the generator on its COM port.
#include "cal_run.h"
#include "ZorvaneR7650.h"
#include "gpib_bus.h"
#include "powermeter.h"
#include "waitbox.h"

PowerMeterInstrument pm;
int initialized = 0;

namespace {
// The meter session of the last set-up (pm.handle, VI_NULL when none is open) is closed before a
// new set-up opens another, with the model it was opened for: the ring may name another by now.
int g_opened_type = 0;

void close_replaced_meter() {
  if (pm.handle == VI_NULL) return;
  PowerMeterInstrument opened = pm;
  opened.type = g_opened_type;
  ClosePowerMeterHandle(&opened);
  pm.handle = VI_NULL;
}
}  // namespace

void GetInstrumentAddresses(int enable) {
  if (enable != 1) return;
  GetCtrlVal(setuphandle, SETUP_COM_PORT, &Synth[0].comPort);
  GetCtrlVal(setuphandle, SETUP_PM_ADDRESS, &pm.address);
  int index = 0;
  GetCtrlIndex(setuphandle, SETUP_PM_TYPE, &index);
  GetValueFromIndex(setuphandle, SETUP_PM_TYPE, index, &pm.type);
}

int GetInstrumentHandles(int enable) {
  if (enable != 1) return 0;
  close_replaced_meter();
  if (GetPowerMeterHandle(&pm) < 0) {
    pm.handle = VI_NULL;  // nothing was opened
    MessagePopup("Error", "GetInstrumentHandles: Could not get handle to Power Meter\n");
    return -1;
  }
  g_opened_type = pm.type;
  // The generator on the COM port the panel names now: a session on another port, or one whose
  // line has gone since (an adapter pulled and plugged back; a drain of a line that is gone
  // fails), is closed and opened anew.
  if (Synth[0].opened == 1 && (!SynthSessionCurrent(&Synth[0]) || FlushSynth(&Synth[0]) < 0)) CloseSynth(&Synth[0]);
  if (InitSynth(&Synth[0]) < 0) {
    MessagePopup("Error",
                 StrPrintfC("GetInstrumentHandles: could not open session to comport %d\n", Synth[0].comPort).c_str());
    return -1;
  }
  return 0;
}

int GetInstrumentInfo(int enable) {
  if (enable != 1) return 0;
  if (GetPowerMeterInfo(&pm) < 0) {
    MessagePopup(
        "Error",
        StrPrintfC("GetInstrumentHandles: Error trying to identify Power Meter at address %d\n", pm.address).c_str());
    return -1;
  }
  return 0;
}

int CloseInstrumentHandles(int enable) {
  if (enable != 1) return 0;
  if (ClosePowerMeterHandle(&pm) < 0) {
    PrintSub("CloseInstrumentHandles: Error closing session handle to Power Meter\n");
    return -1;
  }
  pm.handle = VI_NULL;
  CloseSynth(&Synth[0]);
  return 0;
}

int SetupInstruments(int enable) {
  if (enable != 1) return 0;
  GetInstrumentAddresses(1);
  PrintSub("SetupInstruments: Get instrument handles...\n");
  if (GetInstrumentHandles(1) < 0) {
    MessagePopup("Error", "SetupInstruments: Could not communicate\n\nwith all instruments verify GPIB addresses\n");
    return -1;
  }
  PrintSub("SetupInstruments: Read instrument parameters...\n");
  int wait = 0;
  WaitMessageLibGpib(&wait, "Reading instrument parameters...", 1);
  // The set-up is verified only when the generator answered too: its serial number is read here.
  if (GetInstrumentInfo(1) < 0 || UpdateSN(&Synth[0]) < 0) {
    CloseInstrumentHandles(1);
    WaitMessageLibGpib(&wait, "", 0);
    return -1;
  }
  WaitMessageLibGpib(&wait, "", 0);
  MessagePopup("Done", "Instrument setup has been verified\n");
  return 0;
}

int InitializeInstruments(int enable, int channel) {
  if (enable != 1) return 0;
  if (SetUpPowerMeter(&pm, static_cast<short>(channel), 2, 1, 800.0) < 0) {
    const char* text = "InitializeInstruments: Error setting up power meter channel 1\n";
    if (debug) PrintSub(text);
    MessagePopup("Error", text);
    return -1;
  }
  return 0;
}

int UpdateSN(SynthRecord* rec) {
  int sn = 0;
  if (ReadSN(rec, &sn) < 0)
    return r7650::generator_failed(StrPrintfC("UpdateSN: COM port %d", rec->comPort));
  PrintSub(StrPrintfC("Found Serial Number %d\n", sn).c_str());
  return 0;
}

int init() {
  if (initialized == 1) return 0;
  if (SetupInstruments(1) < 0) {
    MessagePopup("Error", "Could not setup all hardware\n");
    return -1;
  }
  if (InitializeInstruments(1, 1) < 0) {
    MessagePopup("Error", "CalibrateSynth: Error Initializing Instruments");
    return -1;
  }
  initialized = 1;
  return 0;
}
