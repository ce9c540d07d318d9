#pragma once
// Noise-figure analyzer driver: the N8972A to N8975A noise-figure analyzers (type code 897) and
// the E4440A, E4443A, E4445A, E4446A and E4448A spectrum analyzers in their noise-figure mode
// (type code 444).
//
// Calling order: set type and address -> GetNFAHandle -> GetNFAInfo (identification, limits
// and, with loadEnr, the noise source's ENR table) -> the operations below -> CloseNFAHandle.
// There is no type-0 shortcut: the handle, close, information, preset and clear operations
// refuse any type but 897 and 444, 0 included; the other operations do not look at the type.
//
// Frequencies cross this interface in MHz, powers in dBm, losses and noise figures in dB.
// Results: 0 for success, -1 after the failure has been shown to the operator, unless an
// operation says otherwise.
#include <vector>

#include "cwsource.h"
#include "instrument.h"

// Not an InstrumentHead record: its own fields begin with handle, type, address and identified
// (the address stands where other records keep their flag); InstrumentIoBlock comes last.
struct NFAFields {
  ViSession handle;      // the analyzer's session, set by GetNFAHandle
  int type;              // 897 or 444
  int address;           // GPIB primary address
  int identified;        // 1 after a successful GetNFAInfo, 0 after a failed model check
  double fmax;           // MHz
  double fmin;           // MHz
  double maxInput;       // dBm: 15.0 (N897x) or 30.0 (E444x)
  double enrFmax;        // MHz, whole: the loaded ENR table's highest frequency
  double enrFmin;        // MHz, whole: its lowest
  char modelDigit;       // N897x: '2' to '5' (N8972A to N8975A)
  char enrSerial[50];    // the noise source's serial number, from its ENR file
  char enrModel[50];     // the noise source's model, from its ENR file
  char idn[300];         // the "*IDN?" reply
};
struct NFAInstrument : NFAFields, InstrumentIoBlock {};

// ---- Handles, identification, ENR source, preset, errors

int GetNFAHandle(NFAInstrument* nfa);
int CloseNFAHandle(NFAInstrument* nfa);
// Identifies the analyzer and sets fmin, fmax, maxInput, modelDigit (N897x), idn and identified.
// An E444x is switched into its noise-figure mode. With loadEnr non-zero it then finds the
// noise source's ENR table: an N897x first loads a connected smart noise source's own table;
// when the analyzer's table is not a smart source's ("N400..."), the operator picks an ENR file
// in the ENR folder (RF_STATION_ENR_DIR, genutil_station.h), which LoadEnrFileNFA loads; the
// path goes into file_path. A cancelled pick gives -1 without a message. With gGpib 0: 0 at once.
int GetNFAInfo(NFAInstrument* nfa, int loadEnr);
int PresetNFA(NFAInstrument* nfa);
int ClearErrorNFA(NFAInstrument* nfa);
// Reads one entry of the analyzer's error queue: 0 (no error), -1 (the query failed, or the
// reply holds no error number: shown), or the analyzer's error number (shown).
int CheckStatusNFA(NFAInstrument* nfa);

// ---- ENR and loss-compensation tables

