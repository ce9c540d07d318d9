#pragma once
// Network-analyzer driver: vector network analyzers on GPIB named by their type codes:
//   100  Rohde & Schwarz ZVx (ZVK)
//   836  Agilent PNA, PNA-L and PNA-X (E836xx, N523x, N524x)
//   8510 HP 8510 (never read back during identification)
//   8722 HP/Agilent 8720 family (8720, 8722)
//   8753 HP/Agilent 8753
//   37   Wiltron/Anritsu 37xxx: known only to the frequency-list reader; GetVnaHandle refuses it,
//        so the caller opens its session itself (OpenInstrument(&rec), instrument.h).
// Type 0: no analyzer.
//
// Calling order: set type and address -> InitVna (GetVnaHandle + GetVnaInfo) -> set-ups,
// sweeps and reads -> CloseVnaHandle. Frequencies in MHz unless stated, powers in dBm.
//
// S-parameter storage ("pairs"): single-precision values two a frequency point. A trace of n
// points is n pairs; a measurement of p parameters keeps parameter d (0 S11, 1 S21, 2 S12,
// 3 S22) at pair offset d*n. Getspmem allocates p*(n+1) pairs, the size every operation that
// writes a measurement expects; free it with free(). Frequency lists are allocated by
// Getfreqmem (count + 1 floats, in Hz) and freed with free().
//
// Byte order: the PNA and the 8510 send their floats most significant byte first, the R&S, the
// 8722/8753 (FORM5) and the 37xxx least significant byte first; the driver decodes each family's
// bytes in their own order, whatever the host's.
//
// Measurement names that go into instrument commands may not hold a quote mark, a control
// character or a semicolon (a name may end in one, as "S21;" does); paths on the analyzer go
// between double quote marks and may not hold one or a control character (a semicolon or an
// apostrophe is the path's own). Such a name or path is refused with a popup and nothing is sent.
#include "instrument.h"

struct VnaFields : InstrumentHead {
  // flag (InstrumentHead): 1 after a successful identification, 0 after a failed one.
  double fmax;       // MHz, set by identification
  double fmin;       // MHz
  int customTraces;  // PNA-X custom traces created so far; the caller starts it at 0
  char idn[300];     // "*IDN?" reply, or "HP8510"
};
struct VnaInstrument : VnaFields, InstrumentIoBlock {};  // the I/O block last

// Filled by GetBinaryHeader: the header as read ('#', the form character, the length bytes or
// digits, NUL), the index of the first data byte, and the number of length digits of a "#n"
// header.
extern char header_string[28];
extern int istart;
extern int size_buf;

// The longest description line a recall gives back: description buffers of the recall
// operations hold VNA_DESCRIPTION_LEN characters (a longer line is cut to fit, terminated).
constexpr int VNA_DESCRIPTION_LEN = 300;
// Analyzers keep at most this many points in a calibration array (8722/8753).
constexpr int VNA_MAX_CAL_POINTS = 1601;
// The longest learn string or calibration kit a host file holds (bytes of the block).
constexpr int VNA_MAX_BLOCK = 10000;

// --- Handles and identification
int InitVna(VnaInstrument* vna);
int GetVnaHandle(VnaInstrument* vna);
int CloseVnaHandle(VnaInstrument* vna);
// Sets idn, fmax, fmin and flag. With gGpib 0: 0, record untouched.
int GetVnaInfo(VnaInstrument* vna);
// Raw transfers: the text's bytes (no terminator added); 0 or -1 after the bus layer's popup.
int Wrtana(ViSession handle, const char* text);
// Up to count bytes into buffer (which holds count + 1: a NUL follows the bytes). The number
// read (0 when nothing came), or -1 on a failed read (buffer as it was).
int Rdana(ViSession handle, char* buffer, int count);

// --- Binary blocks, S-parameters and conversions
// Reads a block header ("#A" + 2 length bytes low byte first, or "#n" + n digits, n 0..6, read
// as a decimal number): the length the header states, or -1 after a "Fatal Error" popup. An
// "#A" length with its high bit set reads as negative (no popup). The analyzers also send "#A"
// lengths high byte first: wherever a reader checks such a length it takes either byte order.
int GetBinaryHeader(VnaInstrument* vna);
// Reverses the byte order of each of count 32-bit values in place; returns count.
int SwapFloatBytes(float* values, int count);
// parameters * (points + 1) pairs, zeroed; nullptr after the "getspmem" popup.
float* Getspmem(int parameters, int points);
// One trace of `points` pairs as dB/degree pairs into storage (which holds points + 1 pairs),
// read by its count (8 * points bytes and the terminator) whatever length the header states; a
// header without a length (negative in both byte orders, for "#A") fails.
int GetOneSparam(VnaInstrument* vna, const char* parameter, float* storage, int points);
// S11, S21, S12, S22 (the first `count`, 1..4) into consecutive traces of storage (Getspmem).
int MeasureAna(VnaInstrument* vna, float* storage, int count, int points);
// One named parameter ("S21;"; on the R&S the power-transfer function "S21") into storage of
// Getspmem(1, points).
int MeasureAnaSingleParam(VnaInstrument* vna, float* storage, const char* parameter, int points);
// A single sweep (or one averaging group), waited for.
int TrigSweepPna(VnaInstrument* vna);
int TrigSweepRohde(VnaInstrument* vna);
int TrigSweepHP87xx(VnaInstrument* vna);
// The first and second value of each pair into double arrays of `points` values each: S11, S21,
// S12, S22 (eight arrays), or the one trace. -1 for a null storage or array, else 0.
int GetArraysFromSparam(const float* storage, int points, double* s11a, double* s11b, double* s21a, double* s21b,
                        double* s12a, double* s12b, double* s22a, double* s22b);
