#pragma once
// Oscilloscope driver: Agilent oscilloscopes on GPIB named by their type codes 548 (Infiniium
// 548xx), 861 (86100 wide-bandwidth sampling), 5000 (DSO5000) and 8000 (DSO80000). Type 0: no
// oscilloscope.
//
// Calling order: set type and address -> InitOscopeType (GetOscopeHandle + GetOscopeInfo) ->
// set-up (SetUpOscope, trigger, timebase, channel, acquisition) -> measurements ->
// CloseOscopeHandle. Channels 1 to 4 as the instrument numbers them; times in s (sent in us
// where the command says so), voltages in V, scales per division; MeasOscopeFreq gives MHz.
//
// Every operation returns 0 or -1 (after its popup where it has one). For a type code outside the
// four an operation either returns 0 silently or shows its "Software cannot talk" popup, each
// operation in its own way; the marker and threshold operations refuse type 0 too. Some labels
// and popup texts carry another operation's name ("SetOscopeTrig", "OscopeTimebaseReference",
// "OscopeTrigSweep", "OscopeAutoscale", "MeasOscopeDeltaPhase", "MeasOscopeVpp",
// "SetOscopeThreshholds", "GetOscopeSourceInfo") and the identification popup is titled
// "Oscillscope 'IDN?' Query Error": the texts test programs have always seen.
//
// Index arguments outside their name tables are refused with an "Error" popup and nothing sent.
// Texts that go into commands (sources, sweep, coupling, measurement names) must not hold ';'
// or control characters: refused with an "Error" popup. Single-number readings give -1, with the
// caller's value untouched, when the reply is not a number; with gGpib 0 nothing is read and they
// give 0 with the value untouched (MeasOscope bounds it to its range).
#include "instrument.h"

constexpr int OSCOPE_TYPE_548 = 548;
constexpr int OSCOPE_TYPE_861 = 861;
constexpr int OSCOPE_TYPE_5000 = 5000;
constexpr int OSCOPE_TYPE_8000 = 8000;

struct OscopeFields : InstrumentHead {
  // flag (InstrumentHead) is not used by this class.
  char idn[300];  // the "*IDN?" reply of the last identification
};
struct OscopeInstrument : OscopeFields, InstrumentIoBlock {};  // the I/O block last

// Handles and identification.
int InitOscopeType(OscopeInstrument* scope);
int GetOscopeHandle(OscopeInstrument* scope);
int CloseOscopeHandle(OscopeInstrument* scope);
// "*IDN?": the model field (trimmed) must begin with "548", "861", "DSO5" or "DSO8" by type.
// With gGpib 0: 0 at once, idn untouched.
int GetOscopeInfo(OscopeInstrument* scope);

// Name tables of the index arguments:
//   trigger source  0 "FPAN", 1 "FRUN", 2 "LMOD", 3 "RMOD", 4..7 "CHAN1".."CHAN4"
//   trigger slope   0 "POS", 1 "NEG"
//   timebase ref.   0 "LEFT", 1 "CENT"
//   impedance       0 "ONEMeg", 1 "FIFTy"
//   system mode     0 "EYE", 1 "OSC", 2 "TDR", 3 "JITT"
//   delta-time edge 0 "RIS", 1 "FALL";  delay edge 0 "+", 1 "-"

// Trigger level, slope, source, time scale (s per division), one channel's scale (V per
// division) and display; "*RST" first when reset is non-zero. The slope and source indexes are
// checked first, for every type (type 0 too).
int SetUpOscope(OscopeInstrument* scope, int channel, double trigLevel, int trigSource, int trigSlope,
                double chanScale, double timeScale, int reset);
