#pragma once
// The main module's link to the synthesizer: the USB check behind the Init callback, tuning and
// the named control words. The rest of the main module (main, panels, the other callbacks, the
// calibration) builds on these.
#include "userint.h"

// The index GetDevices returned, kept by CheckUSB.
extern int device_num;

// Finds and opens the synthesizer: 0 when it is open, −1 otherwise.
int CheckUSB(void);
// Tunes to the frequency clamped to 700..8000 MHz and waits 0.1 s. 0.
int UpdateFreq(int frequencyMhz);

// 0, or 1 when the write failed.
int GoToRemote(void);
// The write's status (0 or −1).
int EnableCal(void);
// 0, or 1 when the write failed.
int RFPowerOn(void);
int RFPowerOff(void);

// Panel callbacks of the main panel that send control words whatever the event.
// DisableCal: remote with calibration disabled, returns the write's status.
int CVICALLBACK DisableCal(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
// UpdateCalEn: remote with calibration enabled, returns 0.
int CVICALLBACK UpdateCalEn(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
