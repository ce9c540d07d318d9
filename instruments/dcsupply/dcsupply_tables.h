#pragma once
// The DC-supply families as data: for each type code its identification rule, popups and limits;
// the commands of every set-up form, bias, reading, compliance check, output switch and Keithley
// setting, with the values each command takes and the waits after them; the Keithley 236 range
// codes. The operations look their family up here and run its commands.
#include <optional>
#include <string>
#include <vector>

namespace dcsupply {

// Type codes.
constexpr int kNone = 0;
constexpr int kKeithley236 = 236;
constexpr int kKeithley24xx = 24;
constexpr int kKeithley26xx = 26;
constexpr int kE363x = 363;
constexpr int kE364x = 364;
constexpr int kHp603x = 603;
constexpr int kHp663x = 663;
constexpr int kHp665x = 665;
constexpr int kHp6633 = 6633;
constexpr int kN67xx = 6700;

// The values a command takes, in the order of its format.
enum class Arg {
  none,
  current,         // the operation's current (A)
  voltage,         // the operation's voltage (V)
  abs_voltage,     // its absolute value
  vmax,            // the record's vmax
  channel,         // the record's channel (int)
  resistance,      // the resistance range (ohms)
  range_current,   // the resistance range / 100000 (A)
  pulse_width,     // s
  pulse_delay,     // period - width (s)
  zero,            // 0.0
  zero_long,       // 0 as a long
  voltage_code,    // the 236 voltage range code (int)
  current_code,    // the 236 current range code (int)
  state_number,    // 0 or 1 (int)
  state_text,      // "ON" or "OFF"
};

struct Cmd {
  const char* fmt = nullptr;
  Arg a = Arg::none, b = Arg::none, c = Arg::none;
  double wait_s = 0.0;  // waited after the write
};
using Cmds = std::vector<Cmd>;

// A 236 range code to form before anything is written: from which value, and whether 0.1 A is
// still accepted (the top current range).
enum class Code { voltage, current };
struct RangeCheck {
  Code code;
  Arg from;
  bool accept_top = true;
};

// One operation of a family: the commands sent when its reset flag is set (or always, for the
// reset form of the voltage-source set-up), its range checks, its commands.
struct Op {
  bool defined = false;
  Cmds reset;
  std::vector<RangeCheck> checks;
  Cmds cmds;
  bool then_no_reset = false;  // SetUpSingleSupply: the no-reset form follows
};

// How a reading's reply is read.
enum class Reply {
  number,           // the leading number
  word_then_number, // "%s %lf": a word, then the number ("VOUT 12.345")
  via_236,          // the 236's data string (DCMeasDevice): `before` triggers, `query` fetches
};
struct Reading {
  bool defined = false;
  Cmd before;  // written first (fmt nullptr: nothing)
  Cmd query;
  Reply reply = Reply::number;
  double per_unit = 1.0;  // the result per unit of the reply (1000: A read as mA)
};

// The 236's data string: the tag of a current source ("SDCI"; "SDCV" makes it a voltage source
// again), and the characters that are blanked before its two numbers are read.
constexpr const char* kCurrentSourceTag = "SDCI";
constexpr const char* kVoltageSourceTag = "SDCV";
constexpr const char* kDataLetters = "ONSMDCVI,";

enum class Compliance {
  never,        // never tripped, nothing sent
  refused,      // no query: a refusal printed with debug on, -1
  leading_int,  // tripped when the reply's leading integer is not 0
  true_prefix,  // tripped when the reply begins kTripped, not when it begins kNotTripped
};
constexpr const char* kTripped = "true";
constexpr const char* kNotTripped = "false";

struct Family {
  int type;
  Op setup;        // SetUpSingleSupply
  Op setup_plain;  // SetUpSingleSupplyNoReset
  Op setup_curr;   // SetUpSingleSupplyCurr
  Op setup_res;    // SetUpSingleSupplyResistance
  Op bias_volts;   // BiasSingleSupply
  Op bias_amps;    // BiasSingleSupplyCurr
  Reading volts, milliamps, ohms;
  Compliance compliance = Compliance::never;
  const char* compliance_query = nullptr;
  Op output_on, output_off;  // SingleSupplyState (state_number / state_text)
  Cmd sense_remote, sense_local;
  Cmd terminals_rear, terminals_front;
  Op pulse;
};

// The family of a type code the driver knows, or nullptr (0 and unknown codes).
const Family* find_family(int type);

// The 236 range code of a voltage (1 to 3) or current (1 to 9) from its absolute value; nothing
// when it is beyond the top range (0.1 A itself is the top current range when accept_top).
std::optional<int> voltage_range_code(double volts);
std::optional<int> current_range_code(double amps, bool accept_top);

// Identification.
struct Limit {
  int sub;  // sub-model (N67xx: module number)
  double vmax, imax;
};

// The text of a popup: "<title>" / "<name> did not respond with an expected reply\nto the
// <query> query.  Unable to determine the\n<what> of this instrument.\n".
struct IdnPopup {
  const char* title;
  const char* name;
  const char* query;
  const char* what;
};
std::string popup_text(const IdnPopup& p);

enum class IdnText { reply, model_field, model_field_trimmed };
enum class IdnTrace {
  none,
  model_type,    // "CW source model is %s type = '%s'\n\n"
  series_model,  // "CW source series is %s model = '%s'\n\n"
};

struct Ident {
  int type;
  bool no_traffic = false;       // 236: limits without asking
  int set_channel = -1;          // channel written on success (-1: left)
  bool zero_channel_first = false;
  bool device_clear = false;
  Cmd before;                    // written (and waited for) before the query
  const char* query = nullptr;
  bool copy_idn = false;         // the reply goes into the record's idn
  bool trim_reply = false;       // the reply is trimmed before it is parsed
  IdnText text = IdnText::reply;
  // Character positions count from 1.
  int family_pos = 0, family_len = 0;
  const char* family = nullptr;  // must equal the characters there
  const char* whole_prefix = nullptr;  // 6633: a text beginning so is the limit below at once
  Limit whole_limit{};
  int sub_pos = 0, sub_len = 0;  // the sub-model (0: the N67xx module from "*RDT?")
  const char* raw_trace = nullptr;  // "Raw IDN? string = '%s'\n" or nullptr
  IdnTrace trace = IdnTrace::none;
  int trace_family_len = 0;      // the family text in the trace: the first characters (0: as checked)
  IdnPopup family_error, sub_error;
  std::vector<Limit> limits;
};

// The identification rule of a type code, or nullptr.
const Ident* find_ident(int type);
// The handle and close operations accept the code.
bool known_type(int type);

// N67xx: the module query, its channel range and its popup.
constexpr const char* kModuleQuery = "*RDT?";
constexpr int kModuleChannels = 4;
constexpr int kModuleDigits = 4;
constexpr const char* kChannelErrorTitle = "Agilent N67xx Error";
constexpr const char* kChannelErrorText = "Unknown power supply channel number\n";

}  // namespace dcsupply