int OscopeClearDisplay(OscopeInstrument* scope);
int OscopeTimebaseDelay(OscopeInstrument* scope, double seconds);
int OscopeTimebaseReference(OscopeInstrument* scope, int reference);
int OscopeTrigSlope(OscopeInstrument* scope, int slope);
int OscopeTrigSource(OscopeInstrument* scope, const char* source);
int OscopeTrigSweep(OscopeInstrument* scope, const char* sweep);
int OscopeTrigCoupling(OscopeInstrument* scope, const char* coupling);
int OscopeTimeScale(OscopeInstrument* scope, double secondsPerDivision);
// Averaging on for a count of 1 or more, off otherwise; the count is sent whatever its value.
int OscopeAveraging(OscopeInstrument* scope, int count);
// ":AUToscale", 2 s, then "*OPC?".
int OscopeAutoscale(OscopeInstrument* scope);
int OscopeImpedance(OscopeInstrument* scope, int channel, int impedance);
// The system mode, then "*RST".
int OscopeMode(OscopeInstrument* scope, int mode);
int OscopeTraceToMemory(OscopeInstrument* scope, int channel, int memory);
// Shows the channel with AC coupling (ac non-zero), else DC 50 ohm (fifty non-zero), else DC.
int SetOscopeChanCouplImped(OscopeInstrument* scope, int ac, int fifty, int channel);
int OscopeAmplitudeScale(OscopeInstrument* scope, int channel, double voltsPerDivision);
int OscopeAmplitudeOffset(OscopeInstrument* scope, int channel, double volts);
// Steps the channel's scale from 2 V down to 2 mV per division by decades, each time centring
// the offset on the average voltage measured at the scale before; the last average measured is
// not applied (the channel ends at 2 mV per division with the offset measured at 20 mV).
int OscopeAutoSetAmplitudeOffset(OscopeInstrument* scope, int channel);

// Measurements (V, s, degrees).
int MeasOscopeVpp(OscopeInstrument* scope, double* volts);
int MeasOscopeChanVpp(OscopeInstrument* scope, int channel, double* volts);
int MeasOscopeChanVave(OscopeInstrument* scope, int channel, double* volts);
int MeasOscopeDeltaPhase(OscopeInstrument* scope, int channel1, int channel2, double* degrees);
int MeasOscopeRise(OscopeInstrument* scope, int channel, double* seconds);
int MeasOscopeFall(OscopeInstrument* scope, int channel, double* seconds);
int MeasOscopeFreq(OscopeInstrument* scope, int channel, double* mhz);
// Any named measurement on a source list (":MEAS:<name> <sources>", 50 ms, the query); the value
// is limited to -999999 .. 999999 (the instrument's 9.9E+37 "no measurement" gives 999999).
int MeasOscope(OscopeInstrument* scope, const char* sources, const char* measurement, double* value);
// Rising-to-rising delta time between two sources (types 861 and 8000 only).
int MeasOscopeDeltaTime(OscopeInstrument* scope, const char* source1, const char* source2, double* seconds);
int MeasOscopeDeltaTimeOptions(OscopeInstrument* scope, const char* source1, const char* source2, double* seconds,
                               int edge1, int edge2);
int MeasOscopeDelayOptions(OscopeInstrument* scope, const char* source1, const char* source2, double* seconds,
                           int edge1, int edge2);
// The statistics of the first measurement (":MEAS:RESULTS?"), then ":MEAS:CLE". name must hold
// 300 characters: it receives the measurement's name, cut to 299 characters. The six values
// are as the instrument sends them, the first five limited to -999 .. 999. -1 without a popup
// (nothing written, statistics kept) for a reply shorter than 48 characters, one without a
// comma, or one without six numbers after its first comma. With gGpib 0: 0, nothing written.
int GetOscopeStatistics(OscopeInstrument* scope, char* name, double* v1, double* v2, double* v3, double* v4,
                        double* v5, double* v6);

// Tracking markers and measurement thresholds (type 0 refused like an unknown type).
int SetupOscopeMarker(OscopeInstrument* scope, int marker, int channel);
int SetOscopeXMarker(OscopeInstrument* scope, int marker, double seconds);
int GetOscopeYMarker(OscopeInstrument* scope, int marker, double* volts);
int SetOscopeThresholds(OscopeInstrument* scope, int channel, double upper, double middle, double lower);
