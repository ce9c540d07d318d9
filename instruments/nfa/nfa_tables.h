#pragma once
// The noise-figure analyzer families as data: each type code's identification rule, models and
// limits, preset commands and what its command set has; the keyword tables of the operations;
// the custom LO command strings per LO source; and the command texts, waits and limits.
#include <string>
#include <vector>

namespace nfa {

constexpr int kTypeN897x = 897;
constexpr int kTypeE444x = 444;

// How a family reads its model from the "*IDN?" model field.
enum class IdnRule {
  family_digit,  // trimmed; characters 2 to 4 the family text "897", the fifth the model digit
  number,        // untrimmed; the third-last and second-last characters as a decimal number
};

struct ModelRow {
  int key;  // family_digit: the digit character; number: the number
  double fmin_mhz, fmax_mhz;
};

struct Family {
  int type;
  IdnRule rule;
  const char* family_text;  // family_digit: the family text the model field must hold
  std::vector<ModelRow> models;
  double max_input_dbm;
  std::vector<const char*> preset;  // PresetNFA's commands
  // Identification failures: a model field of another family (family_digit only) and a model
  // the table does not hold.
  const char* family_title;
  const char* model_title;
  const char* failure_text;
  bool smart_source;  // the ENR search loads a smart noise source's table first
  bool nf_mode;       // a spectrum analyzer with a noise-figure mode to switch to
  bool lo_gpib;       // the analyzer drives the LO over its own GPIB port (ConfigLoGpibNFA)
};

// The family of a type code, or nullptr.
const Family* find_family(int type);
const ModelRow* find_model(const Family& f, int key);

// The N8972A has neither resolution bandwidths nor averaging modes.
constexpr char kBasicModelDigit = '2';

// Keyword tables: the word of an index, or nullptr for an index without one.
struct Words {
  const char* const* words;
  int count;
  const char* operator[](int index) const { return index >= 0 && index < count ? words[index] : nullptr; }
};
extern const Words kBandwidth;       // 100KHZ ... 4MHZ
extern const Words kDutMode;         // AMPL, DOWN, UPC
extern const Words kSideband;        // DSB, USB, LSB
extern const Words kContext;         // SYST, UPC, DOWN
extern const Words kLoSweepType;     // FIX, VAR
extern const Words kLoMode;          // SYST, DUT
extern const Words kLoLanguage;      // SCPI, CUST
extern const Words kState;           // OFF, ON
extern const Words kLossPlace;       // SetLossCompNFA: BEF, AFT
extern const Words kLossTablePlace;  // LoadLossCompensationTableNFA: AFTer, BEFore
extern const Words kAveragingMode;   // POIN, SWE
extern const Words kDisplayFormat;   // GRAPH, TABL, MET

// The analyzer's custom LO command strings for an LO source's CW type code.
struct LoStrings {
  int lo_type;
  const char* aux;
  const char* pow_prefix;
  const char* pow_suffix;
  const char* freq_prefix;
  const char* freq_suffix;
};
const LoStrings* find_lo_strings(int lo_type);

// ---- Command texts (formats take the values named after them)

namespace cmd {
// Identification and errors
inline constexpr const char* kIdn = "*IDN?";
inline constexpr const char* kReset = "*RST";
inline constexpr const char* kClear = "*CLS";
inline constexpr const char* kError = "SYST:ERR?";
inline constexpr const char* kInstQuery = ":INST?";
inline constexpr const char* kInstNfigure = ":INST:SEL NFIGURE";
inline constexpr const char* kNfigureReply = "NFIGURE";
// ENR source
inline constexpr const char* kEnrIdClear = "SENSe:CORRection:ENR:MEASurement:TABLe:ID:DATA \"\"";
inline constexpr const char* kEnrSmartLoad = "SENS:CORR:ENR:MEAS:TABL:SNS";
inline constexpr const char* kEnrIdQuery = "SENS:CORR:ENR:MEAS:TABLe:ID:DATA?";
inline constexpr const char* kSmartSourceId = "N400";
// ENR and loss tables
inline constexpr const char* kEnrModeTable = "SENS:CORR:ENR:MODE TABL";
inline constexpr const char* kEnrCommonOn = "SENS:CORR:ENR:COMM:STAT ON";
inline constexpr const char* kEnrId = "SENS:CORR:ENR:MEAS:TABL:ID:DATA";     // + " \"model\""
inline constexpr const char* kEnrSerial = "SENS:CORR:ENR:MEAS:TABL:SER:DATA";  // + " \"serial\""
inline constexpr const char* kEnrData = "SENS:CORR:ENR:MEAS:TABL:DATA ";       // + list
inline constexpr const char* kLossMode = "SENS:CORR:LOSS:%s:MODE FIX";        // place
inline constexpr const char* kLossState = "SENS:CORR:LOSS:%s:STAT %s";        // place, state
inline constexpr const char* kLossTemp = "SENS:CORR:TEMP:%s %fK";             // place, kelvin
inline constexpr const char* kLossValue = "SENS:CORR:LOSS:%s:VAL %f";         // place, dB
inline constexpr const char* kLossTable = ":SENSe:CORRection:LOSS:%s:TABLe:DATA ";  // place, + table
inline constexpr const char* kLossTableMode = ":SENSe:CORRection:LOSS:%s:MODE TABLe";
inline constexpr const char* kLossTableOn = "SENSe:CORRection:LOSS:%s:STATe ON";
inline constexpr double kLossTemperatureK = 296.5;
inline constexpr double kLossLimitDb = 100.0;
// Configuration
inline constexpr const char* kBandwidth = ":SENS:BWID:RES %s";
inline constexpr const char* kDutMode = "SENS:CONF:MODE:DUT %s";
inline constexpr const char* kLoMin = "SYST:CONF:LOSC:PAR:MIN:FREQ %f MHZ";
inline constexpr const char* kLoMax = "SYST:CONF:LOSC:PAR:MAX:FREQ %f MHZ";
inline constexpr const char* kLoPower = "SYST:CONF:LOSC:PAR:POW:LEV %f";
inline constexpr const char* kLoOffset = "SENS:CONF:MODE:%s:LOSC:OFFS %s";  // context, sideband
inline constexpr const char* kLoFreq = "SENS:CONF:MODE:%s:LOSC:FREQ %iMHZ";  // context, MHz
inline constexpr const char* kIfFreq = "SENS:CONF:MODE:%s:IF:FREQ %iMHZ";
inline constexpr const char* kCorrection = "DISP:DATA:CORR:STAT %s";
inline constexpr const char* kLoControl = "SYST:CONF:LOSC:CONT:STAT %s";
inline constexpr const char* kLoAddress = "SYST:COMM:GPIB:LOSC:ADDR %i";
inline constexpr const char* kLoType = "SYST:CONF:LOSC:TYPE %s";
inline constexpr const char* kLoAux = "SYST:CONF:LOSC:COMM:AUX";  // + " \"text\"" each
inline constexpr const char* kLoPowPrefix = "SYST:CONF:LOSC:COMM:POW:PREF";
inline constexpr const char* kLoPowSuffix = "SYST:CONF:LOSC:COMM:POW:SUFF";
inline constexpr const char* kLoFreqPrefix = "SYST:CONF:LOSC:COMM:FREQ:PREF";
inline constexpr const char* kLoFreqSuffix = "SYST:CONF:LOSC:COMM:FREQ:SUFF";
inline constexpr const char* kSystemDownconv = "SENS:CONF:MODE:SYST:DOWN:STAT %s";
inline constexpr const char* kLoSweep = "SENS:CONF:MODE:%s:LOSC %s";  // LO mode, sweep type
inline constexpr double kLoMinMHz = 0.25, kLoMaxMHz = 99999.0;
inline constexpr double kLoPowerLimitDbm = 99.0;
inline constexpr int kLoFreqMinMHz = 10, kLoFreqMaxMHz = 999999;
inline constexpr int kIfFreqMaxMHz = 99999;
inline constexpr int kGpibMaxAddress = 30;
inline constexpr double kListFmaxMHz = 110000.0;  // ConfigAmpCnvNFAList's range for the device's inputs
// Frequency
inline constexpr const char* kFreqModeFix = "SENS:FREQ:MODE FIX";
inline constexpr const char* kFreqModeSweep = "SENS:FREQ:MODE SWE";
inline constexpr const char* kFreqModeList = ":SENS:FREQ:MODE LIST";
inline constexpr const char* kFreqFixInt = "SENS:FREQ:FIX %i MHZ";
inline constexpr const char* kFreqFix = "SENS:FREQ:FIX %f MHZ";
inline constexpr const char* kFreqStart = "SENS:FREQ:STAR %i MHZ";
inline constexpr const char* kFreqStop = "SENS:FREQ:STOP %i MHZ";
inline constexpr const char* kFreqCentre = "SENS:FREQ:CENT %i MHZ";
inline constexpr const char* kFreqSpan = "SENS:FREQ:SPAN %i MHZ";
inline constexpr const char* kSweepPoints = "SENS:SWE:POIN %i";
inline constexpr const char* kFreqList = ":SENS:FREQ:LIST:DATA ";  // + "%f," items, the last comma removed
inline constexpr const char* kFreqModeQuery = "SENS:FREQ:MODE?";
inline constexpr const char* kFreqFixQuery = "SENS:FREQ:FIX?";
inline constexpr const char* kPointsQuery = "SENS:SWE:POIN?";
inline constexpr const char* kStartQuery = "SENS:FREQ:STAR?";
inline constexpr const char* kStopQuery = "SENS:FREQ:STOP?";
inline constexpr const char* kListCountQuery = "SENSe:FREQuency:LIST:COUNt?";
inline constexpr const char* kListQuery = "SENS:FREQ:LIST:DATA?";
inline constexpr int kListMin = 2, kListMax = 401;
inline constexpr int kMaxPoints = 401;  // the most measurement points an analyzer reports
// Calibration and measurement
inline constexpr const char* kAverages = "SENS:AVER:COUN %i";
inline constexpr const char* kCalibrate = "SENS:CORR:COLL:ACQ STAN";
inline constexpr const char* kEnableCalibrating = "STAT:OPER:ENAB 128";
inline constexpr const char* kCondition = "STAT:OPER:COND?";
inline constexpr const char* kOpc = "*OPC?";
inline constexpr int kCalibratingBit = 128;
inline constexpr double kCalPollS = 0.2, kCalLimitS = 200.0, kCalSettleS = 1.0;
inline constexpr int kSessionTimeoutMs = 10000;
inline constexpr int kCalibratedTimeoutMs = 10000000;  // CalibrateIbtmoNfaNFA leaves it after a calibration
inline constexpr const char* kSweepOpc = "INIT:IMM;*OPC?";
inline constexpr const char* kScalarNf = "FETC:SCAL:DATA:CORR:NFIG?";
inline constexpr const char* kScalarGain = "FETC:SCAL:DATA:CORR:GAIN?";
inline constexpr const char* kArrayNf = "FETC:ARR:DATA:CORR:NFIG?";
inline constexpr const char* kArrayGain = "FETC:ARR:DATA:CORR:GAIN?";
inline constexpr double kValueLimitDb = 100.0, kValueOutOfRange = -99.0;
inline constexpr const char* kLongWaitStart[] = {"INIT:CONT OFF;", "ABOR", "INIT:IMM;", "STAT:OPER:ENAB 16;"};
inline constexpr const char* kContinuousOff = "INIT:CONT OFF;";
inline constexpr const char* kConditionLong = "STAT:OPER:COND?;";
inline constexpr int kMeasuringBit = 16;
inline constexpr double kLongWaitSettleS = 0.05, kMeasurePollS = 0.05, kMeasureLimitS = 300.0;
inline constexpr int kReplyRoom = 14000;  // measurement and list replies
// States
inline constexpr const char* kDelete = "MMEM:DEL";             // + " \"name\""
inline constexpr const char* kStore = "MMEM:STOR:STATE 1,";    // + "\"name\""
inline constexpr const char* kRecall = "MMEM:LOAD:STAT 1,";    // + "\"name\""
inline constexpr double kRecallWaitS = 3.0;
inline constexpr const char* kAveragingState = "SENS:AVER:STAT %s";
inline constexpr const char* kAveragingCount = "SENS:AVER:COUN %i";
inline constexpr const char* kAveragingMode = "SENS:AVER:MODE %s";
inline constexpr int kAveragesMax = 199;
inline constexpr const char* kDisplay = "DISP:FORM %s";
inline constexpr const char* kLearn = "*LRN?";
inline constexpr const char* kSetState = "SYST:SET ";  // + data + ";"
inline constexpr int kLearnRoom = 30000;     // the most bytes of a learn string saved, and of the data restored
inline constexpr int kLearnSkip = 16;        // bytes of the learn string before its data
inline constexpr const char* kContinuousOffAuto = "INIT:CONT OFF";
inline constexpr double kResetWaitS = 4.0;
inline constexpr int kAutoTestDisplay = 1;                     // TABL
inline constexpr int kAutoAverages = 2, kAutoAveragingMode = 1, kAutoAveragingState = 1;
}  // namespace cmd

}  // namespace nfa
