#pragma once
// The network-analyzer families as data: one row per type code, holding all that the operations
// need to know about it. The operations find the row of the record's type and run its steps;
// none of them tests a type code of its own.
//
// How a row reads (Family):
//   type, openable  the type code; openable false: GetVnaHandle and CloseVnaHandle refuse it
//                   (37, known only to the frequency-list reader)
//   ident           GetVnaInfo: the "*IDN?" rule and range rows, or the 8510's fixed text
//   order           the byte order of the family's floats
//   length_order    the byte order of the two length bytes of its "#A" blocks
//   select          GetOneSparam: what is written before the block is read
//   measure, measure_one  MeasureAna and MeasureAnaSingleParam
//   trigger         the single sweep those use (Do::trigger)
//   reader          GetfreqlistAna: the family's list reader
//   freq_list ... continuous   the stimulus set-ups of 6 kinds
//   files           which state files the family keeps and how
//   trace_memory, trace_data, trace_ddm, marker, take_sweep, pna_x   display operations
//   rf_state ... response_cal  source, averaging, preset and calibration
//
// An operation's steps (Steps) are written once per family; `known` false means the family
// refuses the operation (its popup), `known` with no steps that it does nothing and succeeds.
// A step (Step) is one command or control step (Do); its printf format takes the values its
// slots name (Slot), in order.
#include <string>
#include <vector>

#include "vna.h"