// Reads an ENR file and loads its table, model and serial into the analyzer, then sets enrFmin
// and enrFmax. File: lines holding '#' are skipped; a line of two words is a row of frequency
// (MHz: the word's leading number, 0 when it has none, so a heading "Freq ENR" is a row at 0 Hz)
// and ENR (dB, kept as text exactly as written: "15.6dB" goes as it stands, and the analyzer
// judges the word); a line of three or more words whose first is "Serial" or "Model" gives the
// source's serial or model in its third word (its first 49 characters); other lines are ignored.
// The hertz of a row are computed and printed ("%f") in double precision, not rounded to single
// precision first: 26500 MHz goes as 26500000000.000000. A file is refused, with its name and
// line, before anything is sent when a row's frequency is not finite in Hz or holds a comma, its
// ENR holds a quote mark, a comma (a decimal comma would shift every later pair of the list), a
// semicolon or a control character, a serial or model holds a quote mark or a control character,
// a word is longer than 51 characters, or it has no rows.
int LoadEnrFileNFA(NFAInstrument* nfa, const char* path);
// Loads an ENR list ("Hz,dB,Hz,dB,...") with the record's enrModel and enrSerial. A list holding
// a quote mark, a semicolon or a control character, or a model or serial holding a quote mark or
// a control character, is refused before anything is sent.
int LoadEnrStringNFA(NFAInstrument* nfa, const char* enrList);
// state 0 off / 1 on; location 0 before / 1 after the device; lossDb -100..100.
int SetLossCompNFA(NFAInstrument* nfa, int state, float lossDb, int location);
// count points of loss (dB) at freqMHz; location 0 after / 1 before the device (the opposite
// sense of SetLossCompNFA). count must be at least 1.
int LoadLossCompensationTableNFA(NFAInstrument* nfa, double loss[], double freqMHz[], int count, int location);

// ---- Configuration

// index 0..5: 100 kHz, 200 kHz, 400 kHz, 1 MHz, 2 MHz, 4 MHz. An N8972A has none: 0, nothing sent.
int SetBandwidthNFA(NFAInstrument* nfa, int index);
// mode 0 amplifier, 1 down-converter, 2 up-converter.
int SetDutModeNFA(NFAInstrument* nfa, int mode);
int ConfigLoMinMaxNFA(NFAInstrument* nfa, double minMHz, double maxMHz);
int LoPowerLevelNFA(NFAInstrument* nfa, double dBm);
// sideband 0 DSB, 1 USB, 2 LSB; context 0 system, 1 up-converter, 2 down-converter.
int SetLoOffsetNFA(NFAInstrument* nfa, int sideband, int context);
int LoFreqNFA(NFAInstrument* nfa, int freqMHz, int context);
int IfFreqNFA(NFAInstrument* nfa, int freqMHz, int context);
int CorrectionNFA(NFAInstrument* nfa, int state);
// N897x only (other types: 0, nothing sent). language 0 SCPI, 1 custom; control 0 off, 1 on.
int ConfigLoGpibNFA(NFAInstrument* nfa, int loAddress, int language, int control);
// The five strings go between quote marks: one holding a quote mark or a control character (a
// line end) is refused before anything is sent; semicolons are the analyzer's to keep.
int ConfigCustLoGpibCommandNFA(NFAInstrument* nfa, const char* aux, const char* powPrefix, const char* powSuffix,
                               const char* freqPrefix, const char* freqSuffix);
// The analyzer's custom LO commands for a CW source of type 68, 836 or 82 (type 0: 0).
int LoLangConfigNFA(NFAInstrument* nfa, CWSourceInstrument* lo, int control);
// loMode 0 system, 1 DUT; sweepType 0 fixed, 1 variable; downconv 0 or 1.
int ConfLoSweepNFA(NFAInstrument* nfa, int loMode, int sweepType, int downconv);
int ConfigAmpNoCnvNFA(NFAInstrument* nfa, int startMHz, int stopMHz, int points);
int ConfigAmpNoCnvNFAList(NFAInstrument* nfa, double freqs[], int count);
// sweepType 0: LO fixed at fixedMHz; 1: IF fixed at fixedMHz. A refused LO or IF frequency is
// shown and the set-up goes on: the final status check decides.
int ConfigAmpCnvNFA(NFAInstrument* nfa, int sweepType, int fixedMHz, int startMHz, int stopMHz, int points);
// The list may go above the analyzer's range (the device's input frequencies): the record's fmax
// becomes 110000 MHz before the list is checked and keeps it (until the next GetNFAInfo).
int ConfigAmpCnvNFAList(NFAInstrument* nfa, int sweepType, int fixedMHz, double freqs[], int count);

// ---- Frequency, calibration and measurement

// freqMode 0 centre/span, 1 start/stop, 2 none (only the status check).
int SetFrequencyNFA(NFAInstrument* nfa, int freqMode, int startMHz, int stopMHz, int points, int centreMHz,
                    int spanMHz);
