#pragma once
// Phase-noise analyzer driver: four measurement systems named by their type codes:
//   444  E444x spectrum analyzer in its phase-noise mode (log-plot trace),
//   505  E5052 signal source analyzer, with an E5053 down-converter when `downconverter` is set,
//   785  SR785 dynamic signal analyzer,
//   1000 NTS1000C with its DCR14000A down-converter: two boxes at `address` and `address2`.
// Type 0: no system; every operation returns 0 and sends nothing.
//
// Calling order: set type, address (address2 for 1000, downconverter for an E5052 behind an
// E5053) -> InitPhaseNoise (GetPhaseNoiseHandle + GetPhaseNoiseInfo) -> SetUpPhaseNoise ->
// GetPhaseNoiseTrace ... -> ClosePhaseNoiseHandle.
// Offsets and carriers in Hz unless an argument's name says otherwise.
//
// A temporary record (how the spectrum-analyzer driver calls SetUpPhaseNoise and
// GetPhaseNoiseTrace on its own session): zero the whole record and set `handle` and `type`;
// `downconverter` 0 means direct input.
//     PhaseNoiseInstrument pn{};
//     pn.handle = spa->handle;
//     pn.type = spa->type;
//
// Waits on a sweep (the measuring bit of the operation-status register, the SR785's settling
// display) process pending user-interface events between queries, so a program's callbacks
// run nested in them, and give up after PN_SWEEP_DEADLINE_S seconds with an "Error" popup
// naming the operation and -1.
#include "instrument.h"

// Type codes.
constexpr int PN_TYPE_E444X = 444;
constexpr int PN_TYPE_E5052 = 505;
constexpr int PN_TYPE_SR785 = 785;
constexpr int PN_TYPE_NTS1000 = 1000;
// A spectrum analyzer in its log-plot phase-noise mode; served by GetAnyPhaseNoiseTrace only.
constexpr int PN_TYPE_LOG_PLOT_902 = 902;

// Measurement kinds (the E5052's "PN", "AM", "SP", "FP", "TR").
constexpr int PN_KIND_PHASE_NOISE = 0;
constexpr int PN_KIND_AM_NOISE = 1;
constexpr int PN_KIND_COUNT = 5;

// Capacities of the caller's arrays.
// Points of one trace read (GetPhaseNoiseTrace, GetAnyPhaseNoiseTrace, one span of
// GetPhaseNoiseTraceFull): a count the instrument reports above this, or below 1, is refused.
constexpr int PN_MAX_TRACE_POINTS = 801;
// Points of the E444x log-plot trace.
constexpr int PN_LOG_TRACE_POINTS = 601;
// Spurs of one GetPhaseNoiseSpurs; more that pass the threshold are refused.
constexpr int PN_MAX_SPURS = 1000;
// The units text (with its terminating NUL).
constexpr int PN_UNITS_SIZE = 32;
// How long a sweep or a settling display is waited for.
constexpr double PN_SWEEP_DEADLINE_S = 600.0;

// The record's head differs from InstrumentHead: a second session follows the first, so
// `type` is the third word and the GPIB address the fifth.
struct PhaseNoiseFields {
  ViSession handle;   // session of the main box
  ViSession handle2;  // session of the second box (the DCR14000A of a type-1000 system)
  int type;           // type code
  int identified;     // 1 after a successful identification of a type-444 or type-1000 system
  int address;        // GPIB address of the main box
  int downconverter;  // non-zero when an E5053 down-converter precedes the E5052
  int address2;       // GPIB address of the second box
  double fmax;        // highest frequency, set by identification
  double fmin;        // lowest frequency
  char idn[300];      // "*IDN?" reply (type 444 only)
};
struct PhaseNoiseInstrument : PhaseNoiseFields, InstrumentIoBlock {};

// Handles and identification.
int InitPhaseNoise(PhaseNoiseInstrument* pn);
int GetPhaseNoiseHandle(PhaseNoiseInstrument* pn);
int ClosePhaseNoiseHandle(PhaseNoiseInstrument* pn);
// With gGpib 0: 0, record untouched. An E444x is left in its phase-noise mode, an E5052 and a
// type-1000 system are reset. `downconverter` is the caller's and is kept. The E444x mode is
// selected (and waited 1.5 s for) unless its ":INST?" reply as read, terminator and padding
// included, is "PNOISE" and nothing more.
int GetPhaseNoiseInfo(PhaseNoiseInstrument* pn);

// Set-up. `kind` is a measurement kind (PN_KIND_...); an E444x measures phase noise only and
// says so in a popup for any other kind, then goes on.
int SetPhaseNoiseFrequency(PhaseNoiseInstrument* pn, double startHz, double stopHz, double carrierHz);
int SetAnyPhaseNoiseFrequency(PhaseNoiseInstrument* pn, double startHz, double stopHz, double carrierHz, int kind);
int SetUpPhaseNoise(PhaseNoiseInstrument* pn, double startHz, double stopHz, double carrierHz, int averages,
                    int correlations);
