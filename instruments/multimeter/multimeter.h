#pragma once
// Multimeter driver: the Keithley 6485 picoammeter (type code 6485) and the Agilent 34401A
// (34401) on GPIB, and the Agilent 34405A (34405) on USB. Type 0: no meter; every operation
// returns 0 for it.
//
// Calling order: set type and address -> InitDmm (GetDmmHandle + GetDmmInfo) ->
// SetDmmModeDCCurr / SetDmmModeDCVolt / SetDmmModeRes -> GetDmmMeas ... -> CloseDmmHandle.
// Currents in A, voltages in V, resistances in ohm.
//
// The 34405A is found by its USB serial number, which GetDmmHandle asks of the operator (prompt
// "Serial Number"); the record's GPIB address only appears in the prompt's text. The serial must
// be 1 to 20 letters and digits (it goes into the resource "USB0::0x0957::0x0618::<serial>::INSTR",
// upper-cased); anything else is refused with an "Error" popup and -1.
//
// Kept as test programs have always had them: identification sets the 6485's imax to 20.0 (A,
// while its top range is 20 mA), and its identification compares characters 7 to 10 of the model
// field ("MODEL 6485"; a field "6485" alone fails). SetDmmModeRes carries the label
// "SetDmmModeDCVolt:". The 6485 has no voltage or resistance set-up: refused with -1, no popup.
#include "instrument.h"

constexpr int DMM_TYPE_6485 = 6485;
constexpr int DMM_TYPE_34401 = 34401;
constexpr int DMM_TYPE_34405 = 34405;

struct DmmFields : InstrumentHead {
  // flag (InstrumentHead): 1 after a successful identification, 0 after a failed one.
  int mode;       // 0 after identification (34401, 34405), 2 after the DC-voltage set-up,
                  // 1 after the resistance set-up; read by nothing
  double vmax;    // V, set by identification (-99.0 when it failed)
  double imax;    // A, set by identification (0.0 when it failed)
  char idn[300];  // not filled by this driver
};
struct DmmInstrument : DmmFields, InstrumentIoBlock {};  // the I/O block last

// GetDmmHandle, then GetDmmInfo; "Error" popups "InitHardware: ..." and -1 when either fails.
int InitDmm(DmmInstrument* dmm);
int GetDmmHandle(DmmInstrument* dmm);
int CloseDmmHandle(DmmInstrument* dmm);
// "*RST", 0.3 s, "*IDN?"; sets vmax, imax, flag (and mode). With gGpib 0: 0 at once.
int GetDmmInfo(DmmInstrument* dmm);

// One reading into *value. -1 with *value untouched for a failed transfer or a reply that is no
// number (no popup). With gGpib 0 nothing is read: 0, *value untouched.
int GetDmmMeas(DmmInstrument* dmm, double* value);
// DC current on the range (A); fast non-zero: the 34401A's short integration and no trigger
// delay. The 6485 refuses a range above imax with an "Error" popup after ":CONF:CURR:DC".
int SetDmmModeDCCurr(DmmInstrument* dmm, double range, int fast);
int SetDmmModeDCVolt(DmmInstrument* dmm);
int SetDmmModeRes(DmmInstrument* dmm);
