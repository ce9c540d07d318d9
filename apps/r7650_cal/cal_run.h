#pragma once
// R7650_cal's set-up, control switches, level search, band calibration and verification.
#include "R7650_customer_cal.h"
#include "ZorvaneR7650.h"
#include "powermeter.h"

constexpr int CAL_LEVELS = 64;  // level s is the target power 27 - s dBm
constexpr double VERIFY_LEVEL_DBM = 0.0;  // the level the verification checks every band at

extern PowerMeterInstrument pm;
extern int initialized;
extern double vva_delay;
extern double measfreqs[MAX_MEAS_FREQS];
extern int vva_meas[MAX_MEAS_FREQS][CAL_LEVELS];
extern int datt_20db_en;
extern int datt_10db_en;
extern unsigned short dacval;
extern int verify_count;

// Instrument set-up
int init();
void GetInstrumentAddresses(int enable);
int GetInstrumentHandles(int enable);
int GetInstrumentInfo(int enable);
int CloseInstrumentHandles(int enable);
int SetupInstruments(int enable);
int InitializeInstruments(int enable, int channel);
// Reads and shows the generator's serial number; -1 after the popup when it holds none.
int UpdateSN(SynthRecord* rec);

// Control-register switches
int UpdateSynth(int unit);
int RFPowerOn(int unit);
int RFPowerOff(int unit);
int SetRemote(int unit);
int SetLocal(int unit);
int SetDebugOn(int unit);
int SetDebugOff(int unit);
int SetEEPROMWriteOn(int unit);
int SetEEPROMWriteOff(int unit);
int SetAllRegOff(int unit);
void DisableLED(int count);
void EnableLED(int count);
// Sets the unit's switches to register 0 as the program last had the unit take it (left as they
// are when nothing was written to it since its session opened).
void ShowSentControl(int unit);

// Level search
int LevelPowerSearch(int band, double target, double freq, int unit, unsigned short start);
int PredictNextDACVal(unsigned short code, unsigned short* next);
int PredictNextDAC9Val(unsigned short code, unsigned short* next);
int PredictNextDAC15Val(unsigned short code, unsigned short* next);

// Band calibration and EEPROM table
int Calibrate();
int CalibrateBand(int band, int unit);
int GetDataFileName();
int WriteHeaderFile();
int DoFillCal(int level, double freq, int count, int* word);
int WriteAttenToEEPROM3(int band, int point, int level, double freq, int word, int enable, int unit);

// Verification
int SetSynthPower(double power);
int SetDUTFreq(double freq);
int DUTState(int on);
int VerifySelectedBands();

namespace r7650 {
// Fills measfreqs with the band's measurement frequencies; their count, or -1 when the band has
// more than the table holds or is no band of the plan (no popup).
int band_frequencies(int band);

// Shows the failed exchange with the generator: "Error" / "WHERE: what failed\n"; -1.
int generator_failed(const std::string& where);

// The index arguments of the program's operations. Each is true for a value the tables hold, else
// false after "Error" / "OP: what N is outside LO to HI\n" (a band: "OP: band N is not one of the
// band plan's M bands\n"), so that the operation refuses it before anything is sent.
bool index_ok(const char* op, const char* what, int value, int lo, int hi);
bool unit_ok(const char* op, int unit);    // Synth and the switch tables: units 0 and 1
bool band_ok(const char* op, int band);    // 0 to calbands - 1
bool level_ok(const char* op, int level);  // 0 to CAL_LEVELS - 1

// The verdict of the last calibration or verification: none ran, it passed, or it did not (it
// failed, or was stopped, or could not run). A run counts as not passed from its start on. An
// Init All that failed after it is a failed verdict too, until a later set-up works or a run
// starts; one that works leaves the last run's verdict as it was.
enum class Verdict { none, passed, failed };
Verdict last_verdict();
void run_started();
void passed();
void failed();
void setup_done(bool ok);
}  // namespace r7650
