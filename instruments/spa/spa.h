#pragma once
// Spectrum-analyzer driver: seven analyzer families named by their type codes:
//   440 HP E44xx ESA-E, 444 HP E444x PSA, 505 Agilent E505x signal source analyzer (spectrum
//   mode), 856 HP 856x, 859 HP 859x, 902 N90x0 MXA/EXA, 932 N932x.
// A few frequency operations also take 446, 447 and 448. Type 0: no analyzer; operations
// return 0 and send nothing.
//
// Calling order: set type and address -> InitSPA (GetSPAHandle + GetSPAInfo) -> set-ups,
// frequency, markers, trace reads ... -> CloseSPAHandle.
// Frequencies in MHz (the analyzers answer in Hz), levels in dBm, times in seconds.
//
// Results: 0 success, -1 failure (after a popup where the operation shows one); MeasureSPApeak
// also -99 for an input level near the analyzer's maximum. A code an operation does not handle
// is refused in the way its description says: a popup and -1, a text printed with debug on and
// -1 (or 0 with status -1), or nothing at all and 0.
#include "cwsource.h"
#include "instrument.h"

// Type codes.
constexpr int SPA_TYPE_ESA = 440;
constexpr int SPA_TYPE_PSA = 444;
constexpr int SPA_TYPE_SSA = 505;
constexpr int SPA_TYPE_HP856X = 856;
constexpr int SPA_TYPE_HP859X = 859;
constexpr int SPA_TYPE_MXA = 902;
constexpr int SPA_TYPE_N932X = 932;
constexpr int SPA_TYPE_446 = 446;
constexpr int SPA_TYPE_447 = 447;
constexpr int SPA_TYPE_448 = 448;

// Capacity of the caller's trace arrays: MeasureSPATrace writes up to this many points into
// each (the count it reports is never larger).
constexpr int SPA_MAX_TRACE_POINTS = 8192;

// SetSPA_Mode modes.
constexpr int SPA_MODE_SA = 1;
constexpr int SPA_MODE_PHASE_NOISE = 14;

struct SPAFields : InstrumentHead {
  // flag (InstrumentHead): not used by this class.
  double fmin;      // MHz, set by GetSPAInfo
  double fmax;      // MHz, set by GetSPAInfo (read from the analyzer for type 902)
  double maxInput;  // dBm, 30.0 after GetSPAInfo; MeasureSPApeak warns at maxInput - 1 dB
};
struct SPAInstrument : SPAFields, InstrumentIoBlock {};  // the I/O block last

// Trace reader's globals: the length digits of the last block header (up to nine, then a
// NUL; four for the "#4" blocks of a PSA trace of up to 2499 points), the byte count they
// give, that count + 7, the raw reply of a type-440 trace and its 401 values.
extern char cBufferInfo[10];
extern long lNumberBytes;
extern int iSize;
extern char cResult[5000];
extern int dTraceArray[401];

// Handles and identification.
int InitSPA(SPAInstrument* spa);
int GetSPAHandle(SPAInstrument* spa);
// Identifies the analyzer and fills fmin, fmax and maxInput. With gGpib 0: 0, record
// untouched. Leaves a 444, 505 or 902 reset; a 444 with its automatic alignment off.
int GetSPAInfo(SPAInstrument* spa);
// Types 440, 444 and 505 get "CAL:AUTO ON" first.
int CloseSPAHandle(SPAInstrument* spa);

// One-call set-ups (the record is read for its handle and type only). Span and bandwidths in
// MHz; the attenuation is the reference level + 10 dB. Unknown codes: nothing sent, 0.
int SetUpSpa(SPAInstrument spa, double refLevel, double span, double rbw, double vbw, double sweepTime);
int SetUpSpaAutoST(SPAInstrument spa, double refLevel, double span, double rbw, double vbw);
// Both bandwidths span * ratio (0.011 for a ratio of 0).
int SetUpSpaAutoSTAutoBW(SPAInstrument spa, double refLevel, double span, double ratio);
int SetUpSpaBW(SPAInstrument spa, double span, double rbw, double vbw);
// Types 444 and 505: the phase-noise driver's SetUpPhaseNoise on the analyzer's session
// (offsets and carrier in its units, Hz).
int SetUpSpaPhaseNoise(SPAInstrument spa, double startOffset, double stopOffset, double carrier, int averages);
// Type 505: the transient (narrow time-domain) measurement.
int SetUpSpaTransient(SPAInstrument spa, double timeOffset, double timeSpan, double targetMHz);