namespace vna {

// The type codes.
constexpr int kNoAnalyzer = 0;
constexpr int kRohde = 100;   // R&S ZVx
constexpr int kPna = 836;     // PNA, PNA-L, PNA-X
constexpr int kHp8510 = 8510;
constexpr int kHp8722 = 8722;
constexpr int kHp8753 = 8753;
constexpr int kWiltron = 37;  // frequency lists only

// What a step's format is filled with.
enum class V {
  start, stop,      // the operation's start and stop (MHz, or dBm in a power sweep)
  freq,             // the operation's frequency (MHz; GHz in a power sweep)
  level,            // the power level, dBm
  points, factor, bandwidth, gain,
  state,            // 1 or 0
  one,              // the number 1
  index,            // the running parameter's number from 1, a trace number
  reply_number,     // the last reply as a number
  reply_short,      // the last reply's number cut to a 16-bit integer
  onoff,            // "OFF" or "ON"
  name, name2,      // the parameter or measurement name; the measurement class
  format,           // the display format mnemonic
};
struct Slot {
  V v;
  double scale = 1.0;  // numbers only
};

enum class Do {
  write,        // GpibWrite; a failure ends the operation (with fail_text as its popup when set)
  raw,          // Wrtana, its result not looked at
  raw_checked,  // Wrtana; a failure ends the operation
  query,        // GpibQuery into buf, value characters (300 when 0); a failure ends it
  raw_query,    // Wrtana, then Rdana of 99 bytes; a failed read ends it
  read_reply,   // Rdana of 99 bytes: the reply to an "OPC?" in the last write; a failure ends it
  gpib_read,    // GpibRead of 300 characters into buf; a failure ends it
  opc,          // ScpiOpComplete; a failure ends it
  opc_unchecked,  // ScpiOpComplete, its result not looked at
  timeout,      // GpibTimeout of value ms
  wait,         // Delay of value s
  box,          // the wait box showing fmt (nullptr: takes it down)
  when_reply,   // `then` when the last reply meets `cond`, else `otherwise`
  each_param,   // `then` for each measured parameter (name S11; ... , index from 1)
  read_param,   // GetOneSparam of the running parameter into its trace; value 1: a failure does
                // not end the steps but the operation's result (-1)
  trigger,      // the row's single sweep
  each_freq,    // `then` for each frequency of the operation (freq)
};
enum class Cond {
  nonzero,   // the reply reads as a number other than 0
  zero,      // the reply reads as 0
  begins_1,  // the reply begins with '1'
};

struct Step {
  Do what = Do::raw;
  const char* fmt = nullptr;
  std::vector<Slot> slots{};
  double value = 0.0;
  const char* when_idn = nullptr;   // the step runs only when the record's idn begins so
  const char* fail_text = nullptr;  // popup of a failed write: label and command fill it
  Cond cond = Cond::nonzero;
  std::vector<Step> then{};
  std::vector<Step> otherwise{};
};

struct Steps {
  bool known = false;
  std::vector<Step> steps{};
};

enum class ByteOrder { big, little };

// GetVnaInfo.
enum class Identify {
  idn,    // "*IDN?", the model field against the range rows
  fixed,  // no query: `fixed_idn`, `init` written, the first range row's limits
};
struct RangeRow {
  const char* prefix;  // the model field begins so
  int digit;           // the character after the prefix, read as a digit (not a digit: 0); -1: any
  double fmax, fmin;   // MHz
};
struct Ident {
  Identify how = Identify::idn;
  std::vector<RangeRow> ranges{};
  // A field beginning with `sub_prefix` that no range row takes: fmax = fmin = 0, flag 0 and
  // the popup "Error" / sub_text (label). nullptr: no such case.
  const char* sub_prefix = nullptr;
  const char* sub_text = nullptr;
  // Any other field: "<family> 'IDN?' Query Error"; then the limits set and flag 0, or with
  // keep_range the limits and flag left as they were.
  const char* family = nullptr;
  bool keep_range = false;
  double miss_fmax = 0.0, miss_fmin = 10.0;
  const char* fixed_idn = nullptr;
  const char* init = nullptr;
};

// The state files of a family.
enum class Store {
  none,           // the operation is refused (learn strings, calibration recall) or does nothing
  analyzer_disk,  // PNA: the analyzer stores and loads the file on its own disk
  host,           // a host file holding the analyzer's blocks
};
struct Files {
  Store learn = Store::none;
  Store cal = Store::none;  // save and recall of the calibration
  Store kit = Store::none;
  const char* target = nullptr;       // "8510", "8753/8722" in the popup texts
  const char* learn_load = nullptr;   // the command before the block goes back
  const char* learn_load_name = nullptr;  // how its popup names it
  // true: the block goes back as "INPULEAS" + block + ";CONT" in one transfer and "OPC?;WAIT;"
  // follows; false: the block alone, raw.
  bool learn_wrapped = false;
};

struct Marker {
  Steps set;                  // its last step reads the reply
  double failed = -999.99;    // the result of a failure
};

using FreqReader = float* (*)(VnaInstrument*, int*);
using Trigger = int (*)(VnaInstrument*);

struct Family {
  int type = kNoAnalyzer;
  bool openable = true;
  Ident ident;
  ByteOrder order = ByteOrder::big;
  ByteOrder length_order = ByteOrder::little;
  Steps select;
  Steps measure;
  Steps measure_one;
  Trigger trigger = nullptr;
  FreqReader reader = nullptr;
  const char* cw_query = nullptr;  // Getfreqlist_single_pna's one point
  Steps freq_list, freq_list2, start_stop, segments, cw_power_sweep, continuous;
  Files files;
  Steps trace_memory, trace_data, trace_ddm;
  Marker marker;
  Steps take_sweep;
  bool pna_x = false;  // the PNA-X operations apply
  Steps rf_state, rf_power, averaging_on, averaging_off, clear_status, preset, initialize, response_cal;
};

// The row of a type code, or nullptr (kNoAnalyzer and unknown codes).
const Family* find_family(int type);
// Every row (for the row checks).
const std::vector<Family>& families();

// The parameter names by index (0 S11 ... 3 S22), the display formats, the PNA-X classes.
extern const char* const kParamNames[4];
extern const char* const kFormats[2];
extern const char* const kMeasurementClasses[5];

// The calibration types a save tries, in order.
struct CalType {
  const char* mnemonic;
  int arrays;
};
extern const CalType kCalTypes[6];

// The SCPI list builders' queries, the legacy ones', and the 8510's and 8753's list reads.
struct ListQueries {
  const char* points;
  const char* start;
  const char* stop;
};
extern const ListQueries kScpiList;
extern const ListQueries kLegacyList;
extern const char kListPoints[];    // "POIN; OUTPACTI;"
extern const char kHpCenter[];      // the 8510's one point
extern const char kHpCw[];          // the 8722/8753's one point
extern const char kHpLimitList[];   // the 8722/8753's stimulus list, a line a point
extern const char kHpFreqBlock[];   // the 8510's binary list
extern const char kWiltronList[];   // the 37xxx's binary list, least significant byte first

// The sweep-kind replies of the readers: a reply beginning with `prefix` is read by `builder`;
// nullptr: no list.
struct SweepKind {
  const char* prefix;
  FreqReader builder;
  bool print = false;           // "Sweep mode is: %s\n" on the standard output
  const char* after = nullptr;  // asked (its reply not looked at) after a list was read
};
extern const std::vector<SweepKind> kPnaSweeps;   // reply to "SENS:SWE:TYPE?;"
extern const std::vector<SweepKind> kRohdeModes;  // reply to "SENS:FREQuency:MODE?;"
extern const std::vector<SweepKind> kRohdeSpacing;  // reply to "SENS:SWEEP:SPAC?;"
extern const std::vector<SweepKind> k8510Modes;   // characters 1 and 2 of the reply to "SWEM?;"
// The 8753's queries in order: a reply beginning with '1' is read by its builder.
struct HpSweepQuery {
  const char* query;
  const char* error;  // "Fatal Error" text of a failed read
  FreqReader builder;
};
extern const std::vector<HpSweepQuery> k8753Sweeps;

// The PNA-X operations' steps (type 836 rows with pna_x only): a custom measurement's
// definition (name, class in name2) and its trace (index: the trace number), what precedes a
// custom trace read, and the noise-figure class set-up around its five custom traces.
extern const std::vector<Step> kCustomDefine;
extern const std::vector<Step> kCustomFeed;
extern const std::vector<Step> kCustomRead;
extern const std::vector<Step> kNoiseClassStart;
extern const char* const kNoiseTraces[5];
extern const std::vector<Step> kNoiseClassEnd;  // state: averaging on, factor, bandwidth, gain

// The triggers' steps.
extern const std::vector<Step> kPnaTrigger;
extern const std::vector<Step> kRohdeTrigger;
extern const std::vector<Step> kHp87xxTrigger;

}  // namespace vna
