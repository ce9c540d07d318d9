#pragma once
// A CW source and a power meter worked together on a test path: the meter sensor's range check,
// a one-shot path measurement, and searches for the source level that makes the meter read a
// target power, with a damage warning before the sensor could be overdriven.
// Frequencies in MHz, levels and readings in dBm, tolerances and offsets in dB.
//
// A search whose step fails switches the source off; one that runs out of tries leaves it on at
// its last level ("Could not reach" popup, -1). GetPathOffset leaves it on.
#include "cwsource.h"
#include "powermeter.h"

// 0 when the channel's sensor covers pmax, pmin and the frequency (fmax only), else -1.
int VerifyPM(PowerMeterInstrument* pm, double pmax, double pmin, double mhz, int channel);
// Sets the source (and switches it on), measures once after 0.2 s.
int GetPathOffset(CWSourceInstrument* src, PowerMeterInstrument* pm, double mhz, double level, double* reading,
                  int channel);
// The search from a start level; the source stays on when the target is reached.
int GetPMpowerPin(CWSourceInstrument* src, PowerMeterInstrument* pm, double mhz, double target, double tolerance,
                  int tries, double* level, int channel, double start);
// The search from -10 dBm; the source is switched off afterwards.
int GetPMpower(CWSourceInstrument* src, PowerMeterInstrument* pm, double mhz, double target, double tolerance,
               int tries, double* level, int channel);
// Both sensors read every try; the feedback channel's reading is levelled. Start levels by
// source: 68 -10 dBm (pad warning the first time for the record), 82 -20 dBm (pad warning every
// call), others -50 dBm. A power read-back that fails or differs shows "GetPMpower: Cannot set RF
// source to %.1fdBm." (the other searches end silently on a read-back).
int GetPMpower_TwoSensors(CWSourceInstrument* src, PowerMeterInstrument* pm, double mhz, double target,
                          double tolerance, int tries, double* level, int feedback_channel);
// The offset is added to each reading; a level above the ceiling stops the search.
int GetPowerOffsetAmp(CWSourceInstrument* src, PowerMeterInstrument* pm, double mhz, double target, double start,
                      double tolerance, double offset, double ceiling, int tries, double* level, int channel);
// The same, with each try's reading (without the offset) in *reading.
int GetPowerOffsetAmp2(CWSourceInstrument* src, PowerMeterInstrument* pm, double mhz, double target, double start,
                       double tolerance, double offset, double ceiling, int tries, double* level, double* reading,
                       int channel);