// Sweep, detector, attenuation and markers. Marker readers preset both outputs to -999.0.
// Every reading here (marker level and frequency, attenuation, reference level, sweep time), the
// start and stop frequency below and the phase-noise marker refuse a reply that holds no number,
// or SCPI's not-a-number 9.91E37 or an infinity +-9.9E37: -1 with an "Error" popup naming the
// query and the reply, the output left as it was (the station's library read such a reply as 0).
int PresetSpa(SPAInstrument* spa);
int ContinuousSweepSpa(SPAInstrument* spa);
int SetSpaVidAverage(SPAInstrument* spa, int count);
int SetSpaVidAverageOff(SPAInstrument* spa);
// detector 0: normal, 1: average; another value: "Error" popup, -1, nothing sent.
int SetSpaLogDetector(SPAInstrument* spa, int detector);
int SetSpaPeakExcThresh(SPAInstrument* spa, double excursionDb, double thresholdDbm);
int SetSpaAttAuto(SPAInstrument* spa, int on);
int SetSpaAtten(SPAInstrument* spa, int db);
int GetSpaAtten(SPAInstrument* spa, double* db);
int SetSpaRefLevel(SPAInstrument* spa, double dbm);
int GetSpaRefLevel(SPAInstrument* spa, double* dbm);
int GetSpaSweepTime(SPAInstrument* spa, double* seconds);
// One sweep, waited for.
int TriggerSpa(SPAInstrument* spa);
// SCPI analyzers average n sweeps in one; the others sweep n times.
int MultipleTriggerSpa(SPAInstrument* spa, int n);
int SetSpaMarker(SPAInstrument* spa, double mhz);
// trigger non-zero: TriggerSpa first.
int GetSpaMarker(SPAInstrument* spa, double* dbm, double* mhz, int trigger);
int GetSpaMarkerPeak(SPAInstrument* spa, double* dbm, double* mhz, int trigger);
int GetSpaMarkerNextPeak(SPAInstrument* spa, double* dbm, double* mhz);
// markerType 0: normal, 1: noise; another value: "Error" popup, -1, nothing sent.
int ChangeMarkerType(SPAInstrument* spa, int markerType);
int ClearTrace(SPAInstrument* spa, int trace);
int EnableMaxHold(SPAInstrument* spa, int trace);

// Frequency. The centre is set only when the analyzer reports another one.
int SetSPAfreq(SPAInstrument* spa, double mhz);
// Also centres the YIG preselector above 3000 MHz when centre is non-zero.
int SetSPAfreqYigCenter(SPAInstrument* spa, double mhz, int centre);
int SetSPASpan(SPAInstrument* spa, double spanMHz);
int SetSPAStartStopfreq(SPAInstrument* spa, double startMHz, double stopMHz);
int GetSPAStartStopfreq(SPAInstrument* spa, double* startMHz, double* stopMHz);
// One sweep, then a marker at the frequency, read back. The outputs are written only with a
// reading (a family that reads nothing leaves them); -1 when the sweep or a read fails.
int SetSpaMarkerFreqandRead(SPAInstrument* spa, double mhz, double* markerMHz, double* dbm);

// Measurements and trace reads. levels and frequencies must hold SPA_MAX_TRACE_POINTS
// entries; *points receives the point count as soon as the read knows it (with gGpib 0: 601),
// the arrays a whole trace only (a failed read leaves them as they were). An N932x text trace
// holds exactly its 401 values and its line end within the 9624 bytes read: another count, a
// value that is no number, or a reply that fills the read without its end (the rest is cleared
// from the analyzer) is refused with an "Error" popup. A 505 block value that is not-a-number or
// an infinity is refused in its "Fatal Error" popup.
int MeasureSPATrace(SPAInstrument* spa, double* levels, double* frequencies, int* points);
// The trace's largest level (the first of equal ones); -99 when it is not below maxInput - 1.
int MeasureSPApeak(SPAInstrument* spa, double* peak);
int MeasureSPAFreqAmpl(SPAInstrument* spa, double* peak, double* minimum, double* peakMHz);
// The peak is verified when it lies within `bins` trace intervals of the expected frequency,
// or else a marker read at the expected frequency lies within one interval (the marker's
// reading then replaces the peak). *verified is written only after a trace was read (1 or 0);
// type 0, a refused code or a failed read leave it as it was.
int MeasureSPAFreqAmplVerifyFreq(SPAInstrument* spa, double* peak, double* minimum, double* peakMHz,
                                 double expectedMHz, int* verified, int bins);
// Type 505: the phase-noise driver's GetPhaseNoiseTrace on the analyzer's session; the arrays
// and units as that operation needs them (PN_MAX_TRACE_POINTS, PN_UNITS_SIZE).
int MeasureSPAPhaseNoiseTrace(SPAInstrument* spa, double* offsets, double* levels, char* units, int* points);
// Sets the analyzer and the source to the frequency, the source to the level, switches it on,
// measures the peak and, when the measurement worked, switches the source off again; a failed
// or overloaded measurement (-1) leaves the source's output on. unused1..3 are not read.
int GetSPApeak(CWSourceInstrument* src, SPAInstrument* spa, double mhz, double dbm, int unused1, int unused2,
               int unused3, double* peak);

// Phase-noise mode (types 444 and 902), waveform mode and alignment.
int SetSPA_Mode(SPAInstrument* spa, int mode);
// The carrier search and the sweep restart wait for "*OPC?" with a 300 s time-out and set 10 s
// again afterwards; a wait that fails leaves the 300 s on the session.
int SetSPA_PN_Carrier_Freq(SPAInstrument* spa, double mhz);
int SetSPA_PN_Offset_Start_Stop(SPAInstrument* spa, double startKHz, double stopKHz);
int SetSPA_PN_Ref_Lev(SPAInstrument* spa, double level);
int Trig_SPA_PN_Sweep(SPAInstrument* spa, int* done);
// *level is preset to 99999.99.
int SetSPA_PN_Mark_and_Read(SPAInstrument* spa, double offsetKHz, double* level);
int SetupSpaPhaseMeasurment(SPAInstrument* spa);
// One I/Q sample as magnitude 20*log10(|I + jQ|) + 10 and phase in degrees; -1 when the reply
// holds no I/Q pair (the outputs are then left alone).
int GetSpaVector(SPAInstrument* spa, double* magnitude, double* phaseDeg);
// Asks the operator first; types 440 and 859 align.
int AlignSPA(SPAInstrument* spa);