int SetUpAnyPhaseNoise(PhaseNoiseInstrument* pn, double startHz, double stopHz, double carrierHz, int averages,
                       int correlations, int kind);
int SetPhaseNoiseAveraging(PhaseNoiseInstrument* pn, int averages);
// The level at a marker moved to the offset (types 444 and 505; others leave *level alone).
int GetPhaseNoiseMarker(PhaseNoiseInstrument* pn, int marker, double offsetHz, double* level);

// Trace reads: offsets in Hz and levels, the count through *points (0 at entry, and 0 on a
// failure: nothing is written then). offsets and levels must hold PN_MAX_TRACE_POINTS entries
// (PN_LOG_TRACE_POINTS suffice for the E444x), units PN_UNITS_SIZE characters.
int GetPhaseNoiseTrace(PhaseNoiseInstrument* pn, double offsets[], double levels[], char* units, int* points);
int GetAnyPhaseNoiseTrace(PhaseNoiseInstrument* pn, double offsets[], double levels[], char* units, int* points,
                          int kind);
// One trace of `spans` spans (starts[k] .. stops[k], with averages[k] and FFT lines lines[k] on
// an SR785), appended in order; *total counts the points so far, also after a failure. offsets
// and levels must hold the sum of the spans' counts: at most spans * PN_MAX_TRACE_POINTS.
int GetPhaseNoiseTraceFull(PhaseNoiseInstrument* pn, double carrierHz, const double starts[], const double stops[],
                           const int averages[], const int lines[], int spans, double offsets[], double levels[],
                           char* units, int* total);

// Spurs (types 505 and 1000): the spurs at or above `threshold`, offsets in kHz; offsets and
// levels must hold PN_MAX_SPURS entries.
int SetUpPhaseNoiseSpurs(PhaseNoiseInstrument* pn, double startKHz, double stopKHz, int spurParam, int thresholdDb);
int GetPhaseNoiseSpurs(PhaseNoiseInstrument* pn, double carrierMHz, double offsets[], double levels[], int* count,
                       double threshold);
// The level at one offset (type 1000).
int GetPhaseNoisePoint(PhaseNoiseInstrument* pn, double offsetKHz, double* level);

// E5052 settings. `side`: 0 upper, 1 lower limit line; `which`: 0 the data trace, 1 the memory
// trace. Texts (title, file, equation) go in quote marks and must not hold a quote mark or a
// control character (a semicolon is the text's own); such a text, a keyword index outside its
// table or a command that does not fit the command buffer (299 characters) is refused with an
// "Error" popup and -1 before anything is sent. The limit line's segment text may hold 299
// characters (ten segments of "1000000,-100.0,2000000,-100.0"); its command goes whole, past
// the command buffer; a longer text is refused so.
int SetAnyPhaseNoiseLimitLine(PhaseNoiseInstrument* pn, int side, const double startHz[], const double stopHz[],
                              const double startLevel[], const double stopLevel[], int count, int kind);
int SetAnyPhaseNoiseDisplayTitle(PhaseNoiseInstrument* pn, const char* title, int state, int kind);
int StorePhaseNoiseTrace(PhaseNoiseInstrument* pn, int which, const char* file, int sweepFirst);
int LoadPhaseNoiseTrace(PhaseNoiseInstrument* pn, int which, const char* file);
// The equation is sent unless the analyzer's reply to the equation query, its whole text as
// read (terminator and padding included), is the equation.
int UserFunctionPhaseNoiseTrace(PhaseNoiseInstrument* pn, const char* equation);
// E444x: mode 1 spectrum analysis, 14 phase noise.
int SetPhaseNoiseMode(PhaseNoiseInstrument* pn, int mode);
int SetPhaseNoiseControlVoltage(PhaseNoiseInstrument* pn, double volts, int state);
int SetPhaseNoiseIfGain(PhaseNoiseInstrument* pn, int gain);
int ContinuousSweepPhaseNoise(PhaseNoiseInstrument* pn);
int GetAnyPhaseNoiseCarrier(PhaseNoiseInstrument* pn, double* freqGHz, double* power, int kind);
int GetAnyPhaseNoiseFrequency(PhaseNoiseInstrument* pn, double* freqMHz, int kind);
// A negative attenuation sends nothing.
int SetAttenuationPhaseNoise(PhaseNoiseInstrument* pn, double dB);
int SetSoftkeyVisibilityPhaseNoise(PhaseNoiseInstrument* pn, int state);
int AutoScalePhaseNoise(PhaseNoiseInstrument* pn, int kind, int doIt);
int SetPhaseNoiseSpurVisible(PhaseNoiseInstrument* pn, int visible);
int SetPhaseNoiseSpurOmission(PhaseNoiseInstrument* pn, int omit, int kind);
// mode: 0 normal, 1 wide capture range.
int SetPhaseNoiseCaptureMode(PhaseNoiseInstrument* pn, int mode);
// level: 0 none, 1 low, 2 high.
int SetPhaseNoiseSecurityLevel(PhaseNoiseInstrument* pn, int level);
