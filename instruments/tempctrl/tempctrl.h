#pragma once
// Temperature-controller driver: controllers on GPIB named by their type codes 4 (a controller
// of set-point commands "SI" and "GT", read with "PT1"), 489 (register writes "W" and reads "R")
// and 4310 (Temptronic TP04310 ThermoStream, "SETP" and "TEMP?"). Type 0: no controller.
//
// Calling order: set type and address -> InitTempControl (GetTempControlHandle) ->
// SetTempControl / GetTempControl ... -> CloseTempControlHandle, which first sets 25 degrees.
// Temperatures in degrees Celsius. The temperature operations pass the label "SetTempControl"
// or "GetTempControl" (no colon) and run with gGpib 0 as well (the bus layer sends nothing).
#include "instrument.h"

constexpr int TEMPCTRL_TYPE_4 = 4;
constexpr int TEMPCTRL_TYPE_489 = 489;
constexpr int TEMPCTRL_TYPE_4310 = 4310;

struct TempControlFields : InstrumentHead {
  char idn[300];  // not filled by this driver
};
struct TempControlInstrument : TempControlFields, InstrumentIoBlock {};  // the I/O block last

// GetTempControlHandle; "Error" popup "InitHardware: Could not get handle to temperature
// controller.\n" and -1 when it fails.
int InitTempControl(TempControlInstrument* tc);
int GetTempControlHandle(TempControlInstrument* tc);
// Sets 25.0 degrees and closes the session; when the set-point cannot be written the session
// stays open and the result is -1.
int CloseTempControlHandle(TempControlInstrument* tc);

// Type 489 below 20.0 degrees first starts its compressor ("W 2001, 1", "W 2001, 0").
int SetTempControl(TempControlInstrument* tc, double degrees);
// The temperature read into *degrees; -1 with *degrees untouched for a failed query or a reply
// that holds no number (printed when debug is on, no popup). With gGpib 0 nothing is read: 0
// with *degrees 0.0, as the blank reply reads.
int GetTempControl(TempControlInstrument* tc, double* degrees);