// count frequencies; those outside fmin..fmax are left out with a warning each; 2 to 401 must
// remain. count 1 sets the one frequency as a fixed frequency, unchecked.
int SetListFrequencyNFA(NFAInstrument* nfa, int count, double freqs[]);
int SetSingleFrequencyNFA(NFAInstrument* nfa, double freqMHz);
// The analyzer's measurement frequencies (MHz): a new array of *count entries, which the caller
// frees with free(), or nullptr on failure. With gGpib 0: one 0.0.
double* GetFrequencyListNFA(NFAInstrument* nfa, int* count);
// The same into a vector; 0 or -1.
int GetFrequencyListNFA(NFAInstrument* nfa, std::vector<double>& mhz);
// The user calibration, polled until the analyzer reports it finished (at most 200 s).
int CalibrateNFA(NFAInstrument* nfa, int averages);
// The user calibration, waited for on the bus with a session time-out of timeoutMs. A finished
// calibration leaves the session with a time-out of 10000000 ms; a failed one with timeoutMs.
int CalibrateIbtmoNfaNFA(NFAInstrument* nfa, int timeoutMs);
// One sweep, then the corrected gain and noise figure (dB) of `points` points into the arrays,
// which hold at least `points` entries each; a value beyond +-100 dB is stored as -99.0.
int GetCorrNoisGainNFA(NFAInstrument* nfa, double gain[], double nf[], int points);
// The same, waiting on the analyzer's measuring bit (at most 300 s) instead of "*OPC?".
int GetCorrNoisGainNFALongWait(NFAInstrument* nfa, double gain[], double nf[], int points);

// ---- States, averaging, display, automatic test

// A state on the analyzer's disk; name: any path the analyzer takes ("C:\CAL\unit 7.sta"), not
// empty and without a quote mark, semicolon or control character (refused before anything is
// sent).
int StoreStateNFA(NFAInstrument* nfa, const char* name);
int LoadStateNFA(NFAInstrument* nfa, const char* name);
// count 1..199; avgMode 0 point, 1 sweep; state 0 off, 1 on.
int SetAveragingNFA(NFAInstrument* nfa, int count, int avgMode, int state);
// format 0 graph, 1 table, 2 meter. Returns 0, or 1 on failure.
int ConfDispModeNFA(NFAInstrument* nfa, int format);
// A state file on the host: the lines header1, header2, file_path, date and time, then the
// analyzer's "*LRN?" reply exactly as read (at most 30000 bytes; a longer one is refused). A
// learn string read whole replaces the previous file whole, and then the analyzer's error
// queue decides the result; a failed read keeps the previous file.
int StoreStateToFileNFA(NFAInstrument* nfa, const char* path, const char* header1, const char* header2);
// What each header buffer of LoadStateFromFileNFA holds: a line of up to 299 characters and its
// terminator.
constexpr int NFA_STATE_LINE_ROOM = 300;
// Restores a state file; its five header lines go into line1..line5, each of which holds
// NFA_STATE_LINE_ROOM characters: a longer line refuses the file (the header popup, nothing
// sent). The first 16 bytes after the header are skipped and the rest is sent between
// "SYST:SET " and ";", whatever its framing; more than 30000 bytes of it are refused before
// anything is sent.
int LoadStateFromFileNFA(NFAInstrument* nfa, const char* path, char* line1, char* line2, char* line3, char* line4,
                         char* line5);
// The same with buffers of lineRoom characters each (terminator included).
int LoadStateFromFileNFA(NFAInstrument* nfa, const char* path, char* line1, char* line2, char* line3, char* line4,
                         char* line5, int lineRoom);
// Reset, DUT mode, frequencies (count 1: a fixed frequency), table display, and with calMode 2
// averaging, with calMode 1 the stored calibration "C:\<digits>.sta" named by the digits of
// |calId| from the third on (at most eight; calId needs three digits at least). A frequency
// step that fails is shown and the set-up goes on.
int SetUpAutoTest(NFAInstrument* nfa, int count, double freqs[], int dutMode, int calMode, int calId);
