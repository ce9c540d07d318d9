#pragma once
// CW signal-source driver: single-frequency generators on GPIB named by their type codes:
//   8648 (HP 8648 family, 8647A read as 8648C), 866 (HP 866x), 836 (HP 836xx), 44 (E443x ESG),
//   51 (N518x MXG), 82 (E82xx PSG), 24 (Giga-tronics 2400), 12000 (Giga-tronics 12000),
//   36 (a source switched to its native language), 68 (Anritsu 68xxx, native language),
//   7650 (R7650), 8375 (opened and closed only). Type 0: no source.
//
// Calling order: set type and address -> InitCWSource (GetCWSourceHandle + GetCWSourceInfo) ->
// SetCWMode / SetCWFreq / SetCWPower / CWState ... -> CloseCWSourceHandle.
// Frequencies in MHz, powers in dBm.
#include "instrument.h"

struct CWSourceFields : InstrumentHead {
  // flag (InstrumentHead): 1 once the external-pad warning for type 68 has been shown.
  double fmin;    // MHz, lowest settable frequency
  double fmax;    // MHz, highest settable frequency
  double pmin;    // dBm
  double pmax;    // dBm
  char idn[300];  // not filled by this driver
};
struct CWSourceInstrument : CWSourceFields, InstrumentIoBlock {};  // the I/O block last

// Handles and identification.
int InitCWSource(CWSourceInstrument* src);
int GetCWSourceHandle(CWSourceInstrument* src);
int CloseCWSourceHandle(CWSourceInstrument* src);
// Identifies the source and fills fmin, fmax, pmin and pmax. With gGpib 0: 0, record untouched.
// A native-language source (36, 68) is refused (-1, "Error" popup naming the reply) when its "OI"
// reply's fmin, fmax or pmin field holds no number (the station's library read such a field as
// 0); its pmax field is only printed, since the family's 30 or 20 dBm replaces it.
int GetCWSourceInfo(CWSourceInstrument* src);

// Operations.
// 0 when fmin <= MHz <= fmax (or type 0), else -1; no popup.
int VerifyCWSource(double mhz, CWSourceInstrument src);
int SetCWMode(CWSourceInstrument* src);
// Refuses a frequency outside fmin..fmax with a "Warning" popup (-1, nothing sent).
int SetCWFreq(CWSourceInstrument* src, double mhz);
// Warns about a power outside pmin..pmax and sends the power limited to that range.
int SetCWPower(CWSourceInstrument* src, double dbm);
// 0 when the source's setting is within 0.1 (MHz, dB) of the expected one, 1 when it differs,
// -1 on a failed query or a reply without a number (SCPI's not-a-number 9.91E37 and infinities
// +-9.9E37 are none). Such a reply shows an "Error" popup naming it, here and in the two queries
// below; the station's library read it as 0 (QueryCWFreq and
// QueryCWPower then said "differs", QueryActualCWFreq gave 0 MHz and QueryActualCWPower left the
// caller's value, both reporting success).
int QueryCWFreq(CWSourceInstrument* src, double mhz);
int QueryCWPower(CWSourceInstrument* src, double dbm);
// The source's present setting through the pointer; -1 on a failed query or a reply without a
// number.
int QueryActualCWFreq(CWSourceInstrument* src, double* mhz);
int QueryActualCWPower(CWSourceInstrument* src, double* dbm);
// Output on (any non-zero) or off.
int CWState(CWSourceInstrument* src, int on);
// The source's external pad in dB.
int GetSourcePad(CWSourceInstrument* src, double* db);
