#pragma once
// Function-generator driver: the Agilent 33220A (type code 33220) and 33250A (33250) on GPIB,
// set up for externally triggered pulse or waveform bursts. This directory also holds the BERT
// (bert.h) and frequency-counter (freq_counter.h) drivers.
//
// Calling order: set type and address -> InitFgen (GetFgenHandle + GetFgenInfo) ->
// SetFgenOutputLoad / SetFgenTrigBurstPulse / SetFgenTrigBurstWaveform / SetFgenOutput ... ->
// CloseFgenHandle. Times in us, levels in V, loads in ohm.
//
// The handle, close and identification operations refuse type 0 like an unknown code; the
// others return 0 for it. Pulse times go out in seconds without losing precision (a 0.3 us
// width is "3e-07", not 0.000000). A failed write ends an operation with -1.
#include "instrument.h"

constexpr int FGEN_TYPE_33220 = 33220;
constexpr int FGEN_TYPE_33250 = 33250;

// Function indexes of SetFgenTrigBurstWaveform: 0 "SIN", 1 "SQU", 2 "RAMP", 3 "PULS", 4 "NOIS",
// 5 "DC", 6 "USER". Output states: 0 "OFF", 1 "ON".
constexpr int FGEN_FUNCTION_PULSE = 3;

struct FgenFields : InstrumentHead {
  // flag (InstrumentHead) is not used by this class.
  double fmax;    // MHz: 20.0 (33220) or 80.0 (33250), set by identification; read by nothing
  char idn[300];  // the "*IDN?" reply
};
struct FgenInstrument : FgenFields, InstrumentIoBlock {};  // the I/O block last

int InitFgen(FgenInstrument* fg);
int GetFgenHandle(FgenInstrument* fg);
int CloseFgenHandle(FgenInstrument* fg);
// With gGpib 0: 0 at once.
int GetFgenInfo(FgenInstrument* fg);

// One pulse per external trigger: the levels, a single-cycle triggered burst of pulses whose
// period is four times the width.
int SetFgenTrigBurstPulse(FgenInstrument* fg, double widthUs, double lowV, double highV);
// A triggered burst of `cycles` cycles of a function (index 0..6; another is refused with an
// "Error" popup, nothing sent); burstOff non-zero sets it all up with the burst state off.
int SetFgenTrigBurstWaveform(FgenInstrument* fg, double periodUs, double lowV, double highV, int cycles,
                             int function, int burstOff);
// "OUTP:LOAD <whole ohms>" up to 10000 ohm, "OUTP:LOAD INF" above. A load below 1 ohm (or not a
// number) is refused with an "Error" popup. Other type codes: nothing, 0.
int SetFgenOutputLoad(FgenInstrument* fg, double ohms);
// Output off (0) or on (1); another state is refused with an "Error" popup. Other type codes
// (0 included) are refused first: nothing, 0, whatever the state. With gGpib 0: 0 at once.
int SetFgenOutput(FgenInstrument* fg, int state);