int GetArraysFromSingleSparam(const float* storage, int points, double* a, double* b);
// In place over traces * points pairs: re/im -> magnitude/degrees, magnitude -> dB (0 gives
// -99.99), dB/degrees -> re/im. Each returns traces.
int Ri2ma(int traces, int points, float* storage);
int Ma2dba(int traces, int points, float* storage);
int Dba2Ri(int traces, int points, float* storage);
// The Rollett stability factor K at point `index` of four dB/degree traces in storage of
// Getspmem(4, points) (left unchanged).
// 0.0 with gGpib 0, a null storage or an index outside 0..points-1.
double GetKfactor(const float* storage, int points, int index);

// --- Frequency lists, segments and sweeps (MHz; SetCwPowerSweepAna: GHz and dBm)
int SetFreqList(VnaInstrument* vna, double start, double stop, int points);
int SetFreqList2(VnaInstrument* vna, double start, double stop, int points);
int SetStartStopFreqList(VnaInstrument* vna, double start, double stop);
// count one-point segments at the frequencies of the array.
int SetFreqSegments(VnaInstrument* vna, const double* frequencies, int count);
int SetCwPowerSweepAna(VnaInstrument* vna, int points, float ghz, float start_dbm, float stop_dbm);
int ContinuousSweepVna(VnaInstrument* vna);
// The frequencies (Hz) of the analyzer's present sweep, *count of them; nullptr and 0 when
// there is none (after a popup where something failed). With gGpib 0: 1.0 ... 51.0.
float* GetfreqlistAna(VnaInstrument* vna, int* count);
// The same as count + 1 doubles.
double* GetfreqlistAnaDouble(VnaInstrument* vna, int* count);
// Each frequency / 1e9 (GHz) into out (count values); -1 for a null list.
int GetArrayFromFreqList(const float* list, int count, double* out);
// count + 1 floats; nullptr after the "Getfreqmem" popup.
float* Getfreqmem(int count);
// The family readers behind GetfreqlistAna and their list builders (the same results).
float* Getfreqs_rohde(VnaInstrument* vna, int* count);
float* Getfreqs_pna(VnaInstrument* vna, int* count);
float* Getfreqs_hp_8753(VnaInstrument* vna, int* count);
float* Getfreqs_hp(VnaInstrument* vna, int* count);
float* Getfreqs_wiltron(VnaInstrument* vna, int* count);
float* Getfreqlist_lin_pna(VnaInstrument* vna, int* count);
float* Getfreqlist_log_pna(VnaInstrument* vna, int* count);
float* Getfreqlist_single_pna(VnaInstrument* vna, int* count);
float* Getfreqlist_step_hp(VnaInstrument* vna, int* count);
float* Getfreqlist_single_hp(VnaInstrument* vna, int* count);
float* Getfreqlist_single_hp8573(VnaInstrument* vna, int* count);
float* Getfreqlist_hp8753(VnaInstrument* vna, int* count);
float* Getfreqlist_hp(VnaInstrument* vna, int* count);

// --- State files (host files on the 8510 and 8722/8753, the analyzer's disk on the PNA)
// A save replaces the host file whole or leaves the old one as it was. Description buffers hold
// VNA_DESCRIPTION_LEN characters.
int SaveLearnStringToFile(VnaInstrument* vna, const char* path, const char* description);
int RecallLearnStringFromFile(VnaInstrument* vna, const char* path, char* description);
int SaveBinaryCalToFile(VnaInstrument* vna, const char* path, const char* description);
int RecallBinaryCalFromFile(VnaInstrument* vna, const char* path, char* description);
int SaveCalKitToFile(VnaInstrument* vna, const char* path);
int RecallCalKitFromFile(VnaInstrument* vna, const char* path, char* description);

// --- Traces, markers and PNA-X measurements
// 0, or -999 after a failed write on the 8510/8722/8753.
int SaveTraceInMemory(VnaInstrument* vna);
// mode 0: data; 1: data / memory; other modes do nothing.
int TraceMath(VnaInstrument* vna, int mode);
// Marker 1 at the frequency (MHz): its value; -1.0 on a failure (PNA), -999.99 (the others).
double SetAndReadMarker(VnaInstrument* vna, double mhz);
// parameter 0..3 (S11, S21, S12, S22), format 0 log magnitude, 1 phase.
int TakeSweep(VnaInstrument* vna, int parameter, int format);
// class 0 "Standard", 1 "Noise Figure Cold Source", 2 "GainCompression",
// 3 "Scaler Mixer/Converter", 4 "Vector Mixer/Converter"; `unused` is not used.
int SetPnaXCustomMeasTrace(VnaInstrument* vna, int measurement_class, const char* name, int unused);
// The named custom measurement's trace into storage of points + 1 pairs (trigger non-zero: a
// single sweep first).
int GetPnaXCustomMeasTrace(VnaInstrument* vna, float* storage, const char* name, int points, int trigger);
int SetPnaXCustomMeasurementClass(VnaInstrument* vna, int measurement_class, int averaging, int bandwidth,
                                  int gain);

// --- Source power, averaging, preset and response calibration
// state 0 off, 1 on.
int SetRfPowerState(VnaInstrument* vna, int state);
int SetRfPower(VnaInstrument* vna, double dbm);
// averaging 0 off, 1 on; factor; IF bandwidth in Hz.
int ConfigAveragingAna(VnaInstrument* vna, int averaging, int factor, int bandwidth);
int ClearStatusAna(VnaInstrument* vna);
int PresetAna(VnaInstrument* vna);
// Preset behind a wait box.
int InitializeAna(VnaInstrument* vna);
// Through-response calibration of S21 behind a wait box.
int VnaResponseCal(VnaInstrument* vna);
